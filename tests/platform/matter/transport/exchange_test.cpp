// Exchanges and reliable messaging between two stack instances in virtual time: acknowledgements
// piggybacked and standalone, retransmission with the protocol's backoff, a lost acknowledgement
// answered from the duplicate, response time-outs, the bounded pools, and unsecured sessions.
#include <gtest/gtest.h>

#include <vector>

#include "matter/transport/ExchangeMgr.h"
#include "matter_test_support.h"
#include "transport_test_support.h"
#include "vexa_sim.h"

namespace {

using chip::ByteSpan;
using chip::Messaging::ExchangeContext;
using chip::Messaging::SendMessageFlags;
using transport_test::Decoded;
using transport_test::Node;
using transport_test::RecordingDelegate;

constexpr uint8_t kRequest = 0x01;
const uint8_t kBody[] = {1, 2, 3};

class Exchanges : public ::testing::Test {
protected:
    static Node a, b;
    RecordingDelegate a_delegate;
    RecordingDelegate b_delegate;
    transport_test::SessionPair pair;

    void SetUp() override {
        a.transport.lose = nullptr;
        b.transport.lose = nullptr;
        transport_test::start(a, b);
        pair = transport_test::make_secure_pair(a, b);
        ASSERT_TRUE(matter_test::with_stack_lock([&] {
            EXPECT_EQ(b.exchanges.RegisterUnsolicitedMessageHandlerForProtocol(
                          chip::Protocols::kInteractionModel, &b_delegate),
                      CHIP_NO_ERROR);
        }));
    }

    // a opens an exchange on its secure session and sends a reliable request expecting an answer.
    CHIP_ERROR request(uint32_t timeout_ms = 0, ExchangeContext** out = nullptr) {
        CHIP_ERROR result = CHIP_ERROR_INTERNAL;
        EXPECT_TRUE(matter_test::with_stack_lock([&] {
            ExchangeContext* ec = a.exchanges.NewContext(*pair.a, &a_delegate);
            if (ec == nullptr) {
                result = CHIP_ERROR_NO_MEMORY;
                return;
            }
            ec->SetResponseTimeout(chip::System::Clock::Milliseconds32(timeout_ms));
            result = ec->SendMessage(chip::Protocols::kInteractionModel, kRequest, ByteSpan(kBody),
                                     SendMessageFlags::kExpectResponse);
            if (out != nullptr) *out = ec;
        }));
        return result;
    }

