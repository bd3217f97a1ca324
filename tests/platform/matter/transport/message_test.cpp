// Messages: the headers against golden bytes, every malformed field of a received message dropped and
// counted, the counters' duplicate windows, the persisted counter of unsecured messages, and a secure
// message sealed with known keys as an independent implementation of AES-CCM sealed it.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "matter/transport/MessageCounter.h"
#include "matter/transport/MessageHeader.h"
#include "matter_test_support.h"
#include "transport_test_support.h"
#include "vexa_sim.h"

namespace {

using chip::ByteSpan;
using chip::MessageDropReason;
using chip::PacketHeader;
using chip::PayloadHeader;
using transport_test::Node;

TEST(MessageHeaders, GoldenMessageDecodesAndEncodesByteForByte) {
    // An initiator's unsecured PBKDFParamRequest: source node id, I and R flags, payload "hi".
    const std::vector<uint8_t> golden = {0x04, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12,
                                         0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                         0x05, 0x20, 0xCD, 0xAB, 0x00, 0x00, 'h',  'i'};
    PacketHeader packet;
    size_t packet_length = 0;
    MessageDropReason reason;
    ASSERT_TRUE(packet.Decode(ByteSpan(golden.data(), golden.size()), packet_length, reason));
    EXPECT_EQ(packet_length, 16u);
    EXPECT_TRUE(packet.IsUnsecured());
    EXPECT_EQ(packet.messageCounter, 0x12345678u);
    EXPECT_TRUE(packet.hasSourceNodeId);
    EXPECT_EQ(packet.sourceNodeId, 0x0102030405060708u);
    EXPECT_EQ(packet.destination, PacketHeader::Destination::kNone);

    PayloadHeader payload;
    size_t payload_length = 0;
    ASSERT_TRUE(payload.Decode(ByteSpan(golden.data() + 16, golden.size() - 16), payload_length, reason));
    EXPECT_EQ(payload_length, 6u);
    EXPECT_TRUE(payload.IsInitiator());
    EXPECT_TRUE(payload.NeedsAck());
    EXPECT_FALSE(payload.IsAckMsg());
    EXPECT_EQ(payload.messageType, 0x20);
    EXPECT_EQ(payload.exchangeId, 0xABCD);
    EXPECT_TRUE(payload.protocolId == chip::Protocols::kSecureChannel);

    uint8_t encoded[64];
    size_t length = 0;
    ASSERT_EQ(packet.Encode(chip::MutableByteSpan(encoded), length), CHIP_NO_ERROR);
    ASSERT_EQ(
        payload.Encode(chip::MutableByteSpan(encoded + length, sizeof(encoded) - length), payload_length),
        CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(encoded, encoded + length + payload_length),
              std::vector<uint8_t>(golden.begin(), golden.end() - 2));
}

TEST(MessageHeaders, OptionalFieldsDecodeAndEncodeByteForByte) {
    struct Row {
        const char* what;
        std::vector<uint8_t> packet;
        std::vector<uint8_t> payload;
    };
    const Row rows[] = {
        {"responder's reply: destination node id, ack counter",
         {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         {0x02, 0x21, 0x01, 0x00, 0x00, 0x00, 0xEF, 0xBE, 0xAD, 0xDE}},
        {"secure session: vendor protocol",
         {0x00, 0x34, 0x12, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x11, 0x01, 0x02, 0x00, 0xF1, 0xFF, 0x05, 0x00}},
        {"source and destination node ids",
         {0x05, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1},
         {0x00, 0x02, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PacketHeader packet;
        PayloadHeader payload;
        size_t length = 0;
        MessageDropReason reason;
        ASSERT_TRUE(packet.Decode(ByteSpan(row.packet.data(), row.packet.size()), length, reason));
        EXPECT_EQ(length, row.packet.size());
        ASSERT_TRUE(payload.Decode(ByteSpan(row.payload.data(), row.payload.size()), length, reason));
        EXPECT_EQ(length, row.payload.size());
        uint8_t encoded[64];
        ASSERT_EQ(packet.Encode(chip::MutableByteSpan(encoded), length), CHIP_NO_ERROR);
        EXPECT_EQ(std::vector<uint8_t>(encoded, encoded + length), row.packet);
        ASSERT_EQ(payload.Encode(chip::MutableByteSpan(encoded), length), CHIP_NO_ERROR);
        EXPECT_EQ(std::vector<uint8_t>(encoded, encoded + length), row.payload);
    }
    // Extensions are skipped on the way in and never written.
    const std::vector<uint8_t> extended = {0x00, 0x34, 0x12, 0x20, 1, 0, 0, 0, 0x02, 0x00, 0xAA, 0xBB};
    PacketHeader packet;
    size_t length = 0;
    MessageDropReason reason;
    ASSERT_TRUE(packet.Decode(ByteSpan(extended.data(), extended.size()), length, reason));
    EXPECT_EQ(length, extended.size());
    uint8_t encoded[16];
    ASSERT_EQ(packet.Encode(chip::MutableByteSpan(encoded), length), CHIP_NO_ERROR);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(encoded[3], 0x00);
    EXPECT_EQ(packet.Encode(chip::MutableByteSpan(encoded, 7), length), CHIP_ERROR_BUFFER_TOO_SMALL);
}

class ReceivedMessages : public ::testing::Test {
protected:
    static Node a, b;
    void SetUp() override { transport_test::start(a, b); }
};
Node ReceivedMessages::a;
Node ReceivedMessages::b;

TEST_F(ReceivedMessages, EveryMalformedFieldIsDroppedAndCounted) {
    transport_test::make_secure_pair(a, b);
    transport_test::RecordingDelegate delegate;
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        MessageDropReason reason;
    };
    // Session 0x5678 is b's secure session; a valid tag is never reached by these.
    const Row rows[] = {
        {"empty", {}, MessageDropReason::kTruncatedHeader},
        {"seven bytes", {0x04, 0, 0, 0, 1, 0, 0}, MessageDropReason::kTruncatedHeader},
        {"version 1",
         {0x14, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
         MessageDropReason::kUnsupportedVersion},
        {"destination size 3", {0x03, 0, 0, 0, 1, 0, 0, 0}, MessageDropReason::kReservedDestination},
        {"session type 2", {0x04, 0, 0, 0x02, 1, 0, 0, 0}, MessageDropReason::kReservedSessionType},
        {"source node id cut", {0x04, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3}, MessageDropReason::kTruncatedHeader},
        {"destination node id cut",
         {0x01, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7},
         MessageDropReason::kTruncatedHeader},
        {"destination group id cut", {0x02, 0, 0, 0, 1, 0, 0, 0, 1}, MessageDropReason::kTruncatedHeader},
        {"extension length cut",
         {0x04, 0, 0, 0x20, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x05},
         MessageDropReason::kTruncatedExtensions},
        {"extension longer than the message",
         {0x00, 0x78, 0x56, 0x20, 1, 0, 0, 0, 0x09, 0x00, 1, 2},
         MessageDropReason::kTruncatedExtensions},
        {"privacy", {0x00, 0x78, 0x56, 0x80, 1, 0, 0, 0}, MessageDropReason::kPrivacyUnsupported},
        {"group session",
         {0x02, 0x01, 0x00, 0x01, 1, 0, 0, 0, 0x01, 0x00},
         MessageDropReason::kGroupUnsupported},
        {"group destination on a unicast session",
         {0x02, 0x78, 0x56, 0x00, 1, 0, 0, 0, 0x01, 0x00},
         MessageDropReason::kInvalidAddressing},
        {"unsecured without node ids",
         {0x00, 0, 0, 0, 1, 0, 0, 0, 0x05, 0x20, 1, 0, 0, 0},
         MessageDropReason::kInvalidAddressing},
        {"unsecured with both node ids",
         {0x05, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0x05, 0x20, 1, 0, 0, 0},
         MessageDropReason::kInvalidAddressing},
        {"unsecured to an initiator nobody is",
         {0x01, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x20, 1, 0, 0, 0},
         MessageDropReason::kUnknownSession},
        {"protocol header cut",
         {0x04, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x05, 0x20, 1},
         MessageDropReason::kTruncatedPayloadHeader},
        {"vendor id cut",
         {0x04, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x15, 0x20, 1, 0, 0xF1, 0xFF},
         MessageDropReason::kTruncatedPayloadHeader},
        {"ack counter cut",
         {0x04, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x07, 0x20, 1, 0, 0, 0, 9, 9},
         MessageDropReason::kTruncatedPayloadHeader},
        {"secured extension past the end",
         {0x04, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x0D, 0x20, 1, 0, 0, 0, 4, 0, 1},
         MessageDropReason::kTruncatedPayloadHeader},
        {"unknown secure session",
         {0x00, 0x99, 0x99, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         MessageDropReason::kUnknownSession},
        {"no room for the tag",
         {0x00, 0x78, 0x56, 0x00, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         MessageDropReason::kTooShortForMIC},
        {"wrong tag",
         {0x00, 0x78, 0x56, 0x00, 1, 0, 0, 0, 1,  2,  3,  4,  5,  6,  1,
          2,    3,    4,    5,    6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         MessageDropReason::kDecryptionFailed},
    };
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        EXPECT_EQ(b.exchanges.RegisterUnsolicitedMessageHandlerForProtocol(chip::Protocols::kSecureChannel,
                                                                           &delegate),
                  CHIP_NO_ERROR);
    }));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uint32_t before = b.sessions.DropCount(row.reason);
        const uint32_t total = b.sessions.TotalDropCount();
        ASSERT_TRUE(matter_test::with_stack_lock([&] {
            b.sessions.HandleMessageReceived(a.transport.address,
                                             ByteSpan(row.bytes.data(), row.bytes.size()));
        }));
        EXPECT_EQ(b.sessions.DropCount(row.reason), before + 1) << chip::MessageDropReasonName(row.reason);
        EXPECT_EQ(b.sessions.TotalDropCount(), total + 1);
    }
    vexa_sim::run_for(1000);
    EXPECT_TRUE(delegate.received.empty());
    // Nothing malformed is answered, not even with an acknowledgement.
    EXPECT_EQ(b.transport.SentCount(), 0u);
    EXPECT_EQ(b.exchanges.ActiveExchangeCount(), 0u);
}

TEST(MessageCounters, EncryptedWindowRefusesRepeatsAndAnythingBehindIt) {
    chip::PeerMessageCounter counter;
    struct Step {
        uint32_t counter;
        bool duplicate;
    };
    // Counters never wrap in a secure session, so behind the window is a duplicate.
    const Step steps[] = {
        {100, false},
        {100, true},
        {101, false},
        {99, false},
        {99, true},
        {69, false},
        {68, true},
        {150, false},
        {118, false},
        {118, true},
        {117, true},
        {100, true},
        {0, true},
        {UINT32_MAX, false},
        {UINT32_MAX, true},
        {UINT32_MAX - 32, false},
        {UINT32_MAX - 33, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.counter);
        EXPECT_EQ(counter.IsDuplicateEncrypted(step.counter), step.duplicate);
        if (!step.duplicate) counter.CommitEncrypted(step.counter);
    }
}

TEST(MessageCounters, UnencryptedWindowRollsOverAndRestartsForAPeerThatRestarted) {
    chip::PeerMessageCounter counter;
    struct Step {
        uint32_t counter;
        bool duplicate;
    };
    const Step steps[] = {
        {UINT32_MAX - 1, false},
        {UINT32_MAX, false},
        {0, false},
        {1, false},
        {UINT32_MAX, true},
        {UINT32_MAX - 2, false},
        {1, true},
        {0x40000000, false},
        // Far behind: a restarted peer, taken and the record starts again from it.
        {5, false},
        {5, true},
        {4, false},
        {6, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.counter);
        EXPECT_EQ(counter.IsDuplicateUnencrypted(step.counter), step.duplicate);
        if (!step.duplicate) counter.CommitUnencrypted(step.counter);
    }
}

class PersistedCounter : public ::testing::Test {
protected:
    void SetUp() override { matter_test::boot(); }
};

TEST_F(PersistedCounter, ResumesAboveEveryCounterUsedBeforeARestart) {
    transport_test::MemoryStorage storage;
    uint32_t first = 0, last = 0, after_restart = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        chip::PersistedGlobalMessageCounter counter;
        ASSERT_EQ(counter.Init(storage), CHIP_NO_ERROR);
        ASSERT_EQ(storage.writes, 1);
        ASSERT_EQ(counter.AdvanceAndConsume(first), CHIP_NO_ERROR);
        for (uint32_t i = 1; i < chip::PersistedGlobalMessageCounter::kEpoch + 5; ++i) {
            ASSERT_EQ(counter.AdvanceAndConsume(last), CHIP_NO_ERROR);
            ASSERT_EQ(last, first + i);
        }
        // One more write for the second epoch.
        EXPECT_EQ(storage.writes, 2);

        chip::PersistedGlobalMessageCounter restarted;
        ASSERT_EQ(restarted.Init(storage), CHIP_NO_ERROR);
        ASSERT_EQ(restarted.AdvanceAndConsume(after_restart), CHIP_NO_ERROR);
    }));
    EXPECT_GE(first, 1u);
    EXPECT_LE(first, 1u << 28 | 1u);
    EXPECT_GT(after_restart, last);
}

