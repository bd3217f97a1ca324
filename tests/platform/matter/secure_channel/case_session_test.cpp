// CASE as the responder against a handshake computed independently (case_vectors.py): the test plays
// the initiator on a second stack instance, the fabric table is a fake that knows one peer certificate.
// Sigma2 must match the vectors byte for byte, Sigma3 must open a session whose keys carry a message
// both ways; refusals answer with their status and leave nothing behind.
#include <gtest/gtest.h>

#include <vector>

#include "case_test_fabric.h"
#include "matter/secure_channel/CASEDestinationId.h"
#include "matter/secure_channel/CASESession.h"
#include "matter_test_support.h"
#include "transport_test_support.h"
#include "vexa_sim.h"

namespace {

using chip::ByteSpan;
using chip::Messaging::ExchangeContext;
using chip::Messaging::SendMessageFlags;
using chip::Protocols::SecureChannel::MsgType;
using transport_test::Node;
using transport_test::RecordingDelegate;
using Bytes = std::vector<uint8_t>;
namespace v = case_vectors;
using case_test::public_key;

template <size_t N>
Bytes bytes(const uint8_t (&data)[N]) {
    return Bytes(data, data + N);
}

struct StatusReport {
    uint16_t general = 0xFFFF;
    uint32_t protocol = 0xFFFFFFFF;
    uint16_t code = 0xFFFF;
    Bytes data;
};

StatusReport parse_status(const Bytes& payload) {
    StatusReport report;
    EXPECT_GE(payload.size(), 8u);
    if (payload.size() < 8) return report;
    report.general = uint16_t(payload[0] | payload[1] << 8);
    report.protocol = uint32_t(payload[2] | payload[3] << 8 | payload[4] << 16 | uint32_t(payload[5]) << 24);
    report.code = uint16_t(payload[6] | payload[7] << 8);
    report.data.assign(payload.begin() + 8, payload.end());
    return report;
}

constexpr uint8_t kStatusReport = uint8_t(MsgType::StatusReport);
constexpr uint8_t kSigma2 = uint8_t(MsgType::CASE_Sigma2);
constexpr uint16_t kFailure = 1;
constexpr uint16_t kNoSharedTrustRoots = 1;
constexpr uint16_t kInvalidParameter = 2;

class CaseResponder : public ::testing::Test {
protected:
    static Node a, b;
    case_test::VectorFabrics fabrics;
    case_test::VectorEntropy entropy;
    chip::CASEServer server;

    void SetUp() override {
        transport_test::start(a, b);
        ASSERT_TRUE(matter_test::with_stack_lock([&] {
            EXPECT_EQ(server.ListenForSessionEstablishment(b.exchanges, b.sessions, fabrics, &entropy),
                      CHIP_NO_ERROR);
        }));
    }
    void TearDown() override {
        ASSERT_TRUE(matter_test::with_stack_lock([&] { server.Shutdown(); }));
    }

    // The initiator opens an exchange on a fresh unsecured session and sends Sigma1; its delegate keeps
    // the exchange open for Sigma3.
    void send_sigma1(RecordingDelegate& initiator, ByteSpan sigma1) {
        initiator.hold = true;
        ASSERT_TRUE(matter_test::with_stack_lock([&] {
            chip::UnauthenticatedSession* session =
                a.sessions.CreateUnauthenticatedSession(b.transport.address);
            ASSERT_NE(session, nullptr);
            ExchangeContext* ec = a.exchanges.NewContext(*session, &initiator);
            ASSERT_NE(ec, nullptr);
            EXPECT_EQ(ec->SendMessage(MsgType::CASE_Sigma1, sigma1, SendMessageFlags::kExpectResponse),
                      CHIP_NO_ERROR);
        }));
        vexa_sim::run_for(1000);
    }

    void send_sigma3(RecordingDelegate& initiator, ByteSpan sigma3) {
        ASSERT_NE(initiator.last, nullptr);
        ASSERT_TRUE(matter_test::with_stack_lock([&] {
            EXPECT_EQ(
                initiator.last->SendMessage(MsgType::CASE_Sigma3, sigma3, SendMessageFlags::kExpectResponse),
                CHIP_NO_ERROR);
        }));
        vexa_sim::run_for(1000);
    }

    // The one answer so far is Sigma2 with these bytes.
    static void expect_sigma2(const RecordingDelegate& initiator, const Bytes& expected) {
        ASSERT_EQ(initiator.received.size(), 1u);
        EXPECT_EQ(initiator.received[0].type, kSigma2);
        EXPECT_EQ(initiator.received[0].payload, expected);
    }

