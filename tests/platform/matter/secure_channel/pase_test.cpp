// PASE between a commissioner the test plays by hand on node a's exchange layer and the device's
// responder on node b: the responder's messages against pase_vectors.h wherever its own randoms do not
// enter them, the session that results carrying one message each way, a wrong passcode, a second
// initiator while one runs, a silent initiator, malformed and unexpected messages, and Clear.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "matter/CHIPCryptoPAL.h"
#include "matter/secure_channel/PASESession.h"
#include "matter_test_support.h"
#include "pase_test_support.h"
#include "pase_vectors.h"
#include "transport_test_support.h"
#include "vexa_chip_costs.h"
#include "vexa_sim.h"

namespace {

using chip::ByteSpan;
using chip::Messaging::ExchangeContext;
using chip::Messaging::SendMessageFlags;
using chip::Protocols::SecureChannel::MsgType;
using matter_test::with_stack_lock;
using transport_test::Node;
using transport_test::RecordingDelegate;
using namespace pase_vectors;
using Bytes = std::vector<uint8_t>;

const Bytes kSuccess = {0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kInvalidParam = {1, 0, 0, 0, 0, 0, 2, 0};
// Busy, with a wait of 5000 ms.
const Bytes kBusy = {8, 0, 0, 0, 0, 0, 4, 0, 0x88, 0x13};

Bytes of(const uint8_t* data, size_t size) {
    return Bytes(data, data + size);
}
template <size_t N>
Bytes of(const uint8_t (&data)[N]) {
    return of(data, N);
}
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Offsets in the request and response vectors.
constexpr size_t kResponderRandomAt = 39;
constexpr size_t kResponderSessionIdAt = 71;

class DeviceDelegate : public chip::SessionEstablishmentDelegate {
public:
    int started = 0;
    int errors = 0;
    CHIP_ERROR last_error;
    int established = 0;
    const chip::SecureSession* session = nullptr;

    void OnSessionEstablishmentStarted() override { ++started; }
    void OnSessionEstablishmentError(CHIP_ERROR error) override {
        ++errors;
        last_error = error;
    }
    void OnSessionEstablished(const chip::SecureSession& established_session) override {
        ++established;
        session = &established_session;
    }
};

struct Message {
    uint8_t type = 0;
    Bytes payload;
    uint64_t at_ms = 0;
};

// What the commissioner saw of one attempt.
struct Attempt {
    ExchangeContext* ec = nullptr;
    Bytes request;
    Bytes response;
    Bytes pake1;
    Bytes pake2;
    Bytes status;
    uint64_t pake1_sent_ms = 0;
    uint64_t pake2_at_ms = 0;
    uint16_t responder_session_id = 0;
    bool cB_matches = false;
    uint8_t keys[48] = {};
};

class Pase : public ::testing::Test {
protected:
    static Node a, b;
    static chip::PASESession pase;
    DeviceDelegate device;
    RecordingDelegate commissioner;

    void SetUp() override {
        transport_test::start(a, b);
        commissioner.hold = true;
        EXPECT_EQ(wait_for_pairing(ByteSpan(kVerifier), kIterations, ByteSpan(kSalt)), CHIP_NO_ERROR);
    }

    CHIP_ERROR wait_for_pairing(ByteSpan verifier, uint32_t iterations, ByteSpan salt) {
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        EXPECT_TRUE(with_stack_lock([&] {
            err = pase.WaitForPairing(b.sessions, b.exchanges, verifier, iterations, salt, &device);
        }));
        return err;
    }

    // A new exchange; from a new initiator unless given the session of an earlier one.
    ExchangeContext* open(chip::UnauthenticatedSession** session = nullptr) {
        ExchangeContext* ec = nullptr;
        EXPECT_TRUE(with_stack_lock([&] {
            chip::UnauthenticatedSession* link = session != nullptr ? *session : nullptr;
            if (link == nullptr) link = a.sessions.CreateUnauthenticatedSession(b.transport.address);
            if (session != nullptr) *session = link;
            if (link != nullptr) ec = a.exchanges.NewContext(*link, &commissioner);
        }));
        EXPECT_NE(ec, nullptr);
        return ec;
    }

    void close(ExchangeContext* ec) {
        EXPECT_TRUE(with_stack_lock([&] { ec->Close(); }));
    }

    // Sends on ec and returns the answer (type 0 when none came within 5 s, more than any answer's crypto
    // takes on the chip).
    Message send(ExchangeContext* ec, MsgType type, const Bytes& payload) {
        const size_t before = commissioner.received.size();
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        EXPECT_TRUE(with_stack_lock([&] {
            err = ec->SendMessage(type, ByteSpan(payload.data(), payload.size()),
                                  SendMessageFlags::kExpectResponse);
        }));
        EXPECT_EQ(err, CHIP_NO_ERROR);
        Message answer;
        if (vexa_sim::run_until([&] { return commissioner.received.size() > before; }, 5000)) {
            answer.type = commissioner.received[before].type;
            answer.payload = commissioner.received[before].payload;
            answer.at_ms = commissioner.received[before].at_ms;
        }
        return answer;
    }

    // PBKDFParamRequest and the answer.
    Attempt begin(const Bytes& request = of(kPBKDFParamRequest)) {
        Attempt attempt;
        attempt.ec = open();
        attempt.request = request;
        const Message answer = send(attempt.ec, MsgType::PBKDFParamRequest, request);
        if (answer.type == uint8_t(MsgType::PBKDFParamResponse)) {
            attempt.response = answer.payload;
        } else {
            attempt.status = answer.payload;
        }
        if (attempt.response.size() > kResponderSessionIdAt + 3) {
            const uint8_t* id = attempt.response.data() + kResponderSessionIdAt + 2;
            attempt.responder_session_id =
                attempt.response[kResponderSessionIdAt] == 0x24 ? id[0] : uint16_t(id[0] | (id[1] << 8));
        }
        return attempt;
    }

    // Pake1, Pake2, Pake3 and the status report, with the w0 and w1 of the commissioner's passcode. The
    // commissioner carries on past a wrong cB, as an attacker would.
    void finish(Attempt& attempt, const uint8_t* w0 = kW0, const uint8_t* w1 = kW1) {
        uint8_t X[chip::Crypto::kP256_Point_Length];
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        ASSERT_TRUE(with_stack_lock([&] {
            pase_test::Prover prover;
            err = prover.Start(w0, w1, kx, X);
        }));
        ASSERT_EQ(err, CHIP_NO_ERROR);
        attempt.pake1 = cat(cat({0x15, 0x30, 0x01, 0x41}, of(X)), {0x18});
        attempt.pake1_sent_ms = matter_test::now_ms();
        Message answer = send(attempt.ec, MsgType::PASE_Pake1, attempt.pake1);
        attempt.pake2_at_ms = answer.at_ms;
        if (answer.type != uint8_t(MsgType::PASE_Pake2)) {
            attempt.status = answer.payload;
            return;
        }
        attempt.pake2 = answer.payload;
        ASSERT_EQ(attempt.pake2.size(), 105u);
        const ByteSpan Y(attempt.pake2.data() + 4, 65);
        const Bytes cB(attempt.pake2.begin() + 72, attempt.pake2.begin() + 104);

        const Bytes label = {'C', 'H', 'I', 'P', ' ', 'P', 'A', 'K', 'E', ' ', 'V', '1', ' ',
                             'C', 'o', 'm', 'm', 'i', 's', 's', 'i', 'o', 'n', 'i', 'n', 'g'};
        const Bytes hashed = cat(cat(label, attempt.request), attempt.response);
        uint8_t context[32];
        chip::Crypto::Spake2pConfirmation confirmation;
        ASSERT_TRUE(with_stack_lock([&] {
            err = chip::Crypto::Hash_SHA256(hashed.data(), hashed.size(), context);
            pase_test::Prover prover;
            if (err.IsSuccess()) err = prover.Start(w0, w1, kx, X);
            if (err.IsSuccess()) err = prover.Finish(ByteSpan(context), Y, confirmation);
            if (err.IsSuccess()) err = pase_test::session_keys(confirmation.Ke, attempt.keys);
        }));
        ASSERT_EQ(err, CHIP_NO_ERROR);
        attempt.cB_matches = cB == of(confirmation.cB);

        answer = send(attempt.ec, MsgType::PASE_Pake3,
                      cat(cat({0x15, 0x30, 0x01, 0x20}, of(confirmation.cA)), {0x18}));
        EXPECT_EQ(answer.type, uint8_t(MsgType::StatusReport));
        attempt.status = answer.payload;
    }

    Attempt pair(const uint8_t* w0 = kW0, const uint8_t* w1 = kW1) {
        Attempt attempt = begin();
        EXPECT_FALSE(attempt.response.empty());
        if (!attempt.response.empty()) finish(attempt, w0, w1);
        close(attempt.ec);
        return attempt;
    }

    // The device's exchanges once its reports are acknowledged.
    size_t device_exchanges() {
        vexa_sim::run_for(1000);
        size_t count = 0;
        EXPECT_TRUE(with_stack_lock([&] { count = b.exchanges.ActiveExchangeCount(); }));
        return count;
    }
};
Node Pase::a;
Node Pase::b;
chip::PASESession Pase::pase;

// The response vector with the device's own random and session id in place of the generator's.
Bytes expected_response(const Bytes& actual, uint16_t session_id) {
    Bytes expected(kPBKDFParamResponse, kPBKDFParamResponse + kResponderRandomAt);
    expected.insert(expected.end(), actual.begin() + kResponderRandomAt,
                    actual.begin() + kResponderSessionIdAt);
    if (session_id <= 0xFF) {
        expected.insert(expected.end(), {0x24, 0x03, uint8_t(session_id)});
    } else {
        expected.insert(expected.end(), {0x25, 0x03, uint8_t(session_id), uint8_t(session_id >> 8)});
    }
    expected.insert(expected.end(), kPBKDFParamResponse + kResponderSessionIdAt + 4,
                    std::end(kPBKDFParamResponse));
    return expected;
}

TEST_F(Pase, FullPairingGivesASessionThatCarriesOneMessageEachWay) {
    const Attempt attempt = pair();
    ASSERT_FALSE(attempt.response.empty());
    EXPECT_EQ(attempt.response, expected_response(attempt.response, attempt.responder_session_id));
    EXPECT_NE(attempt.responder_session_id, 0);
    EXPECT_EQ(attempt.pake1, of(kPake1));
    EXPECT_TRUE(attempt.cB_matches);
    EXPECT_EQ(attempt.status, kSuccess);
    EXPECT_EQ(device.started, 1);
    EXPECT_EQ(device.errors, 0);
    ASSERT_EQ(device.established, 1);
    ASSERT_NE(device.session, nullptr);

    RecordingDelegate device_app;
    device_app.reply = true;
    RecordingDelegate commissioner_app;
    bool as_announced = false;
    ASSERT_TRUE(with_stack_lock([&] {
        const chip::SecureSession& session = *device.session;
        const auto& mrp = session.GetRemoteMRPConfig();
        as_announced =
            session.GetSecureSessionType() == chip::SecureSession::Type::kPASE && !session.IsInitiator() &&
            session.GetLocalSessionId() == attempt.responder_session_id &&
            session.GetPeerSessionId() == kInitiatorSessionId && session.GetPeerNodeId() == 0 &&
            session.GetPeerAddress() == a.transport.address && mrp.idleRetransTimeout.count() == 5000 &&
            mrp.activeRetransTimeout.count() == 250 && mrp.activeThresholdTime.count() == 2000 &&
            session.GetAttestationChallenge().data_equal(ByteSpan(attempt.keys + 32, 16));

        // The commissioner's end of the session, with the keys it derived itself.
        chip::SecureSessionParams params;
        params.type = chip::SecureSession::Type::kPASE;
        params.isInitiator = true;
        params.localSessionId = kInitiatorSessionId;
        params.peerSessionId = attempt.responder_session_id;
        params.peerAddress = b.transport.address;
        params.i2rKey = reinterpret_cast<const chip::CryptoContext::Key*>(attempt.keys);
        params.r2iKey = reinterpret_cast<const chip::CryptoContext::Key*>(attempt.keys + 16);
        chip::SecureSession* own = a.sessions.CreateSecureSession(params);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(b.exchanges.RegisterUnsolicitedMessageHandlerForProtocol(chip::Protocols::kInteractionModel,
                                                                           &device_app),
                  CHIP_NO_ERROR);
        ExchangeContext* ec = a.exchanges.NewContext(*own, &commissioner_app);
        ASSERT_NE(ec, nullptr);
        const uint8_t body[] = {'h', 'i'};
        EXPECT_EQ(ec->SendMessage(chip::Protocols::kInteractionModel, 0x01, ByteSpan(body),
                                  SendMessageFlags::kExpectResponse),
                  CHIP_NO_ERROR);
    }));
    EXPECT_TRUE(as_announced);
    ASSERT_TRUE(vexa_sim::run_until([&] { return !commissioner_app.received.empty(); }, 2000));
    ASSERT_EQ(device_app.received.size(), 1u);
    EXPECT_EQ(device_app.received[0].payload, Bytes({'h', 'i'}));
    EXPECT_EQ(commissioner_app.received[0].type, 0x99);
    EXPECT_EQ(commissioner_app.received[0].payload, Bytes({'o', 'k'}));
    EXPECT_TRUE(pase.IsWaitingForPairing());
    EXPECT_FALSE(pase.IsPairing());
}

// The responder's SPAKE2+ holds the core for what its work costs on the chip: Pake2 follows Pake1 after
// two double multiplications, two multiplications and the confirmation keys' HKDF, plus what the more
// urgent tasks (the stack's transport and timers) take meanwhile.
class PaseOnTheChip : public Pase {
protected:
    void SetUp() override {
        vexa_chip::set_timing(vexa_chip::Timing::Chip);
        Pase::SetUp();
    }
};

TEST_F(PaseOnTheChip, Pake2FollowsPake1AfterTheRespondersCryptoTimeOnTheChip) {
    const vexa_chip::Costs& costs = vexa_chip::costs();
    const uint64_t instructions = 2ull * costs.sw_spake2p_point_add_mul_instructions +
                                  2ull * costs.sw_spake2p_point_mul_instructions + costs.sw_hkdf_instructions;
    const uint64_t expected_ms = vexa_chip::instructions_to_cycles(instructions) / VEXA_SIM_CYCLES_PER_TICK;
    ASSERT_GT(expected_ms, 100u);
    const Attempt attempt = pair();
    EXPECT_EQ(attempt.status, kSuccess);
    const uint64_t took = attempt.pake2_at_ms - attempt.pake1_sent_ms;
    EXPECT_GE(took, expected_ms);
    EXPECT_LE(took, expected_ms * 5 / 4);
}

TEST_F(Pase, InitiatorThatHasTheParametersIsNotSentThem) {
    Bytes request = of(kPBKDFParamRequest);
    request[43] = 0x29;  // hasPBKDFParameters true
    Attempt attempt = begin(request);
    ASSERT_FALSE(attempt.response.empty());
    const Bytes salt = of(kSalt);
    EXPECT_EQ(std::search(attempt.response.begin(), attempt.response.end(), salt.begin(), salt.end()),
              attempt.response.end());
    finish(attempt);
    EXPECT_TRUE(attempt.cB_matches);
    EXPECT_EQ(attempt.status, kSuccess);
    EXPECT_EQ(device.established, 1);
}

TEST_F(Pase, WrongPasscodeFailsCleanlyIsCountedAndTheNextAttemptSucceeds) {
    uint8_t w0[32];
    uint8_t w1[32];
    memcpy(w0, kW0, sizeof(w0));
    memcpy(w1, kW1, sizeof(w1));
    w0[31] ^= 1;
    w1[31] ^= 1;
    const Attempt wrong = pair(w0, w1);
    EXPECT_FALSE(wrong.cB_matches);
    EXPECT_EQ(wrong.status, kInvalidParam);
    EXPECT_EQ(device.errors, 1);
    EXPECT_EQ(device.last_error, CHIP_ERROR_KEY_CONFIRMATION_FAILED);
    EXPECT_EQ(device.established, 0);
    EXPECT_EQ(pase.FailedAttemptCount(), 1u);
    EXPECT_EQ(device_exchanges(), 0u);
    bool session_left = true;
    ASSERT_TRUE(with_stack_lock([&] {
        session_left = b.sessions.FindSecureSessionByLocalId(wrong.responder_session_id) != nullptr;
    }));
    EXPECT_FALSE(session_left);

    const Attempt right = pair();
    EXPECT_EQ(right.status, kSuccess);
    EXPECT_EQ(device.established, 1);
    EXPECT_EQ(pase.FailedAttemptCount(), 1u);
}

TEST_F(Pase, SecondInitiatorIsToldBusyAndTheRunningAttemptGoesOn) {
    Attempt first = begin();
    ASSERT_FALSE(first.response.empty());
    const Attempt second = begin();
    EXPECT_TRUE(second.response.empty());
    EXPECT_EQ(second.status, kBusy);
    close(second.ec);
    EXPECT_EQ(device.started, 1);
    EXPECT_EQ(device.errors, 0);

    finish(first);
    EXPECT_EQ(first.status, kSuccess);
    EXPECT_EQ(device.established, 1);
}

TEST_F(Pase, SilentInitiatorTimesOutAndFreesTheResponder) {
    const Attempt silent = begin();
    ASSERT_FALSE(silent.response.empty());
    close(silent.ec);
    vexa_sim::run_for(chip::PASESession::kStepTimeout.count() - 1000);
    EXPECT_TRUE(pase.IsPairing());
    vexa_sim::run_for(2000);
    EXPECT_FALSE(pase.IsPairing());
    EXPECT_EQ(device.errors, 1);
    EXPECT_EQ(device.last_error, CHIP_ERROR_TIMEOUT);
    EXPECT_EQ(pase.FailedAttemptCount(), 0u);
    EXPECT_EQ(device_exchanges(), 0u);

    EXPECT_EQ(pair().status, kSuccess);
    EXPECT_EQ(device.established, 1);
}

TEST_F(Pase, MalformedRequestsAreAnsweredWithInvalidParamAndStartNothing) {
    const Bytes good = of(kPBKDFParamRequest);
    auto without = [&](size_t at, size_t count) {
        Bytes request = good;
        request.erase(request.begin() + at, request.begin() + at + count);
        return request;
    };
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes request = good;
        std::copy(bytes.begin(), bytes.end(), request.begin() + at);
        return request;
    };
    struct Case {
        const char* what;
        Bytes request;
    };
    Bytes short_random = without(4, 1);
    short_random[3] = 31;
    const Case cases[] = {
        {"not TLV", {0xFF, 0xFF, 0xFF}},
        {"empty", {}},
        {"an array, not a structure", with(0, {0x16})},
        {"the structure cut short", without(good.size() - 1, 1)},
        {"a 31-byte random", short_random},
        {"session id 0", cat(cat(Bytes(good.begin(), good.begin() + 36), {0x24, 0x02, 0x00}),
                             Bytes(good.begin() + 40, good.end()))},
        {"passcode id 1", with(42, {0x01})},
        {"no hasPBKDFParameters", without(43, 2)},
        {"the idle interval a string", with(47, {0x2C, 0x01, 0x01, 'x'})},
    };
    chip::UnauthenticatedSession* link = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExchangeContext* ec = open(&link);
        const Message answer = send(ec, MsgType::PBKDFParamRequest, c.request);
        EXPECT_EQ(answer.type, uint8_t(MsgType::StatusReport));
        EXPECT_EQ(answer.payload, kInvalidParam);
        close(ec);
        EXPECT_TRUE(pase.IsWaitingForPairing());
        EXPECT_FALSE(pase.IsPairing());
    }
    EXPECT_EQ(device.started, 0);
    EXPECT_EQ(device.errors, 0);
    EXPECT_EQ(device_exchanges(), 0u);
    EXPECT_EQ(pair().status, kSuccess);
}

