#pragma once

// Two stack instances for the transport's tests: each with its own session and exchange managers and
// store, joined by a loopback of our own that delivers each datagram on the stack's event loop, can
// lose chosen ones and keeps every datagram sent with its time.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "matter/PersistentStorageDelegate.h"
#include "matter/transport/ExchangeMgr.h"
#include "matter/transport/SessionManager.h"
#include "matter/transport/TransportBase.h"

namespace transport_test {

// The store in RAM; writes can be made to fail.
class MemoryStorage : public chip::PersistentStorageDelegate {
public:
    std::map<std::string, std::vector<uint8_t>> values;
    bool writes_fail = false;
    int writes = 0;

    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override;
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override;
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override;
};

struct Datagram {
    uint64_t at_ms = 0;
    bool lost = false;
    size_t length = 0;
    uint8_t data[chip::kMaxMessageSize];
};

class Loopback : public chip::Transport::Base {
public:
    static constexpr size_t kLogSize = 64;
    static constexpr size_t kQueueSize = 16;

    Loopback* peer = nullptr;
    // The address the peer sees this end at.
    chip::Transport::PeerAddress address;
    // Returns true for a datagram to lose; index counts this end's sends from 0.
    std::function<bool(size_t index, const Datagram&)> lose;

    CHIP_ERROR SendMessage(const chip::Transport::PeerAddress& to, chip::ByteSpan msg) override;
    size_t SentCount() const { return mSent; }
    const Datagram& Sent(size_t index) const { return mLog[index]; }
    // Hands msg to this end as if it came from source.
    void Inject(const chip::Transport::PeerAddress& source, chip::ByteSpan msg);

private:
    static void DeliverOne(chip::System::Layer*, void* self);

    Datagram mLog[kLogSize];
    size_t mSent = 0;
    Datagram mQueue[kQueueSize];
    chip::Transport::PeerAddress mQueueSource[kQueueSize];
    size_t mHead = 0;
    size_t mCount = 0;
};

struct Node {
    Loopback transport;
    MemoryStorage storage;
    chip::SessionManager sessions;
    chip::Messaging::ExchangeManager exchanges;
};

// Starts the node's session and exchange managers on its own transport and storage.
CHIP_ERROR start_node(Node& node);

// Boots the core and the stack with its loop; node a at fe80::a and b at fe80::b, joined and started.
// Every call that touches a node runs under the stack lock (matter_test::with_stack_lock).
void start(Node& a, Node& b);

// Matching PASE (node ids 0) or CASE sessions on both nodes with fixed keys; a is the initiator.
struct SessionPair {
    chip::SecureSession* a = nullptr;
    chip::SecureSession* b = nullptr;
};
// Who a pair is between: the CASE nodes, their fabric (for both ends) and the sessions' ids, so that
// several pairs can join the same nodes.
struct PairIdentity {
    chip::NodeId a_node = 0x1111222233334444;
    chip::NodeId b_node = 0x5555666677778888;
    uint8_t fabric = 0;
    uint16_t a_session_id = 0x1234;
    uint16_t b_session_id = 0x5678;
};
SessionPair make_secure_pair(Node& a, Node& b,
                             chip::SecureSession::Type type = chip::SecureSession::Type::kCASE,
                             const PairIdentity& identity = {});
// The same between any two session managers; a_to_b is where a reaches b.
SessionPair make_secure_pair(chip::SessionManager& a, const chip::Transport::PeerAddress& a_to_b,
                             chip::SessionManager& b, const chip::Transport::PeerAddress& b_to_a,
                             chip::SecureSession::Type type = chip::SecureSession::Type::kCASE,
                             const PairIdentity& identity = {});

chip::Transport::PeerAddress address(uint8_t last, uint16_t port = 5540,
                                     chip::Inet::InterfaceId interface = chip::Inet::kAnyInterface);

// The headers of a datagram sent on a secure session: the message header in the clear, the protocol
// header opened with the session's keys (false when it does not open).
struct Decoded {
    chip::PacketHeader packet;
    chip::PayloadHeader payload;
};
bool decode_sent(const Datagram& datagram, const chip::SecureSession* receiver, Decoded& out);

// A delegate that records what reaches it and may answer each message with a given reply.
class RecordingDelegate : public chip::Messaging::ExchangeDelegate,
                          public chip::Messaging::UnsolicitedMessageHandler {
public:
    struct Received {
        uint8_t type;
        std::vector<uint8_t> payload;
        uint64_t at_ms;
    };
    std::vector<Received> received;
    int timeouts = 0;
    uint64_t timeout_at_ms = 0;
    int closings = 0;
    // Keeps each exchange open without answering.
    bool hold = false;
    // Sent back (expecting nothing) for each message when set.
    bool reply = false;
    uint8_t reply_type = 0x99;
    CHIP_ERROR reply_result;
    chip::Messaging::ExchangeContext* last = nullptr;

    CHIP_ERROR OnMessageReceived(chip::Messaging::ExchangeContext* ec, const chip::PayloadHeader& header,
                                 chip::ByteSpan payload) override;
    void OnResponseTimeout(chip::Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(chip::Messaging::ExchangeContext* ec) override;
    CHIP_ERROR OnUnsolicitedMessageReceived(const chip::PayloadHeader& header,
                                            chip::Messaging::ExchangeDelegate*& delegate) override;
};

}  // namespace transport_test
