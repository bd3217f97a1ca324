// The host's codec against the device's: each side must accept exactly what the other builds, and judge
// a damaged frame the same way.
#include "intercom_host_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "intercom_frame.h"

namespace {

vexa_host::FrameBytes bytes_of(const IntercomFrame& frame) {
    vexa_host::FrameBytes bytes;
    std::memcpy(bytes.data(), &frame, bytes.size());
    return bytes;
}

IntercomFrame frame_of(const vexa_host::FrameBytes& bytes) {
    IntercomFrame frame;
    std::memcpy(&frame, bytes.data(), sizeof frame);
    return frame;
}

std::vector<uint8_t> random_payload(std::mt19937& random, size_t size) {
    std::vector<uint8_t> payload(size);
    for (uint8_t& byte : payload) {
        byte = static_cast<uint8_t>(random());
    }
    return payload;
}

size_t random_size(std::mt19937& random) {
    // The edges often, the rest at random.
    switch (random() % 6) {
        case 0:
            return 0;
        case 1:
            return vexa_host::kMaxPayload;
        case 2:
            return 1 + random() % 8;
        default:
            return random() % (vexa_host::kMaxPayload + 1);
    }
}

TEST(HostCodec, CrcCheckValues) {
    const std::string text = "123456789";
    EXPECT_EQ(vexa_host::crc16(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
              0xEF6F);
    EXPECT_EQ(vexa_host::crc16({}), 0x0000);
}

TEST(HostCodec, ChannelReadyForCliIsTheDocumentedFrame) {
    vexa_host::FrameBytes frame;
    const uint8_t ready[] = {0x00, 0x04};
    ASSERT_EQ(vexa_host::encode_frame(frame, 11, ready), 2u);
    EXPECT_EQ(frame[0], 0x0B);
    EXPECT_EQ(frame[1], 0x02);
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_EQ(frame[3], 0x00);
    EXPECT_EQ(frame[4], 0x04);
    EXPECT_EQ(frame[1022], 0xF9);
    EXPECT_EQ(frame[1023], 0x29);
}

TEST(HostCodec, DeviceFramesDecodeOnTheHost) {
    std::mt19937 random(1);
    IntercomFrame frame;
    std::memset(&frame, 0xEE, sizeof frame);  // a sender's buffer holds leftovers past the length
    for (int round = 0; round < 500; round++) {
        const uint8_t channel = static_cast<uint8_t>(random() % IntercomChannelIdMax);
        const std::vector<uint8_t> payload = random_payload(random, random_size(random));
        intercom_build_frame(&frame, static_cast<IntercomChannelId>(channel), payload.data(), payload.size());

        const vexa_host::FrameBytes bytes = bytes_of(frame);
        vexa_host::DecodedFrame decoded;
        ASSERT_EQ(vexa_host::decode_frame(bytes, decoded), vexa_host::DecodeResult::Ok) << "round " << round;
        EXPECT_EQ(decoded.channel, channel);
        ASSERT_EQ(std::vector<uint8_t>(decoded.payload.begin(), decoded.payload.end()), payload);
    }
}

TEST(HostCodec, HostFramesAreValidOnTheDeviceAndIdenticalToItsOwn) {
    std::mt19937 random(2);
    for (int round = 0; round < 500; round++) {
        const uint8_t channel = static_cast<uint8_t>(random() % IntercomChannelIdMax);
        const std::vector<uint8_t> payload = random_payload(random, random_size(random));
        vexa_host::FrameBytes bytes;
        ASSERT_EQ(vexa_host::encode_frame(bytes, channel, payload), payload.size());

        const IntercomFrame frame = frame_of(bytes);
        ASSERT_TRUE(intercom_frame_is_valid(&frame)) << "round " << round;
        EXPECT_EQ(frame.channel_id, channel);
        ASSERT_EQ(uint16_t{frame.data_size}, payload.size());
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.data));

        // The host clears the unused tail; with a cleared buffer the device builds the same bytes.
        IntercomFrame own{};
        intercom_build_frame(&own, static_cast<IntercomChannelId>(channel), payload.data(), payload.size());
        EXPECT_EQ(std::memcmp(&own, bytes.data(), bytes.size()), 0);
    }
}

TEST(HostCodec, BothSidesJudgeDamagedFramesAlike) {
    std::mt19937 random(3);
    int rejected = 0;
    for (int round = 0; round < 2000; round++) {
        const std::vector<uint8_t> payload = random_payload(random, random_size(random));
        vexa_host::FrameBytes bytes;
        vexa_host::encode_frame(bytes, static_cast<uint8_t>(random() % 16), payload);
        // Flip one to three bits anywhere in the frame, the length and check fields included.
        for (unsigned flips = 1 + random() % 3; flips > 0; flips--) {
            bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        vexa_host::DecodedFrame decoded;
        const bool host_accepts = vexa_host::decode_frame(bytes, decoded) == vexa_host::DecodeResult::Ok;
        const IntercomFrame frame = frame_of(bytes);
        ASSERT_EQ(host_accepts, intercom_frame_is_valid(&frame)) << "round " << round;
        rejected += host_accepts ? 0 : 1;
    }
    // Most flips land in the unused tail of short frames; enough must hit the covered bytes.
    EXPECT_GT(rejected, 300);
}

TEST(HostCodec, LengthPastTheFrameIsRejectedBeforeTheCheck) {
    vexa_host::FrameBytes bytes;
    const std::vector<uint8_t> full(vexa_host::kMaxPayload, 0x5A);
    vexa_host::encode_frame(bytes, 2, full);
    bytes[1] = 0xFC;  // 1020
    bytes[2] = 0x03;
    const uint16_t crc = vexa_host::crc16(std::span(bytes).first(3 + 1019));
    bytes[1022] = static_cast<uint8_t>(crc);
    bytes[1023] = static_cast<uint8_t>(crc >> 8);
    vexa_host::DecodedFrame decoded;
    EXPECT_EQ(vexa_host::decode_frame(bytes, decoded), vexa_host::DecodeResult::BadLength);
    const IntercomFrame frame = frame_of(bytes);
    EXPECT_FALSE(intercom_frame_is_valid(&frame));
}

}  // namespace