    Decoded sent_by_a(size_t index) {
        Decoded decoded;
        EXPECT_TRUE(transport_test::decode_sent(a.transport.Sent(index), pair.b, decoded));
        return decoded;
    }
    Decoded sent_by_b(size_t index) {
        Decoded decoded;
        EXPECT_TRUE(transport_test::decode_sent(b.transport.Sent(index), pair.a, decoded));
        return decoded;
    }
};
Node Exchanges::a;
Node Exchanges::b;

TEST_F(Exchanges, AnswerCarriesTheAckAndBothExchangesClose) {
    b_delegate.reply = true;
    ASSERT_EQ(request(), CHIP_NO_ERROR);
    vexa_sim::run_for(1000);

    ASSERT_EQ(b_delegate.received.size(), 1u);
    EXPECT_EQ(b_delegate.received[0].payload, std::vector<uint8_t>(kBody, kBody + 3));
    EXPECT_EQ(b_delegate.reply_result, CHIP_NO_ERROR);
    ASSERT_EQ(a_delegate.received.size(), 1u);
    EXPECT_EQ(a_delegate.received[0].type, b_delegate.reply_type);

    // b's answer acknowledges the request; a acknowledges the answer on its own as its exchange closes.
    ASSERT_EQ(b.transport.SentCount(), 1u);
    ASSERT_EQ(a.transport.SentCount(), 2u);
    const Decoded request = sent_by_a(0);
    const Decoded answer = sent_by_b(0);
    const Decoded ack = sent_by_a(1);
    EXPECT_TRUE(request.payload.IsInitiator() && request.payload.NeedsAck() && !request.payload.IsAckMsg());
    EXPECT_TRUE(!answer.payload.IsInitiator() && answer.payload.NeedsAck() && answer.payload.IsAckMsg());
    EXPECT_EQ(answer.payload.ackMessageCounter, request.packet.messageCounter);
    EXPECT_EQ(answer.payload.exchangeId, request.payload.exchangeId);
    EXPECT_TRUE(ack.payload.IsStandaloneAck() && ack.payload.IsAckMsg() && !ack.payload.NeedsAck());
    EXPECT_EQ(ack.payload.ackMessageCounter, answer.packet.messageCounter);
    EXPECT_EQ(ack.packet.messageCounter, request.packet.messageCounter + 1);

    EXPECT_EQ(a.exchanges.ActiveExchangeCount(), 0u);
    EXPECT_EQ(b.exchanges.ActiveExchangeCount(), 0u);
    EXPECT_EQ(a.exchanges.RetransmissionCount(), 0u);
    EXPECT_EQ(b.exchanges.RetransmissionCount(), 0u);
    EXPECT_EQ(a_delegate.closings, 1);
    EXPECT_EQ(a_delegate.timeouts, 0);
}

TEST_F(Exchanges, UnansweredMessageGetsAStandaloneAckAfter200Ms) {
    b_delegate.hold = true;
    ASSERT_EQ(request(), CHIP_NO_ERROR);
    vexa_sim::run_for(5000);

    ASSERT_EQ(b.transport.SentCount(), 1u);
    const Decoded ack = sent_by_b(0);
    EXPECT_TRUE(ack.payload.IsStandaloneAck() && !ack.payload.NeedsAck());
    EXPECT_EQ(ack.payload.ackMessageCounter, sent_by_a(0).packet.messageCounter);
    const uint64_t delay = b.transport.Sent(0).at_ms - a.transport.Sent(0).at_ms;
    EXPECT_GE(delay, 200u);
    EXPECT_LE(delay, 202u);
    // Acknowledged, so never sent again; the exchange still waits for its answer (no time-out set).
    EXPECT_EQ(a.transport.SentCount(), 1u);
    EXPECT_EQ(a.exchanges.RetransmissionCount(), 0u);
    EXPECT_EQ(a.exchanges.ActiveExchangeCount(), 1u);
}

TEST_F(Exchanges, LostMessageIsSentFiveTimesWithTheBackoffThenGivenUp) {
    a.transport.lose = [](size_t, const transport_test::Datagram&) { return true; };
    ASSERT_EQ(request(), CHIP_NO_ERROR);
    vexa_sim::run_for(15000);

    // a never heard from b, so b counts as idle: 500 ms x 1.1 x 1.6^max(0, n - 1), up to 25% more.
    const double expected[] = {550, 550, 880, 1408, 2252.8};
    ASSERT_EQ(a.transport.SentCount(), 5u);
    const uint32_t counter = sent_by_a(0).packet.messageCounter;
    for (size_t n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(sent_by_a(n).packet.messageCounter, counter);
        const uint64_t sent_at = a.transport.Sent(n).at_ms;
        const uint64_t next = n + 1 < 5 ? a.transport.Sent(n + 1).at_ms : a_delegate.timeout_at_ms;
        EXPECT_GE(double(next - sent_at), expected[n] - 1);
        EXPECT_LE(double(next - sent_at), expected[n] * 1.25 + 1);
    }
    EXPECT_EQ(a_delegate.timeouts, 1);
    EXPECT_EQ(a.exchanges.GetCounts().retransmissions, 4u);
    EXPECT_EQ(a.exchanges.GetCounts().deliveryFailures, 1u);
    EXPECT_EQ(a.exchanges.RetransmissionCount(), 0u);
    EXPECT_EQ(a.exchanges.ActiveExchangeCount(), 0u);
    EXPECT_TRUE(b_delegate.received.empty());
}

TEST_F(Exchanges, LostMessageToAnActivePeerIsRetransmittedAfterItsActiveIntervalAndDeliveredOnce) {
    // An answered request first, so that a has heard from b.
    b_delegate.reply = true;
    ASSERT_EQ(request(), CHIP_NO_ERROR);
    vexa_sim::run_for(1000);
    ASSERT_EQ(a_delegate.received.size(), 1u);
    const size_t first = a.transport.SentCount();
    a.transport.lose = [first](size_t index, const transport_test::Datagram&) { return index == first; };
    ASSERT_EQ(request(), CHIP_NO_ERROR);
    vexa_sim::run_for(2000);

    const uint64_t gap = a.transport.Sent(first + 1).at_ms - a.transport.Sent(first).at_ms;
    EXPECT_GE(gap, 330u);
    EXPECT_LE(gap, 413u);
    EXPECT_EQ(b_delegate.received.size(), 2u);
    EXPECT_EQ(a_delegate.received.size(), 2u);
    EXPECT_EQ(a.exchanges.GetCounts().retransmissions, 1u);
}

TEST_F(Exchanges, LostAckIsAnsweredFromTheDuplicateWhichIsNotDeliveredAgain) {
    b_delegate.hold = true;
    // b's first send is the standalone ack after 200 ms.
    b.transport.lose = [](size_t index, const transport_test::Datagram&) { return index == 0; };
    ASSERT_EQ(request(), CHIP_NO_ERROR);
    vexa_sim::run_for(3000);

    ASSERT_EQ(a.transport.SentCount(), 2u);
    ASSERT_EQ(b.transport.SentCount(), 2u);
    const uint32_t counter = sent_by_a(0).packet.messageCounter;
    EXPECT_EQ(sent_by_a(1).packet.messageCounter, counter);
    // The second ack goes out as the duplicate arrives, not 200 ms later.
    EXPECT_LE(b.transport.Sent(1).at_ms - a.transport.Sent(1).at_ms, 1u);
    EXPECT_EQ(sent_by_b(1).payload.ackMessageCounter, counter);
    EXPECT_EQ(b_delegate.received.size(), 1u);
    EXPECT_EQ(b.sessions.DropCount(chip::MessageDropReason::kDuplicate), 1u);
    EXPECT_EQ(a.exchanges.RetransmissionCount(), 0u);
}

TEST_F(Exchanges, ExchangeTimesOutWhenNoAnswerComes) {
    b_delegate.hold = true;
    ASSERT_EQ(request(1000), CHIP_NO_ERROR);
    const uint64_t sent_at = matter_test::now_ms();
    vexa_sim::run_for(3000);

    EXPECT_EQ(a_delegate.timeouts, 1);
    EXPECT_GE(a_delegate.timeout_at_ms - sent_at, 999u);
    EXPECT_LE(a_delegate.timeout_at_ms - sent_at, 1002u);
    EXPECT_EQ(a_delegate.closings, 1);
    EXPECT_EQ(a.exchanges.ActiveExchangeCount(), 0u);
    // Sending on an exchange that closed is refused.
    EXPECT_TRUE(matter_test::with_stack_lock([&] {
        EXPECT_EQ(a_delegate.last->SendMessage(chip::Protocols::kInteractionModel, kRequest, ByteSpan(kBody)),
                  CHIP_ERROR_INCORRECT_STATE);
    }));
}

TEST_F(Exchanges, FullPoolsRefuseWithAnErrorAndNothingIsSent) {
    a.transport.lose = [](size_t, const transport_test::Datagram&) { return true; };
    ExchangeContext* first = nullptr;
    ASSERT_EQ(request(0, &first), CHIP_NO_ERROR);
    for (size_t i = 1; i < chip::Messaging::ExchangeManager::kMaxExchanges; ++i)
        ASSERT_EQ(request(), CHIP_NO_ERROR);
    EXPECT_EQ(request(), CHIP_ERROR_NO_MEMORY);
    ASSERT_EQ(a.exchanges.RetransmissionCount(), chip::Messaging::ExchangeManager::kMaxRetransmissions);
    const size_t sent = a.transport.SentCount();
    EXPECT_TRUE(matter_test::with_stack_lock([&] {
        EXPECT_EQ(first->SendMessage(chip::Protocols::kInteractionModel, kRequest, ByteSpan(kBody)),
                  CHIP_ERROR_NO_MEMORY);
        // Without an acknowledgement asked for, there is no buffer to keep.
        EXPECT_EQ(first->SendMessage(chip::Protocols::kInteractionModel, kRequest, ByteSpan(kBody),
                                     SendMessageFlags::kNoAutoRequestAck),
                  CHIP_NO_ERROR);
        uint8_t big[chip::kMaxMessageSize] = {};
        EXPECT_EQ(first->SendMessage(chip::Protocols::kInteractionModel, kRequest, ByteSpan(big),
                                     SendMessageFlags::kNoAutoRequestAck),
                  CHIP_ERROR_MESSAGE_TOO_LONG);
    }));
    EXPECT_EQ(a.transport.SentCount(), sent + 1);
}

TEST_F(Exchanges, MessageFindingNoFreeExchangeIsLeftUnacknowledgedUntilOneIsFree) {
    ExchangeContext* held[chip::Messaging::ExchangeManager::kMaxExchanges] = {};
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        for (ExchangeContext*& ec : held) ec = b.exchanges.NewContext(*pair.b, &b_delegate);
    }));
    ASSERT_EQ(request(), CHIP_NO_ERROR);
    vexa_sim::run_for(100);
    EXPECT_EQ(b.exchanges.GetCounts().exchangePoolFull, 1u);
    EXPECT_EQ(b.transport.SentCount(), 0u);
    ASSERT_TRUE(matter_test::with_stack_lock([&] { held[0]->Abort(); }));
    vexa_sim::run_for(2000);
    EXPECT_EQ(b_delegate.received.size(), 1u);
    EXPECT_EQ(a.exchanges.RetransmissionCount(), 0u);
}

