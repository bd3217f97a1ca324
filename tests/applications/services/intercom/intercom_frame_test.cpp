/*
 * Checks the link's CRC-16 and its frame helpers against reference forms kept in the test itself.
 * A bit-at-a-time loop and a table-free byte step are compared with intercom_crc16_update over
 * random lengths, alignments, start values and splits of one run into two. Frames from
 * intercom_build_frame are then checked byte by byte, mutated through a case table and judged by
 * intercom_frame_is_valid. Last, the channel names are read back, and an id past the table is
 * expected to halt the simulated core.
 */
#include "intercom_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "death_test.h"
#include "vexa_sim.h"

namespace {

// The CRC by its definition: one bit at a time through the polynomial.
uint16_t crc16_bitwise(const uint8_t* data, size_t size) {
    // MSB-first CRC with polynomial 0x0007 (x^16 + x^2 + x + 1, top term implied), starting at 0
    // with no final XOR; testing 0x8000 catches the bit shifted out at each step.
    uint16_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; bit++) {
            crc =
                (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x0007) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// The one-byte step the checksum is defined with, from any starting value.
uint16_t crc16_byte_step(uint16_t crc, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        // a is the byte that leaves the register; x^2 + x + 1 times an 8-bit a has at most 10
        // bits, so a ^ a<<1 ^ a<<2 is the whole reduction and no table is needed.
        const uint16_t a = static_cast<uint16_t>(data[i] ^ (crc >> 8));
        crc = static_cast<uint16_t>((crc << 8) ^ a ^ (a << 1) ^ (a << 2));
    }
    return crc;
}

IntercomFrame frame_with(uint8_t channel, std::vector<uint8_t> payload) {
    IntercomFrame frame{};
    intercom_build_frame(&frame, static_cast<IntercomChannelId>(channel), payload.data(), payload.size());
    return frame;
}

TEST(IntercomCrc, CheckValues) {
    const std::string text = "123456789";
    // 0xEF6F is what this polynomial gives for the usual "123456789" input from start 0 with no
    // final XOR; an empty run leaves the start value unchanged.
    EXPECT_EQ(intercom_crc16_update(0, reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xEF6F);
    EXPECT_EQ(intercom_crc16_update(0, nullptr, 0), 0x0000);
}

TEST(IntercomCrc, ByteStepMatchesBitwiseDefinition) {
    std::mt19937 random(11);
    std::vector<uint8_t> data(INTERCOM_FRAME_SIZE);
    for (int round = 0; round < 200; round++) {
        for (uint8_t& byte : data) {
            byte = static_cast<uint8_t>(random());
        }
        // The + 1 lets the length reach the full frame size.
        const size_t size = random() % (data.size() + 1);
        ASSERT_EQ(intercom_crc16_update(0, data.data(), size), crc16_bitwise(data.data(), size))
            << "size " << size;
    }
    // Every single byte, from every starting remainder's high byte, exercises the whole step table.
    for (unsigned byte = 0; byte < 256; byte++) {
        const uint8_t two[2] = {static_cast<uint8_t>(byte), static_cast<uint8_t>(~byte)};
        ASSERT_EQ(intercom_crc16_update(0, two, 2), crc16_bitwise(two, 2));
    }
}

// The word-at-a-time path folds its remainder every 16 bytes and hands the last 0 to 3 bytes to the byte
// step: every length around those seams, from any starting value, and any split of one run into two.
TEST(IntercomCrc, WordPathMatchesByteStepAndBitwiseForm) {
    std::mt19937 random(29);
    std::vector<uint8_t> data(INTERCOM_FRAME_SIZE + 64);
    for (int round = 0; round < 400; round++) {
        for (uint8_t& byte : data) {
            byte = static_cast<uint8_t>(random());
        }
        // The first 80 rounds walk every length from 0 to 79, hitting each 16-byte fold and each 0
        // to 3 byte tail several times; later rounds pick any length.
        const size_t size = round < 80 ? static_cast<size_t>(round) : random() % (data.size() + 1);
        const size_t offset = random() % 8;  // the frame may lie at any alignment
        const uint16_t start = round % 2 ? static_cast<uint16_t>(random()) : 0;
        const uint8_t* bytes = data.data() + offset;
        const size_t n = std::min(size, data.size() - offset);
        const uint16_t expected = crc16_byte_step(start, bytes, n);
        ASSERT_EQ(intercom_crc16_update(start, bytes, n), expected) << "size " << n << " start " << start;
        // The bitwise form only starts from 0, so it is compared on the even rounds alone.
        if (start == 0) {
            ASSERT_EQ(crc16_bitwise(bytes, n), expected) << "size " << n;
        }
        // Two chained updates must equal one; split may be 0 or n, so an empty half is covered
        // too.
        const size_t split = n == 0 ? 0 : random() % (n + 1);
        ASSERT_EQ(intercom_crc16_update(intercom_crc16_update(start, bytes, split), bytes + split, n - split),
                  expected)
            << "size " << n << " split " << split;
    }
    // All ones stresses the widest intermediate values of the fold.
    std::vector<uint8_t> ones(INTERCOM_FRAME_SIZE, 0xFF);
    EXPECT_EQ(intercom_crc16_update(0xFFFF, ones.data(), ones.size()),
              crc16_byte_step(0xFFFF, ones.data(), ones.size()));
}

TEST(IntercomFrame, ExampleChecksums) {
    // Meta (id 11) with payload 0 then 4; the service test expects these same 1024 bytes on the
    // wire when Cli is announced.
    const IntercomFrame ready = frame_with(IntercomChannelIdMeta, {0x00, 0x04});
    EXPECT_EQ(ready.check, 0x29F9);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&ready);
    // Layout: channel at byte 0, length little-endian at bytes 1 and 2, payload from byte 3, check
    // little-endian at 1022 and 1023, so 1 + 2 + 1019 + 2 = 1024 bytes.
    EXPECT_EQ(bytes[0], 11);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[1022], 0xF9);
    EXPECT_EQ(bytes[1023], 0x29);
    // Channel 0 with length 0 gives three zero header bytes, whose CRC from 0 is 0.
    EXPECT_EQ(frame_with(IntercomChannelIdInput, {}).check, 0x0000);
}