    chip::SecureSession* responder_session() {
        chip::SecureSession* session = nullptr;
        EXPECT_TRUE(matter_test::with_stack_lock(
            [&] { session = b.sessions.FindSecureSessionByLocalId(v::kResponderSessionId); }));
        return session;
    }
};
Node CaseResponder::a;
Node CaseResponder::b;

TEST(CaseDestinationId, DerivationsMatchThePublishedExampleAndTheVectors) {
    const uint8_t example_root[] = {
        0x04, 0x4a, 0x9f, 0x42, 0xb1, 0xca, 0x48, 0x40, 0xd3, 0x72, 0x92, 0xbb, 0xc7, 0xf6, 0xa7, 0xe1, 0x1e,
        0x22, 0x20, 0x0c, 0x97, 0x6f, 0xc9, 0x00, 0xdb, 0xc9, 0x8a, 0x7a, 0x38, 0x3a, 0x64, 0x1c, 0xb8, 0x25,
        0x4a, 0x2e, 0x56, 0xd4, 0xe2, 0x95, 0xa8, 0x47, 0x94, 0x3b, 0x4e, 0x38, 0x97, 0xc4, 0xa7, 0x73, 0xe9,
        0x30, 0x27, 0x7b, 0x4d, 0x9f, 0xbe, 0xde, 0x8a, 0x05, 0x26, 0x86, 0xbf, 0xac, 0xfa};
    struct Case {
        const uint8_t* root;
        uint64_t fabric_id;
        uint64_t compressed;
    } cases[] = {
        {example_root, 0x2906C908D115D362, 0x87E1B004E235A130},
        {v::kRootPublicKey, v::kFabricId, v::kCompressedFabricId},
    };
    for (const Case& c : cases) {
        uint64_t compressed = 0;
        uint8_t raw[chip::Crypto::kP256_PublicKey_Length];
        memcpy(raw, c.root, sizeof(raw));
        EXPECT_EQ(chip::Crypto::GenerateCompressedFabricId(chip::Crypto::P256PublicKey(raw), c.fabric_id,
                                                           compressed),
                  CHIP_NO_ERROR);
        EXPECT_EQ(compressed, c.compressed);
    }

    uint8_t ipk[32];
    chip::MutableByteSpan ipk_span(ipk);
    ASSERT_EQ(chip::DeriveGroupOperationalKey(ByteSpan(v::kEpochKey), v::kCompressedFabricId, ipk_span),
              CHIP_NO_ERROR);
    EXPECT_TRUE(ipk_span.data_equal(ByteSpan(v::kIpk)));
    uint8_t destination[32];
    chip::MutableByteSpan destination_span(destination);
    ASSERT_EQ(chip::GenerateCaseDestinationId(ipk_span, ByteSpan(v::kInitiatorRandom),
                                              public_key(v::kRootPublicKey), v::kFabricId, v::kLocalNodeId,
                                              destination_span),
              CHIP_NO_ERROR);
    EXPECT_TRUE(destination_span.data_equal(ByteSpan(v::kDestinationId)));
    chip::MutableByteSpan short_span(destination, 31);
    EXPECT_EQ(chip::GenerateCaseDestinationId(ipk_span, ByteSpan(v::kInitiatorRandom),
                                              public_key(v::kRootPublicKey), v::kFabricId, v::kLocalNodeId,
                                              short_span),
              CHIP_ERROR_BUFFER_TOO_SMALL);
}

TEST_F(CaseResponder, HandshakeMatchesTheVectorsAndItsSessionCarriesAMessageBothWays) {
    RecordingDelegate initiator;
    send_sigma1(initiator, ByteSpan(v::kSigma1));
    expect_sigma2(initiator, bytes(v::kSigma2));
    EXPECT_TRUE(server.GetSession().IsBusy());

    send_sigma3(initiator, ByteSpan(v::kSigma3));
    ASSERT_EQ(initiator.received.size(), 2u);
    ASSERT_EQ(initiator.received[1].type, kStatusReport);
    const StatusReport report = parse_status(initiator.received[1].payload);
    EXPECT_EQ(report.general, 0u);
    EXPECT_EQ(report.protocol, 0u);
    EXPECT_EQ(report.code, 0u);
    EXPECT_FALSE(server.GetSession().IsBusy());

    chip::SecureSession* session = responder_session();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetSecureSessionType(), chip::SecureSession::Type::kCASE);
    EXPECT_FALSE(session->IsInitiator());
    EXPECT_EQ(session->GetPeerSessionId(), v::kInitiatorSessionId);
    EXPECT_EQ(session->GetLocalNodeId(), v::kLocalNodeId);
    EXPECT_EQ(session->GetPeerNodeId(), v::kPeerNodeId);
    EXPECT_EQ(session->GetFabricIndex(), v::kFabricIndex);
    // The initiator's parameters, its unknown tag stepped over.
    EXPECT_EQ(session->GetRemoteMRPConfig().idleRetransTimeout.count(), 5000u);
    EXPECT_EQ(session->GetRemoteMRPConfig().activeThresholdTime.count(), 4000u);
    EXPECT_EQ(fabrics.signatures, 1);
    EXPECT_EQ(fabrics.unexpected_signing, 0);