TEST_F(Exchanges, MessageForNobodyIsAcknowledgedAndCounted) {
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        EXPECT_EQ(
            b.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(chip::Protocols::kInteractionModel),
            CHIP_NO_ERROR);
        EXPECT_EQ(
            b.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(chip::Protocols::kInteractionModel),
            CHIP_ERROR_NO_UNSOLICITED_MESSAGE_HANDLER);
    }));
    ASSERT_EQ(request(), CHIP_NO_ERROR);
    vexa_sim::run_for(2000);
    EXPECT_EQ(b.exchanges.GetCounts().noHandler, 1u);
    ASSERT_EQ(b.transport.SentCount(), 1u);
    EXPECT_TRUE(sent_by_b(0).payload.IsStandaloneAck());
    EXPECT_EQ(a.transport.SentCount(), 1u);
    EXPECT_EQ(b.exchanges.ActiveExchangeCount(), 0u);
}

TEST_F(Exchanges, ExpiredSessionEndsItsExchanges) {
    b_delegate.hold = true;
    a.transport.lose = [](size_t, const transport_test::Datagram&) { return true; };
    ASSERT_EQ(request(), CHIP_NO_ERROR);
    ASSERT_TRUE(matter_test::with_stack_lock([&] { a.sessions.ExpireSession(*pair.a); }));
    vexa_sim::run_for(5000);
    EXPECT_EQ(a_delegate.timeouts, 1);
    EXPECT_EQ(a.exchanges.ActiveExchangeCount(), 0u);
    EXPECT_EQ(a.exchanges.RetransmissionCount(), 0u);
    EXPECT_EQ(a.transport.SentCount(), 1u);
    EXPECT_EQ(a.sessions.FindSecureSessionByLocalId(0x1234), nullptr);
}