TEST_F(PersistedCounter, AFailedWriteHandsOutNothing) {
    transport_test::MemoryStorage storage;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        chip::PersistedGlobalMessageCounter counter;
        storage.writes_fail = true;
        EXPECT_EQ(counter.Init(storage), CHIP_ERROR_INTERNAL);
        storage.writes_fail = false;
        ASSERT_EQ(counter.Init(storage), CHIP_NO_ERROR);
        uint32_t value = 0;
        for (uint32_t i = 0; i < chip::PersistedGlobalMessageCounter::kEpoch; ++i) {
            ASSERT_EQ(counter.AdvanceAndConsume(value), CHIP_NO_ERROR);
        }
        storage.writes_fail = true;
        const uint32_t next = counter.Peek();
        EXPECT_EQ(counter.AdvanceAndConsume(value), CHIP_ERROR_INTERNAL);
        EXPECT_EQ(counter.Peek(), next);
        storage.writes_fail = false;
        EXPECT_EQ(counter.AdvanceAndConsume(value), CHIP_NO_ERROR);
        EXPECT_EQ(value, next);
    }));
}

TEST_F(ReceivedMessages, SecureMessageSealsAsAnIndependentImplementationDoesAndOpens) {
    // Computed once with Python's cryptography package (AESCCM, 16-byte tag) over the same header,
    // nonce 00 | 01 01 00 00 | 44 44 33 33 22 22 11 11 and key 00..0F.
    const std::vector<uint8_t> golden = {0x00, 0x78, 0x56, 0x00, 0x01, 0x01, 0x00, 0x00, 0xC7,
                                         0xE9, 0x9F, 0x58, 0x45, 0x1D, 0x76, 0x0B, 0xD1, 0x12,
                                         0x87, 0x5E, 0x8A, 0xCD, 0x61, 0xA4, 0x26, 0x72, 0x3B,
                                         0x59, 0x67, 0xD8, 0xD6, 0x60, 0x95, 0xD7, 0x43, 0xF3};
    // b seals as the initiator of the pair, for a's session 0x5678.
    transport_test::SessionPair pair = transport_test::make_secure_pair(b, a);
    transport_test::RecordingDelegate delegate;
    chip::EncryptedPacket packet;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        pair.a->GetLocalMessageCounter().SetCounter(0x101);
        chip::PayloadHeader header;
        header.exchangeFlags = PayloadHeader::kInitiatorFlag | PayloadHeader::kNeedsAckFlag;
        header.SetAck(0xABCD);
        header.messageType = 0x02;
        header.exchangeId = 0x0010;
        header.protocolId = chip::Protocols::kInteractionModel;
        const uint8_t body[] = {0x15, 0x18};
        ASSERT_EQ(b.sessions.PrepareMessage(*pair.a, header, ByteSpan(body), packet), CHIP_NO_ERROR);
        EXPECT_EQ(a.exchanges.RegisterUnsolicitedMessageHandlerForProtocol(chip::Protocols::kInteractionModel,
                                                                           &delegate),
                  CHIP_NO_ERROR);
    }));
    ASSERT_EQ(std::vector<uint8_t>(packet.data, packet.data + packet.length), golden);

    // Opened by the peer once; a changed byte of the header (the additional data) is refused.
    std::vector<uint8_t> tampered = golden;
    tampered[4] ^= 0x01;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        a.sessions.HandleMessageReceived(b.transport.address, ByteSpan(tampered.data(), tampered.size()));
        a.sessions.HandleMessageReceived(b.transport.address, ByteSpan(golden.data(), golden.size()));
        a.sessions.HandleMessageReceived(b.transport.address, ByteSpan(golden.data(), golden.size()));
    }));
    vexa_sim::run_for(10);
    ASSERT_EQ(delegate.received.size(), 1u);
    EXPECT_EQ(delegate.received[0].type, 0x02);
    EXPECT_EQ(delegate.received[0].payload, (std::vector<uint8_t>{0x15, 0x18}));
    EXPECT_EQ(a.sessions.DropCount(MessageDropReason::kDecryptionFailed), 1u);
    EXPECT_EQ(a.sessions.DropCount(MessageDropReason::kDuplicate), 1u);
}

}  // namespace
