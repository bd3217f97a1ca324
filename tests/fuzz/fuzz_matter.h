#pragma once

// What the Matter stack's fuzz targets share: a system layer on which time stands still, a transport
// and a store that keep nothing, and the secure sessions of a device and its peer with fixed keys, so
// inputs can be sealed as the peer would seal them.

#include "matter/PersistentStorageDelegate.h"
#include "matter/SystemLayer.h"
#include "matter/transport/SessionManager.h"
#include "matter/transport/TransportBase.h"

namespace fuzz_matter {

// Timers are armed and never fire: time does not pass within an input.
class StillLayer : public chip::System::Layer {
public:
    CHIP_ERROR Init() override { return CHIP_NO_ERROR; }
    void Shutdown() override {}
    bool IsInitialized() const override { return true; }
    CHIP_ERROR StartTimer(chip::System::Clock::Timeout, chip::System::TimerCompleteCallback, void*) override {
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR ExtendTimerTo(chip::System::Clock::Timeout, chip::System::TimerCompleteCallback,
                             void*) override {
        return CHIP_NO_ERROR;
    }
    bool IsTimerActive(chip::System::TimerCompleteCallback, void*) override { return false; }
    chip::System::Clock::Timeout GetRemainingTime(chip::System::TimerCompleteCallback, void*) override {
        return chip::System::Clock::kZero;
    }
    void CancelTimer(chip::System::TimerCompleteCallback, void*) override {}
    CHIP_ERROR ScheduleWork(chip::System::TimerCompleteCallback, void*) override { return CHIP_NO_ERROR; }
};

class NullTransport : public chip::Transport::Base {
public:
    CHIP_ERROR SendMessage(const chip::Transport::PeerAddress&, chip::ByteSpan) override {
        return CHIP_NO_ERROR;
    }
};

class NullStorage : public chip::PersistentStorageDelegate {
public:
    CHIP_ERROR SyncGetKeyValue(const char*, void*, uint16_t&) override {
        return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
    CHIP_ERROR SyncSetKeyValue(const char*, const void*, uint16_t) override { return CHIP_NO_ERROR; }
    CHIP_ERROR SyncDeleteKeyValue(const char*) override { return CHIP_NO_ERROR; }
};

// The board's early set-up with mbedTLS, for fuzz::Target. The stack's log is discarded.
void early();

inline constexpr uint16_t kDeviceSessionId = 0x5678;

// The device's end (initiator false) or the peer's of one CASE session, the peer at peer.
inline chip::SecureSession* make_session(chip::SessionManager& manager, bool initiator,
                                         const chip::Transport::PeerAddress& peer) {
    static constexpr chip::CryptoContext::Key kI2R = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static constexpr chip::CryptoContext::Key kR2I = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    chip::SecureSessionParams params;
    params.type = chip::SecureSession::Type::kCASE;
    params.isInitiator = initiator;
    params.localSessionId = initiator ? 0x1234 : kDeviceSessionId;
    params.peerSessionId = initiator ? kDeviceSessionId : 0x1234;
    params.localNodeId = initiator ? 0x01 : 0x02;
    params.peerNodeId = initiator ? 0x02 : 0x01;
    params.peerAddress = peer;
    params.i2rKey = &kI2R;
    params.r2iKey = &kR2I;
    return manager.CreateSecureSession(params);
}

inline chip::Transport::PeerAddress peer_address() {
    chip::Inet::IPAddress ip;
    ip.Addr[0] = 0xFE;
    ip.Addr[1] = 0x80;
    ip.Addr[15] = 1;
    return chip::Transport::PeerAddress::UDP(ip, 5540);
}

}  // namespace fuzz_matter