// Controllers that exit leave their sessions behind: a full table makes room for the next one by
// expiring its least recently used session, never one an exchange holds or a commissioning's PASE
// session. The pair of SetUp (0x5678 on b) is the oldest until a's request makes it the newest.
// A full table makes room by expiring one session: never one an exchange holds or a commissioning's
// PASE session; of the fabric with the most sessions, so that a fabric's last session goes last; within
// it one without a subscription before one with; then the least recently used.
TEST_F(Exchanges, AFullSessionTableEvictsFromTheFabricWithTheMostSessions) {
    struct Spec {
        uint8_t fabric;
        uint16_t subscriptions = 0;
        bool held = false;
        bool pase = false;
    };
    const struct {
        const char* name;
        // Oldest first; the rest of the table is filled with sessions that exchanges hold.
        std::vector<Spec> sessions;
        // The index of the session that goes; -1 when none may.
        int evicted;
    } cases[] = {
        {"least recently used of one fabric", {{1}, {1}, {1}}, 0},
        {"the fabric with the most first", {{1}, {2}, {2}}, 1},
        {"a subscription's session after the fabric's others", {{2, 1}, {2}, {1}}, 1},
        {"a fabric's last session after subscriptions elsewhere", {{1}, {2, 1}, {2, 2}}, 1},
        {"held and commissioning sessions stay", {{0, 0, false, true}, {1, 0, true}, {1}}, 2},
        {"nothing that may go", {{0, 0, false, true}, {1, 0, true}}, -1},
    };
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        a.sessions.ExpireSession(*pair.a);
        b.sessions.ExpireSession(*pair.b);
    }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<transport_test::SessionPair> pairs;
        std::vector<uint16_t> ids;
        for (size_t i = 0; i < chip::SessionManager::kMaxSecureSessions; ++i) {
            const bool filler = i >= c.sessions.size();
            const Spec spec = filler ? Spec{9, 0, true} : c.sessions[i];
            vexa_sim::run_for(10);
            transport_test::PairIdentity identity;
            identity.fabric = spec.fabric;
            identity.b_session_id = uint16_t(0x0201 + i);
            identity.a_session_id = uint16_t(0x0101 + i);
            pairs.push_back(transport_test::make_secure_pair(
                a, b, spec.pase ? chip::SecureSession::Type::kPASE : chip::SecureSession::Type::kCASE,
                identity));
            ASSERT_NE(pairs.back().b, nullptr) << i;
            ids.push_back(identity.b_session_id);
            ASSERT_TRUE(matter_test::with_stack_lock([&] {
                for (uint16_t n = 0; n < spec.subscriptions; ++n) pairs.back().b->AddSubscription();
                if (spec.held) pairs.back().b->Retain();
            }));
        }
        uint16_t id = 0;
        std::vector<bool> gone;
        ASSERT_TRUE(matter_test::with_stack_lock([&] {
            EXPECT_EQ(b.sessions.AllocateSessionId(id),
                      c.evicted >= 0 ? CHIP_NO_ERROR : CHIP_ERROR_NO_MEMORY);
            for (uint16_t local : ids)
                gone.push_back(b.sessions.FindSecureSessionByLocalId(local) == nullptr);
        }));
        for (size_t i = 0; i < gone.size(); ++i) EXPECT_EQ(gone[i], int(i) == c.evicted) << i;
        ASSERT_TRUE(matter_test::with_stack_lock([&] {
            for (size_t i = 0; i < pairs.size(); ++i) {
                a.sessions.ExpireSession(*pairs[i].a);
                if (!gone[i]) {
                    pairs[i].b->Release();
                    b.sessions.ExpireSession(*pairs[i].b);
                }
            }
        }));
    }
}