TEST(IntercomFrame, BuildCopiesAtMostOneFrameAndLeavesTheTail) {
    std::vector<uint8_t> big(1500);
    for (size_t i = 0; i < big.size(); i++) {
        big[i] = static_cast<uint8_t>(i * 7);
    }
    IntercomFrame frame{};
    // Of 1500 bytes offered only 1019 fit, and the count copied is returned.
    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdCli, big.data(), big.size()), 1019u);
    // The assertion binds a reference to what it compares, so the packed field is copied first.
    EXPECT_EQ(uint16_t{frame.data_size}, 1019);
    EXPECT_EQ(std::memcmp(frame.data, big.data(), 1019), 0);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));

    // A shorter frame built into the same buffer keeps what the longer one left past its length.
    const uint8_t small[3] = {1, 2, 3};
    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdBle, small, sizeof small), 3u);
    EXPECT_EQ(frame.channel_id, IntercomChannelIdBle);
    EXPECT_EQ(uint16_t{frame.data_size}, 3);
    // Bytes 3 to 1018 still hold the old payload; the check covers only the header and the used
    // bytes, so the frame stays valid.
    EXPECT_EQ(std::memcmp(frame.data + 3, big.data() + 3, 1016), 0);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));

    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdInput, nullptr, 0), 0u);
    EXPECT_EQ(frame.check, crc16_bitwise(reinterpret_cast<const uint8_t*>(&frame), 3));
}

struct ValidityCase {
    const char* what;
    size_t size;                           // payload of the frame built first
    void (*change)(IntercomFrame& frame);  // then this is done to it
    bool valid;
};

// Each case builds a WifiData frame of the given size, applies its change and expects the given
// validity: the check spans header plus used payload, and the length is capped at 1019 even when
// the check matches.
const ValidityCase kValidityCases[] = {
    {"full frame as built", 1019, [](IntercomFrame&) {}, true},
    {"empty frame as built", 0, [](IntercomFrame&) {}, true},
    {"byte past the length changed", 10, [](IntercomFrame& f) { f.data[10] ^= 0xFF; }, true},
    {"last payload byte of a short frame changed", 10, [](IntercomFrame& f) { f.data[9] ^= 0x01; }, false},
    {"last byte of a full frame changed", 1019, [](IntercomFrame& f) { f.data[1018] ^= 0x80; }, false},
    {"channel id changed", 10, [](IntercomFrame& f) { f.channel_id ^= 0x01; }, false},
    {"length low byte changed", 10, [](IntercomFrame& f) { f.data_size ^= 0x0001; }, false},
    {"length high byte changed", 10, [](IntercomFrame& f) { f.data_size ^= 0x0100; }, false},
    {"check changed", 10, [](IntercomFrame& f) { f.check ^= 0x8000; }, false},
    {"length 1020 with its own correct CRC", 1019,
     [](IntercomFrame& f) {
         f.data_size = 1020;
         // The CRC covers the new header and all 1019 payload bytes, so only the length bound can
         // reject this frame.
         f.check = crc16_bitwise(reinterpret_cast<const uint8_t*>(&f), 3 + 1019);
     },
     false},
    {"length 0xFFFF", 0, [](IntercomFrame& f) { f.data_size = 0xFFFF; }, false},
    {"channel id 200 is not checked here", 4,
     [](IntercomFrame& f) {
         f.channel_id = 200;
         // The check is recomputed after the change, so a valid result shows the channel range is
         // not checked.
         f.check = intercom_frame_get_checksum(&f);
     },
     true},
};

TEST(IntercomFrame, ValidityTable) {
    for (const ValidityCase& c : kValidityCases) {
        std::vector<uint8_t> payload(c.size);
        for (size_t i = 0; i < payload.size(); i++) {
            payload[i] = static_cast<uint8_t>(0xA5 ^ i);
        }
        IntercomFrame frame{};
        intercom_build_frame(&frame, IntercomChannelIdWifiData, payload.data(), payload.size());
        c.change(frame);
        EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid) << c.what;
    }
}

TEST(IntercomFrame, ChannelNames) {
    const char* expected[] = {"Input",        "Wifi",      "WifiData", "StatusLights", "Cli",   "Ble",
                              "CryptoBackup", "TlsCrypto", "Matter",   "SlInfo",       "Debug", "Meta"};
    for (uint8_t id = 0; id < IntercomChannelIdMax; id++) {
        EXPECT_STREQ(intercom_channel_id_name(id), expected[id]);
    }
}

TEST(IntercomFrameDeathTest, NameOfAnIdPastTheTableIsAContractBreach) {
    // Threadsafe style re-runs the binary for the child, which therefore boots its own core before
    // spawning the task.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Echo copies the log to stderr, where the regex finds the failed check; 10 ms of virtual time
    // let the spawned task reach the halt.
    EXPECT_EXIT(
        {
            core_test::boot();
            core_test::LogCapture::instance().echo(true);
            vexa_sim::spawn("namer", [] { intercom_channel_id_name(IntercomChannelIdMax); });
            vexa_sim::run_for(10);
        },
        vexa_test::halted(), "vexa_check failed");
}

}  // namespace