TEST_F(Pase, MalformedOrUnexpectedMessagesEndTheAttempt) {
    Bytes off_curve = of(kPake1);
    off_curve[68] ^= 1;
    Bytes short_share = of(kPake1);
    short_share[3] = 64;
    short_share.erase(short_share.begin() + 4);
    struct Case {
        const char* what;
        MsgType type;
        Bytes payload;
        CHIP_ERROR error;
    };
    const Case cases[] = {
        {"a share off the curve", MsgType::PASE_Pake1, off_curve, CHIP_ERROR_INVALID_PASE_PARAMETER},
        {"a 64-byte share", MsgType::PASE_Pake1, short_share, CHIP_ERROR_INVALID_PASE_PARAMETER},
        {"Pake1 as a string",
         MsgType::PASE_Pake1,
         {0x15, 0x2C, 0x01, 0x01, 'x', 0x18},
         CHIP_ERROR_INVALID_PASE_PARAMETER},
        {"Pake3 before Pake1", MsgType::PASE_Pake3, of(kPake3), CHIP_ERROR_INVALID_MESSAGE_TYPE},
        {"the request again", MsgType::PBKDFParamRequest, of(kPBKDFParamRequest),
         CHIP_ERROR_INVALID_MESSAGE_TYPE},
    };
    int errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Attempt attempt = begin();
        ASSERT_FALSE(attempt.response.empty());
        const Message answer = send(attempt.ec, c.type, c.payload);
        EXPECT_EQ(answer.type, uint8_t(MsgType::StatusReport));
        EXPECT_EQ(answer.payload, kInvalidParam);
        close(attempt.ec);
        EXPECT_EQ(device.errors, ++errors);
        EXPECT_EQ(device.last_error, c.error);
        EXPECT_FALSE(pase.IsPairing());
    }
    EXPECT_EQ(pase.FailedAttemptCount(), 0u);
    EXPECT_EQ(device_exchanges(), 0u);
}