// The session a finished exchange held may go again once the exchange has closed.
TEST_F(Exchanges, ASessionOnceHeldByAnExchangeMayGoWhenItCloses) {
    ASSERT_EQ(request(), CHIP_NO_ERROR);
    // Until b's exchange has acknowledged and closed.
    ASSERT_TRUE(vexa_sim::run_until([] { return b.exchanges.ActiveExchangeCount() == 0; }, 1000));
    std::vector<chip::SecureSession*> others;
    for (size_t i = 1; i < chip::SessionManager::kMaxSecureSessions; ++i) {
        vexa_sim::run_for(10);
        transport_test::PairIdentity identity;
        identity.b_session_id = uint16_t(0x0201 + i);
        identity.a_session_id = uint16_t(0x0101 + i);
        others.push_back(
            transport_test::make_secure_pair(a, b, chip::SecureSession::Type::kCASE, identity).b);
        ASSERT_NE(others.back(), nullptr);
    }
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        uint16_t id = 0;
        EXPECT_EQ(b.sessions.AllocateSessionId(id), CHIP_NO_ERROR);
        // The exchange's session was the least recently used.
        EXPECT_EQ(b.sessions.FindSecureSessionByLocalId(pair.b->GetLocalSessionId()), nullptr);
        for (chip::SecureSession* other : others)
            EXPECT_NE(b.sessions.FindSecureSessionByLocalId(other->GetLocalSessionId()), nullptr);
    }));
}

