// The Matter transport's received-packet path: datagrams from a peer into the session manager and on
// into the exchange layer, on the device's crypto layer, with one secure session and handlers for the
// secure-channel and interaction-model protocols that answer some messages. The input is a sequence of
// messages, each a length byte and its bytes. A message whose first byte is odd is sealed first as the
// peer would (the next bytes give its exchange flags, type, exchange id and protocol, the rest its
// payload), so inputs reach past decryption; any other message goes in as it stands.
//
// A datagram is dropped at most once, and one that was not sealed by the peer never reaches a delegate
// through the secure session. Every input starts from fresh managers.
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz_board.h"
#include "matter/Logging.h"
#include "matter/transport/ExchangeMgr.h"
#include "matter/transport/SessionManager.h"
#include "sl_mbedtls.h"
#include "vexa_hal_random.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

namespace {

using chip::ByteSpan;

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
    CHIP_ERROR SendMessage(const chip::Transport::PeerAddress&, ByteSpan) override { return CHIP_NO_ERROR; }
};

class Storage : public chip::PersistentStorageDelegate {
public:
    CHIP_ERROR SyncGetKeyValue(const char*, void*, uint16_t&) override {
        return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
    CHIP_ERROR SyncSetKeyValue(const char*, const void*, uint16_t) override { return CHIP_NO_ERROR; }
    CHIP_ERROR SyncDeleteKeyValue(const char*) override { return CHIP_NO_ERROR; }
};

// Answers every third message, keeps every fifth exchange open, lets the rest close.
class Responder : public chip::Messaging::ExchangeDelegate,
                  public chip::Messaging::UnsolicitedMessageHandler {
public:
    uint32_t delivered_secure = 0;
    uint32_t seen = 0;

    CHIP_ERROR OnMessageReceived(chip::Messaging::ExchangeContext* ec, const chip::PayloadHeader&,
                                 ByteSpan payload) override {
        ++seen;
        if (ec->GetSession()->IsSecure()) ++delivered_secure;
        if (seen % 3 == 0) (void)ec->SendMessage(chip::Protocols::kInteractionModel, 0x05, payload);
        if (seen % 5 == 0) ec->WillSendMessage();
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(chip::Messaging::ExchangeContext*) override {}
    CHIP_ERROR OnUnsolicitedMessageReceived(const chip::PayloadHeader&,
                                            chip::Messaging::ExchangeDelegate*& delegate) override {
        delegate = this;
        return CHIP_NO_ERROR;
    }
};

constexpr chip::CryptoContext::Key kI2R = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr chip::CryptoContext::Key kR2I = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
constexpr uint16_t kDeviceSessionId = 0x5678;

StillLayer g_layer;
NullTransport g_device_transport, g_peer_transport;
Storage g_storage;
chip::SessionManager g_device, g_peer;
chip::Messaging::ExchangeManager g_exchanges;
Responder g_responder;
chip::SecureSession* g_peer_session;
chip::Transport::PeerAddress g_peer_address;

chip::SecureSession* make_session(chip::SessionManager& manager, bool initiator) {
    chip::SecureSessionParams params;
    params.type = chip::SecureSession::Type::kCASE;
    params.isInitiator = initiator;
    params.localSessionId = initiator ? 0x1234 : kDeviceSessionId;
    params.peerSessionId = initiator ? kDeviceSessionId : 0x1234;
    params.localNodeId = initiator ? 0x01 : 0x02;
    params.peerNodeId = initiator ? 0x02 : 0x01;
    params.peerAddress = g_peer_address;
    params.i2rKey = &kI2R;
    params.r2iKey = &kR2I;
    return manager.CreateSecureSession(params);
}

void start_managers() {
    if (!g_device.Init(g_layer, g_device_transport, g_storage).IsSuccess() ||
        !g_peer.Init(g_layer, g_peer_transport, g_storage).IsSuccess() ||
        !g_exchanges.Init(g_device).IsSuccess()) {
        fuzz::fail("the managers did not start");
    }
    for (chip::Protocols::Id protocol :
         {chip::Protocols::kSecureChannel, chip::Protocols::kInteractionModel}) {
        (void)g_exchanges.RegisterUnsolicitedMessageHandlerForProtocol(protocol, &g_responder);
    }
    g_peer_session = make_session(g_peer, true);
    if (g_peer_session == nullptr || make_session(g_device, false) == nullptr) fuzz::fail("no sessions");
}

void stop_managers() {
    g_exchanges.Shutdown();
    g_device.Shutdown();
    g_peer.Shutdown();
}

void early() {
    SystemInit();
    sl_mbedtls_init();
}

void bring_up() {
    chip::Inet::IPAddress ip;
    ip.Addr[0] = 0xFE;
    ip.Addr[1] = 0x80;
    ip.Addr[15] = 1;
    g_peer_address = chip::Transport::PeerAddress::UDP(ip, 5540, 1);
    vexa_sim::run_task([] { vexa_hal_random_init(); });
}

void feed(std::span<const uint8_t> message) {
    static chip::EncryptedPacket packet;
    bool sealed = false;
    if (!message.empty() && (message[0] & 1) != 0 && message.size() >= 6) {
        chip::PayloadHeader header;
        header.exchangeFlags = message[1];
        header.messageType = message[2];
        header.exchangeId = uint16_t(message[3] | message[4] << 8);
        header.protocolId = chip::Protocols::Id{0, uint16_t(message[5] & 0x03)};
        if ((header.exchangeFlags & chip::PayloadHeader::kAckFlag) != 0)
            header.ackMessageCounter = message[0];
        const auto rest = message.subspan(6);
        if (!g_peer.PrepareMessage(*g_peer_session, header, ByteSpan(rest.data(), rest.size()), packet)
                 .IsSuccess()) {
            return;
        }
        sealed = true;
    } else {
        packet.length = message.size();
        if (!message.empty()) memcpy(packet.data, message.data(), message.size());
    }
    const uint32_t drops = g_device.TotalDropCount();
    const uint32_t delivered = g_responder.delivered_secure;
    g_device.HandleMessageReceived(g_peer_address, packet.Span());
    if (g_device.TotalDropCount() > drops + 1) fuzz::fail("a datagram was dropped more than once");
    if (!sealed && g_responder.delivered_secure != delivered) {
        fuzz::fail("a message the peer did not seal reached a delegate through the secure session");
    }
    if (g_exchanges.ActiveExchangeCount() > chip::Messaging::ExchangeManager::kMaxExchanges) {
        fuzz::fail("more exchanges than the pool holds");
    }
}

}  // namespace

namespace chip {
namespace Logging {
namespace Platform {
// The stack's log goes nowhere here: drops are logged at every input.
void LogV(const char*, uint8_t, const char*, va_list) {}
}  // namespace Platform
}  // namespace Logging
}  // namespace chip

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start_managers();
    fuzz::for_each_message(std::span<const uint8_t>(data, size), feed);
    stop_managers();
    return 0;
}