TEST_F(Pase, InitiatorsReportOfFailureEndsTheAttemptWithoutAnAnswer) {
    const Attempt attempt = begin();
    ASSERT_FALSE(attempt.response.empty());
    const Message answer = send(attempt.ec, MsgType::StatusReport, kInvalidParam);
    EXPECT_EQ(answer.type, 0);
    close(attempt.ec);
    EXPECT_EQ(device.errors, 1);
    EXPECT_EQ(device.last_error, CHIP_ERROR_INVALID_PASE_PARAMETER);
    EXPECT_FALSE(pase.IsPairing());
    EXPECT_EQ(device_exchanges(), 0u);
}

TEST_F(Pase, ParametersAreCheckedAndClearStopsWaiting) {
    Bytes off_curve = of(kVerifier);
    off_curve[96] ^= 1;
    struct Case {
        const char* what;
        Bytes verifier;
        uint32_t iterations;
        size_t salt_length;
    };
    const Case cases[] = {
        {"a 96-byte verifier", Bytes(kVerifier, kVerifier + 96), kIterations, 16},
        {"L off the curve", off_curve, kIterations, 16},
        {"999 iterations", of(kVerifier), 999, 16},
        {"100001 iterations", of(kVerifier), 100001, 16},
        {"a 15-byte salt", of(kVerifier), kIterations, 15},
        {"a 33-byte salt", of(kVerifier), kIterations, 33},
    };
    const uint8_t salt[33] = {};
    ASSERT_TRUE(with_stack_lock([] { pase.Clear(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wait_for_pairing(ByteSpan(c.verifier.data(), c.verifier.size()), c.iterations,
                                   ByteSpan(salt, c.salt_length)),
                  CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_FALSE(pase.IsWaitingForPairing());
    }
    ASSERT_EQ(wait_for_pairing(ByteSpan(kVerifier), kIterations, ByteSpan(kSalt)), CHIP_NO_ERROR);
    EXPECT_EQ(wait_for_pairing(ByteSpan(kVerifier), kIterations, ByteSpan(kSalt)),
              CHIP_ERROR_INCORRECT_STATE);

    // Clear in the middle of an attempt: the peer and the delegate hear nothing, no request is taken.
    const Attempt abandoned = begin();
    ASSERT_FALSE(abandoned.response.empty());
    ASSERT_TRUE(with_stack_lock([] { pase.Clear(); }));
    EXPECT_FALSE(pase.IsWaitingForPairing());
    EXPECT_EQ(device.errors, 0);
    EXPECT_EQ(device_exchanges(), 0u);
    const Attempt refused = begin();
    EXPECT_TRUE(refused.response.empty());
    EXPECT_TRUE(refused.status.empty());

    ASSERT_EQ(wait_for_pairing(ByteSpan(kVerifier), kIterations, ByteSpan(kSalt)), CHIP_NO_ERROR);
    EXPECT_EQ(pair().status, kSuccess);
}

}  // namespace
