#include "transport_test_support.h"

#include <gtest/gtest.h>
#include <string.h>

#include "matter/PlatformManager.h"
#include "matter_test_support.h"
#include "vexa_sim_context.h"

namespace transport_test {

using chip::ByteSpan;
using chip::Transport::PeerAddress;

CHIP_ERROR MemoryStorage::SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) {
    VexaSimHostScope host;
    auto found = values.find(key);
    if (found == values.end()) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    if (found->second.size() > size) return CHIP_ERROR_BUFFER_TOO_SMALL;
    memcpy(buffer, found->second.data(), found->second.size());
    size = uint16_t(found->second.size());
    return CHIP_NO_ERROR;
}

CHIP_ERROR MemoryStorage::SyncSetKeyValue(const char* key, const void* value, uint16_t size) {
    VexaSimHostScope host;
    if (writes_fail) return CHIP_ERROR_INTERNAL;
    ++writes;
    const auto* bytes = static_cast<const uint8_t*>(value);
    values[key] = std::vector<uint8_t>(bytes, bytes + size);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MemoryStorage::SyncDeleteKeyValue(const char* key) {
    VexaSimHostScope host;
    return values.erase(key) == 1 ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
}

CHIP_ERROR Loopback::SendMessage(const PeerAddress&, ByteSpan msg) {
    Datagram datagram;
    datagram.at_ms = matter_test::now_ms();
    datagram.length = msg.size();
    memcpy(datagram.data, msg.data(), msg.size());
    {
        VexaSimHostScope host;
        datagram.lost = lose && lose(mSent, datagram);
    }
    if (mSent < kLogSize) mLog[mSent] = datagram;
    ++mSent;
    if (!datagram.lost && peer != nullptr) peer->Inject(address, msg);
    return CHIP_NO_ERROR;
}

void Loopback::Inject(const PeerAddress& source, ByteSpan msg) {
    if (mCount == kQueueSize) return;
    const size_t slot = (mHead + mCount++) % kQueueSize;
    mQueue[slot].length = msg.size();
    memcpy(mQueue[slot].data, msg.data(), msg.size());
    mQueueSource[slot] = source;
    EXPECT_EQ(chip::DeviceLayer::SystemLayer().ScheduleWork(DeliverOne, this), CHIP_NO_ERROR);
}

void Loopback::DeliverOne(chip::System::Layer*, void* self) {
    auto* end = static_cast<Loopback*>(self);
    if (end->mCount == 0) return;
    const size_t slot = end->mHead;
    end->mHead = (end->mHead + 1) % kQueueSize;
    --end->mCount;
    end->HandleMessageReceived(end->mQueueSource[slot],
                               ByteSpan(end->mQueue[slot].data, end->mQueue[slot].length));
}

PeerAddress address(uint8_t last, uint16_t port, chip::Inet::InterfaceId interface) {
    chip::Inet::IPAddress ip;
    ip.Addr[0] = 0xFE;
    ip.Addr[1] = 0x80;
    ip.Addr[15] = last;
    return PeerAddress::UDP(ip, port, interface);
}

CHIP_ERROR start_node(Node& node) {
    ReturnErrorOnFailure(node.sessions.Init(chip::DeviceLayer::SystemLayer(), node.transport, node.storage));
    return node.exchanges.Init(node.sessions);
}

void start(Node& a, Node& b) {
    matter_test::boot();
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    a.transport.address = address(0xA);
    b.transport.address = address(0xB);
    a.transport.peer = &b.transport;
    b.transport.peer = &a.transport;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        for (Node* node : {&a, &b}) EXPECT_EQ(start_node(*node), CHIP_NO_ERROR);
    }));
}

namespace {
constexpr chip::CryptoContext::Key kI2R = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                           0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
constexpr chip::CryptoContext::Key kR2I = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
                                           0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
}  // namespace

SessionPair make_secure_pair(Node& a, Node& b, chip::SecureSession::Type type, const PairIdentity& identity) {
    return make_secure_pair(a.sessions, b.transport.address, b.sessions, a.transport.address, type, identity);
}

SessionPair make_secure_pair(chip::SessionManager& a, const PeerAddress& a_to_b, chip::SessionManager& b,
                             const PeerAddress& b_to_a, chip::SecureSession::Type type,
                             const PairIdentity& identity) {
    SessionPair pair;
    const bool is_case = type == chip::SecureSession::Type::kCASE;
    EXPECT_TRUE(matter_test::with_stack_lock([&] {
        chip::SecureSessionParams params;
        params.type = type;
        params.i2rKey = &kI2R;
        params.r2iKey = &kR2I;
        params.isInitiator = true;
        params.localSessionId = identity.a_session_id;
        params.peerSessionId = identity.b_session_id;
        params.localNodeId = is_case ? identity.a_node : 0;
        params.peerNodeId = is_case ? identity.b_node : 0;
        params.fabricIndex = identity.fabric;
        params.peerAddress = a_to_b;
        pair.a = a.CreateSecureSession(params);
        params.isInitiator = false;
        params.localSessionId = identity.b_session_id;
        params.peerSessionId = identity.a_session_id;
        std::swap(params.localNodeId, params.peerNodeId);
        params.peerAddress = b_to_a;
        pair.b = b.CreateSecureSession(params);
    }));
    EXPECT_NE(pair.a, nullptr);
    EXPECT_NE(pair.b, nullptr);
    return pair;
}

bool decode_sent(const Datagram& datagram, const chip::SecureSession* receiver, Decoded& out) {
    size_t header_length = 0;
    chip::MessageDropReason reason;
    if (!out.packet.Decode(ByteSpan(datagram.data, datagram.length), header_length, reason)) return false;
    uint8_t copy[chip::kMaxMessageSize];
    memcpy(copy, datagram.data, datagram.length);
    const size_t sealed = datagram.length - header_length - chip::kMICLength;
    bool opened = false;
    EXPECT_TRUE(matter_test::with_stack_lock([&] {
        opened = receiver->GetCryptoContext()
                     .Decrypt(ByteSpan(copy, header_length), out.packet, receiver->PeerNonceNodeId(),
                              copy + header_length, sealed, copy + header_length + sealed)
                     .IsSuccess();
    }));
    size_t payload_length = 0;
    return opened && out.payload.Decode(ByteSpan(copy + header_length, sealed), payload_length, reason);
}

CHIP_ERROR RecordingDelegate::OnMessageReceived(chip::Messaging::ExchangeContext* ec,
                                                const chip::PayloadHeader& header, ByteSpan payload) {
    {
        VexaSimHostScope host;
        received.push_back(Received{header.messageType, std::vector<uint8_t>(payload.begin(), payload.end()),
                                    matter_test::now_ms()});
    }
    last = ec;
    if (hold) ec->WillSendMessage();
    if (reply) {
        const uint8_t body[] = {'o', 'k'};
        reply_result = ec->SendMessage(chip::Protocols::kInteractionModel, reply_type, ByteSpan(body));
    }
    return CHIP_NO_ERROR;
}

void RecordingDelegate::OnResponseTimeout(chip::Messaging::ExchangeContext* ec) {
    last = ec;
    ++timeouts;
    timeout_at_ms = matter_test::now_ms();
}

void RecordingDelegate::OnExchangeClosing(chip::Messaging::ExchangeContext*) {
    ++closings;
}

CHIP_ERROR RecordingDelegate::OnUnsolicitedMessageReceived(const chip::PayloadHeader&,
                                                           chip::Messaging::ExchangeDelegate*& delegate) {
    delegate = this;
    return CHIP_NO_ERROR;
}

}  // namespace transport_test