TEST_F(Exchanges, UnsecuredSessionCarriesTheInitiatorsEphemeralNodeIdBothWays) {
    const uint8_t kPbkdfParamRequest = uint8_t(chip::Protocols::SecureChannel::MsgType::PBKDFParamRequest);
    b_delegate.reply = true;
    chip::UnauthenticatedSession* session = nullptr;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        EXPECT_EQ(b.exchanges.RegisterUnsolicitedMessageHandlerForType(chip::Protocols::kSecureChannel,
                                                                       kPbkdfParamRequest, &b_delegate),
                  CHIP_NO_ERROR);
        session = a.sessions.CreateUnauthenticatedSession(b.transport.address);
        ASSERT_NE(session, nullptr);
        ExchangeContext* ec = a.exchanges.NewContext(*session, &a_delegate);
        EXPECT_EQ(ec->SendMessage(chip::Protocols::SecureChannel::MsgType::PBKDFParamRequest, ByteSpan(kBody),
                                  SendMessageFlags::kExpectResponse),
                  CHIP_NO_ERROR);
    }));
    vexa_sim::run_for(1000);
    ASSERT_EQ(a_delegate.received.size(), 1u);
    ASSERT_EQ(b_delegate.received.size(), 1u);
    EXPECT_EQ(b_delegate.received[0].type, kPbkdfParamRequest);

    chip::PacketHeader sent, answer;
    size_t length = 0;
    chip::MessageDropReason reason;
    ASSERT_TRUE(sent.Decode(ByteSpan(a.transport.Sent(0).data, a.transport.Sent(0).length), length, reason));
    ASSERT_TRUE(
        answer.Decode(ByteSpan(b.transport.Sent(0).data, b.transport.Sent(0).length), length, reason));
    EXPECT_TRUE(sent.IsUnsecured() && sent.hasSourceNodeId);
    EXPECT_EQ(sent.sourceNodeId, session->GetEphemeralInitiatorNodeId());
    EXPECT_EQ(answer.destination, chip::PacketHeader::Destination::kNode);
    EXPECT_EQ(answer.destinationNodeId, session->GetEphemeralInitiatorNodeId());
    // Unsecured messages take the global counter.
    EXPECT_EQ(sent.messageCounter + 1, a.sessions.GlobalUnencryptedCounter().Peek() - 1);
}

}  // namespace
