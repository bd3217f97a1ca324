// SPAKE2+ as the verifier against a session computed once by pase_vectors.py (its own P-256 arithmetic
// and key schedule), the status report's wire form, and the session parameters a peer announces.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "matter/CHIPCryptoPAL.h"
#include "matter/TLV.h"
#include "matter/secure_channel/SessionParameters.h"
#include "matter/secure_channel/Spake2pVerifier.h"
#include "matter/secure_channel/StatusReport.h"
#include "matter_test_support.h"
#include "pase_test_support.h"
#include "pase_vectors.h"
#include "vexa_sim.h"

namespace {

using chip::ByteSpan;
using chip::MutableByteSpan;
using namespace chip::Crypto;
using namespace pase_vectors;
using chip::Protocols::SecureChannel::GeneralStatusCode;
using chip::Protocols::SecureChannel::StatusReport;

std::vector<uint8_t> of(const uint8_t* data, size_t size) {
    return std::vector<uint8_t>(data, data + size);
}
template <size_t N>
std::vector<uint8_t> of(const uint8_t (&data)[N]) {
    return of(data, N);
}

class Spake2p : public ::testing::Test {
protected:
    void SetUp() override { matter_test::boot(); }
    // Crypto runs as firmware: its memory is the firmware heap.
    static void run(const std::function<void()>& body) { ASSERT_TRUE(vexa_sim::run_task(body, 60000)); }
};

TEST_F(Spake2p, VerifierGivesTheIndependentNumbersAndChecksTheProversConfirmation) {
    uint8_t Y[kP256_Point_Length];
    uint8_t cB[kSpake2p_Confirmation_Length];
    uint8_t Ke[kSpake2p_Ke_Length];
    CHIP_ERROR begin, round_two, right, wrong, keys;
    run([&] {
        Spake2pVerifier verifier;
        begin = verifier.Begin(ByteSpan(kVerifier, 32), ByteSpan(kVerifier + 32, 65));
        round_two = verifier.ComputeRoundTwo(ByteSpan(kContext), ByteSpan(kX), Y, cB, ByteSpan(ky));
        uint8_t other[sizeof(kcA)];
        memcpy(other, kcA, sizeof(other));
        other[31] ^= 1;
        wrong = verifier.KeyConfirm(ByteSpan(other));
        right = verifier.KeyConfirm(ByteSpan(kcA));
        keys = verifier.GetKeys(Ke);
    });
    EXPECT_EQ(begin, CHIP_NO_ERROR);
    ASSERT_EQ(round_two, CHIP_NO_ERROR);
    EXPECT_EQ(of(Y), of(kY));
    EXPECT_EQ(of(cB), of(kcB));
    EXPECT_EQ(wrong, CHIP_ERROR_KEY_CONFIRMATION_FAILED);
    EXPECT_EQ(right, CHIP_NO_ERROR);
    EXPECT_EQ(keys, CHIP_NO_ERROR);
    EXPECT_EQ(of(Ke), of(kKe));
}

TEST_F(Spake2p, TestProverAndSessionKeysMatchTheIndependentNumbers) {
    // The commissioner the PASE tests play: its share, its view of the key schedule and its keys.
    uint8_t X[kP256_Point_Length];
    Spake2pConfirmation confirmation;
    uint8_t keys[48];
    CHIP_ERROR start, finish, derive;
    run([&] {
        pase_test::Prover prover;
        start = prover.Start(kW0, kW1, kx, X);
        finish = prover.Finish(ByteSpan(kContext), ByteSpan(kY), confirmation);
        derive = pase_test::session_keys(confirmation.Ke, keys);
    });
    ASSERT_EQ(start, CHIP_NO_ERROR);
    EXPECT_EQ(of(X), of(kX));
    ASSERT_EQ(finish, CHIP_NO_ERROR);
    EXPECT_EQ(of(confirmation.cA), of(kcA));
    EXPECT_EQ(of(confirmation.cB), of(kcB));
    EXPECT_EQ(of(confirmation.Ke), of(kKe));
    ASSERT_EQ(derive, CHIP_NO_ERROR);
    EXPECT_EQ(of(keys, 16), of(kI2RKey));
    EXPECT_EQ(of(keys + 16, 16), of(kR2IKey));
    EXPECT_EQ(of(keys + 32, 16), of(kAttestationChallenge));
}

TEST_F(Spake2p, SharesOffTheCurveAndWrongLengthsAreRefused) {
    CHIP_ERROR off_curve, short_x, short_l, before_begin;
    run([&] {
        uint8_t Y[kP256_Point_Length];
        uint8_t cB[kSpake2p_Confirmation_Length];
        Spake2pVerifier verifier;
        before_begin = verifier.ComputeRoundTwo(ByteSpan(kContext), ByteSpan(kX), Y, cB);
        short_l = verifier.Begin(ByteSpan(kVerifier, 32), ByteSpan(kVerifier + 32, 64));
        (void)verifier.Begin(ByteSpan(kVerifier, 32), ByteSpan(kVerifier + 32, 65));
        uint8_t bad[sizeof(kX)];
        memcpy(bad, kX, sizeof(bad));
        bad[64] ^= 1;
        off_curve = verifier.ComputeRoundTwo(ByteSpan(kContext), ByteSpan(bad), Y, cB);
        short_x = verifier.ComputeRoundTwo(ByteSpan(kContext), ByteSpan(kX, 64), Y, cB);
    });
    EXPECT_EQ(before_begin, CHIP_ERROR_INCORRECT_STATE);
    EXPECT_EQ(short_l, CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(off_curve, CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(short_x, CHIP_ERROR_INVALID_ARGUMENT);
}

TEST(StatusReport, EncodesAndParsesTheWireForm) {
    const uint8_t wait[] = {0x88, 0x13};
    struct Case {
        StatusReport report;
        std::vector<uint8_t> wire;
    };
    const Case cases[] = {
        {StatusReport(GeneralStatusCode::kSuccess, chip::Protocols::kSecureChannel, 0),
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {StatusReport(GeneralStatusCode::kFailure, chip::Protocols::kSecureChannel, 2),
         {1, 0, 0, 0, 0, 0, 2, 0}},
        {StatusReport(GeneralStatusCode::kBusy, chip::Protocols::kSecureChannel, 4, ByteSpan(wait)),
         {8, 0, 0, 0, 0, 0, 4, 0, 0x88, 0x13}},
        // Vendor 0xFFF1's protocol 0x0102 goes as the 32-bit 0xFFF10102.
        {StatusReport(GeneralStatusCode::kMessageTooLarge, chip::Protocols::Id{0xFFF1, 0x0102}, 0xABCD),
         {17, 0, 0x02, 0x01, 0xF1, 0xFF, 0xCD, 0xAB}},
    };
    for (const Case& c : cases) {
        uint8_t buffer[16];
        MutableByteSpan out(buffer);
        ASSERT_EQ(c.report.Encode(out), CHIP_NO_ERROR);
        EXPECT_EQ(of(out.data(), out.size()), c.wire);

        StatusReport parsed;
        ASSERT_EQ(parsed.Parse(ByteSpan(c.wire.data(), c.wire.size())), CHIP_NO_ERROR);
        EXPECT_EQ(parsed.GetGeneralCode(), c.report.GetGeneralCode());
        EXPECT_TRUE(parsed.GetProtocolId() == c.report.GetProtocolId());
        EXPECT_EQ(parsed.GetProtocolCode(), c.report.GetProtocolCode());
        EXPECT_EQ(of(parsed.GetProtocolData().data(), parsed.GetProtocolData().size()),
                  of(c.report.GetProtocolData().data(), c.report.GetProtocolData().size()));
        uint16_t waitMs = 0;
        EXPECT_EQ(parsed.GetBusyWait(waitMs), c.report.GetGeneralCode() == GeneralStatusCode::kBusy);
        if (c.report.GetGeneralCode() == GeneralStatusCode::kBusy) {
            EXPECT_EQ(waitMs, 5000);
        }
    }

    StatusReport report;
    const uint8_t seven[7] = {};
    EXPECT_EQ(report.Parse(ByteSpan(seven)), CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t small[9];
    MutableByteSpan out(small);
    EXPECT_EQ(cases[2].report.Encode(out), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out.size(), sizeof(small));
}

// A session-parameter structure with the members given as TLV bytes, inside an anonymous structure.
CHIP_ERROR decode(std::vector<uint8_t> members, chip::ReliableMessageProtocolConfig& config) {
    std::vector<uint8_t> tlv = {0x15};
    tlv.insert(tlv.end(), members.begin(), members.end());
    tlv.push_back(0x18);
    chip::TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    CHIP_ERROR err = reader.Next();
    if (!err.IsSuccess()) return err;
    err = chip::DecodeSessionParameters(reader, config);
    // The reader stands after the structure.
    if (err.IsSuccess()) {
        EXPECT_EQ(reader.Next(), CHIP_ERROR_END_OF_TLV);
    }
    return err;
}

TEST(SessionParameters, PeerIntervalsWithDefaultsBoundsAndUnknownMembersSkipped) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::vector<uint8_t> members;
        CHIP_ERROR result;
        uint32_t idle, active, threshold;
    };
    const Case cases[] = {
        {"all three",
         {0x25, 1, 0x88, 0x13, 0x24, 2, 250, 0x25, 3, 0xD0, 0x07},
         CHIP_NO_ERROR,
         5000,
         250,
         2000},
        {"none: the defaults", {}, CHIP_NO_ERROR, 500, 300, 4000},
        // A newer peer's members: a context tag, a structure and a profile tag, all skipped.
        {"unknown members",
         {0x24, 2, 100, 0x24, 0x40, 7, 0x35, 0x41, 0x24, 1, 1, 0x18, 0x44, 0x01, 0x00, 9},
         CHIP_NO_ERROR,
         500,
         100,
         4000},
        {"an hour at most", {0x26, 1, 0xFF, 0xFF, 0xFF, 0xFF}, CHIP_NO_ERROR, 3600000, 300, 4000},
        {"idle as a string", {0x2C, 1, 1, 'x'}, CHIP_ERROR_WRONG_TLV_TYPE, 0, 0, 0},
        {"threshold past 16 bits", {0x26, 3, 0, 0, 1, 0}, CHIP_ERROR_INVALID_INTEGER_VALUE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chip::ReliableMessageProtocolConfig config;
        config.idleRetransTimeout = chip::System::Clock::Milliseconds32(1);
        const CHIP_ERROR err = decode(c.members, config);
        EXPECT_EQ(err, c.result);
        if (!err.IsSuccess()) {
            // Left as it was.
            EXPECT_EQ(config.idleRetransTimeout.count(), 1u);
            continue;
        }
        EXPECT_EQ(config.idleRetransTimeout.count(), c.idle);
        EXPECT_EQ(config.activeRetransTimeout.count(), c.active);
        EXPECT_EQ(config.activeThresholdTime.count(), c.threshold);
    }
}

// What the device announces while a session is made: its intervals and the revisions that Basic
// Information reports too (data model 18, specification 1.4.0, four paths per invoke), each in its
// member.
TEST(SessionParameters, TheDeviceAnnouncesTheRevisionsOfBasicInformation) {
    uint8_t buffer[64];
    chip::TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    ASSERT_EQ(chip::EncodeSessionParameters(writer, chip::TLV::AnonymousTag()), CHIP_NO_ERROR);
    chip::TLV::TLVReader reader;
    reader.Init(buffer, writer.GetLengthWritten());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    chip::TLV::TLVType outer;
    ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    std::map<uint32_t, uint64_t> members;
    while (reader.Next() == CHIP_NO_ERROR) {
        uint64_t value = 0;
        ASSERT_EQ(reader.Get(value), CHIP_NO_ERROR);
        members[chip::TLV::TagNumFromTag(reader.GetTag())] = value;
    }
    EXPECT_EQ(members[4], 18u);
    EXPECT_EQ(members[5], 11u);
    EXPECT_EQ(members[6], 0x01040000u);
    EXPECT_EQ(members[7], 4u);
}

}  // namespace