    // The initiator's side of the session from the vectors' keys: a request and its answer.
    RecordingDelegate requester, handler;
    handler.reply = true;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        EXPECT_EQ(b.exchanges.RegisterUnsolicitedMessageHandlerForProtocol(chip::Protocols::kInteractionModel,
                                                                           &handler),
                  CHIP_NO_ERROR);
        chip::SecureSessionParams params;
        params.type = chip::SecureSession::Type::kCASE;
        params.isInitiator = true;
        params.localSessionId = v::kInitiatorSessionId;
        params.peerSessionId = v::kResponderSessionId;
        params.localNodeId = v::kPeerNodeId;
        params.peerNodeId = v::kLocalNodeId;
        params.fabricIndex = v::kFabricIndex;
        params.peerAddress = b.transport.address;
        params.i2rKey = &v::kI2RKey;
        params.r2iKey = &v::kR2IKey;
        chip::SecureSession* ours = a.sessions.CreateSecureSession(params);
        ASSERT_NE(ours, nullptr);
        ExchangeContext* ec = a.exchanges.NewContext(*ours, &requester);
        ASSERT_NE(ec, nullptr);
        const uint8_t body[] = {0x15, 0x18};
        EXPECT_EQ(ec->SendMessage(chip::Protocols::kInteractionModel, 0x02, ByteSpan(body),
                                  SendMessageFlags::kExpectResponse),
                  CHIP_NO_ERROR);
    }));
    vexa_sim::run_for(1000);
    ASSERT_EQ(handler.received.size(), 1u);
    EXPECT_EQ(handler.received[0].payload, Bytes({0x15, 0x18}));
    EXPECT_EQ(handler.reply_result, CHIP_NO_ERROR);
    ASSERT_EQ(requester.received.size(), 1u);
    EXPECT_EQ(requester.received[0].payload, Bytes({'o', 'k'}));
    EXPECT_EQ(b.sessions.DropCount(chip::MessageDropReason::kDecryptionFailed), 0u);
}

TEST_F(CaseResponder, RefusalsAnswerWithTheirStatusAndLeaveNoSession) {
    const Bytes truncated(v::kSigma1, v::kSigma1 + sizeof(v::kSigma1) - 3);
    struct Case {
        const char* name;
        ByteSpan sigma1;
        ByteSpan sigma3;  // empty: refused at Sigma1
        uint16_t code;
    } cases[] = {
        {"unknown destination id", ByteSpan(v::kSigma1UnknownDestination), ByteSpan(), kNoSharedTrustRoots},
        {"truncated Sigma1", ByteSpan(truncated.data(), truncated.size()), ByteSpan(), kInvalidParameter},
        {"peer NOC of another root", ByteSpan(v::kSigma1), ByteSpan(v::kSigma3ForeignNoc), kInvalidParameter},
        {"signature by another key", ByteSpan(v::kSigma1), ByteSpan(v::kSigma3BadSignature),
         kInvalidParameter},
        {"Sigma3 cut short", ByteSpan(v::kSigma1), ByteSpan(v::kSigma3, sizeof(v::kSigma3) - 4),
         kInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDelegate initiator;
        send_sigma1(initiator, c.sigma1);
        if (!c.sigma3.empty()) {
            ASSERT_EQ(initiator.received.size(), 1u);
            ASSERT_EQ(initiator.received[0].type, kSigma2);
            send_sigma3(initiator, c.sigma3);
        }
        ASSERT_FALSE(initiator.received.empty());
        ASSERT_EQ(initiator.received.back().type, kStatusReport);
        const StatusReport report = parse_status(initiator.received.back().payload);
        EXPECT_EQ(report.general, kFailure);
        EXPECT_EQ(report.protocol, 0u);
        EXPECT_EQ(report.code, c.code);
        EXPECT_EQ(responder_session(), nullptr);
        EXPECT_FALSE(server.GetSession().IsBusy());
        ASSERT_TRUE(matter_test::with_stack_lock([&] {
            if (initiator.last != nullptr) initiator.last->Abort();
        }));
    }
}

TEST_F(CaseResponder, ResumptionRequestIsAnsweredWithAFullSigma2) {
    RecordingDelegate initiator;
    send_sigma1(initiator, ByteSpan(v::kSigma1Resume));
    expect_sigma2(initiator, bytes(v::kSigma2Resume));
}

TEST_F(CaseResponder, Sigma1WhileAHandshakeRunsIsAnsweredBusyUntilTheTimeoutFreesTheSlot) {
    RecordingDelegate first, second, third;
    send_sigma1(first, ByteSpan(v::kSigma1));
    expect_sigma2(first, bytes(v::kSigma2));

    send_sigma1(second, ByteSpan(v::kSigma1));
    ASSERT_EQ(second.received.size(), 1u);
    ASSERT_EQ(second.received[0].type, kStatusReport);
    const StatusReport busy = parse_status(second.received[0].payload);
    EXPECT_EQ(busy.general, 8u);
    EXPECT_EQ(busy.code, 4u);
    EXPECT_EQ(busy.data, Bytes({0x88, 0x13}));  // 5000 ms
    EXPECT_TRUE(server.GetSession().IsBusy());

    vexa_sim::run_for(chip::CASESession::kSigma3Timeout.count());
    EXPECT_FALSE(server.GetSession().IsBusy());
    send_sigma1(third, ByteSpan(v::kSigma1));
    expect_sigma2(third, bytes(v::kSigma2));
}

}  // namespace
