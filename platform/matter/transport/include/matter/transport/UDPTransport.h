#pragma once

// Matter over UDP on lwIP's raw API. lwIP's thread copies each received datagram out of its pbuf into
// one of a few slots and posts it to the stack's event loop, where the delegate gets it under the
// stack lock; a datagram that finds no free slot is dropped and counted (the peer retransmits). Sends
// run under lwIP's core lock on the caller's thread.

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "matter/CHIPError.h"
#include "matter/SystemLayer.h"
#include "matter/transport/MessageHeader.h"
#include "matter/transport/TransportBase.h"

struct udp_pcb;
struct pbuf;

namespace chip {
namespace Transport {

inline constexpr uint16_t kMatterPort = 5540;

struct UdpListenParameters {
    // 0 lets lwIP choose.
    uint16_t port = kMatterPort;
    // Listens on one interface only; kAnyInterface for all.
    Inet::InterfaceId interface = Inet::kAnyInterface;
};

class UDP : public Base {
public:
    static constexpr size_t kReceiveSlots = 4;

    using ListenParameters = UdpListenParameters;

    struct Counts {
        std::atomic<uint32_t> received{0};
        std::atomic<uint32_t> droppedTooLong{0};
        std::atomic<uint32_t> droppedNoSlot{0};
        std::atomic<uint32_t> droppedPostFailed{0};
        uint32_t sent = 0;
        uint32_t sendFailures = 0;
    };

    UDP() = default;
    UDP(const UDP&) = delete;
    UDP& operator=(const UDP&) = delete;

    // INCORRECT_STATE when already open, INVALID_ARGUMENT for an interface lwIP does not have, lwIP's
    // error when the port is taken.
    CHIP_ERROR Init(System::Layer& systemLayer, const ListenParameters& params = ListenParameters());
    // Datagrams already posted are discarded when they reach the loop.
    void Close();
    bool IsOpen() const { return mPcb != nullptr; }
    uint16_t GetBoundPort() const { return mPort; }

    // INVALID_ARGUMENT for an address that is not UDP, MESSAGE_TOO_LONG past kMaxMessageSize, NO_MEMORY
    // when lwIP has no buffer, lwIP's error when it cannot send.
    CHIP_ERROR SendMessage(const PeerAddress& address, ByteSpan msg) override;

    const Counts& GetCounts() const { return mCounts; }

    // lwIP's receive callback hands each datagram over here (lwIP's thread, core lock held).
    void OnDatagram(pbuf* p, const PeerAddress& source);

private:
    enum SlotState : uint8_t { kFree, kFilling, kFull };
    struct Slot {
        std::atomic<uint8_t> state{kFree};
        PeerAddress source;
        size_t length = 0;
        uint8_t data[kMaxMessageSize];
    };

    void Deliver(size_t index);

    System::Layer* mSystemLayer = nullptr;
    udp_pcb* mPcb = nullptr;
    uint16_t mPort = 0;
    Counts mCounts;
    Slot mSlots[kReceiveSlots];
};

}  // namespace Transport
}  // namespace chip
