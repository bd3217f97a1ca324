// The text dump of a frame as it reaches the log, for the frames an error report prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "intercom_frame.h"
#include "vexa_sim.h"

namespace {

using core_test::LogCapture;

class FrameDump : public ::testing::Test {
protected:
    void SetUp() override { core_test::boot(); }

    // The dump of frame as the log received it; the dump runs in a task (it allocates).
    std::string dump(const IntercomFrame& frame) {
        LogCapture::instance().clear();
        EXPECT_TRUE(vexa_sim::run_task([&frame] { intercom_dump_frame(&frame); }));
        return LogCapture::instance().text();
    }

    static std::string hex_lines(const std::vector<uint8_t>& bytes) {
        std::string text;
        char cell[4];
        for (size_t i = 0; i < bytes.size(); i++) {
            if (i != 0 && i % 32 == 0) {
                text += "\r\n";
            }
            snprintf(cell, sizeof cell, "%02X ", bytes[i]);
            text += cell;
        }
        return text;
    }
};

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    return bytes;
}

TEST_F(FrameDump, FullFrameInLinesOf32WithTheStoredCheck) {
    const std::vector<uint8_t> payload = pattern(1019);
    IntercomFrame frame{};
    intercom_build_frame(&frame, IntercomChannelIdCli, payload.data(), payload.size());
    frame.check = 0xBEEF;  // printed as stored, not recomputed
    const std::string text = dump(frame);
    EXPECT_EQ(text, "chan : 4\r\nsize : 1019\r\ndata : \r\n" + hex_lines(payload) + "\r\ncheck: 0xBEEF\r\n");

    // 31 lines of 32 bytes and one of 27.
    const size_t first = text.find("data : \r\n") + 9;
    const std::string data = text.substr(first, text.find("\r\ncheck") - first);
    size_t lines = 0;
    for (size_t start = 0; start <= data.size(); lines++) {
        size_t end = data.find("\r\n", start);
        end = end == std::string::npos ? data.size() : end;
        EXPECT_EQ(end - start, (lines < 31 ? 32u : 27u) * 3) << "line " << lines;
        start = end + 2;
    }
    EXPECT_EQ(lines, 32u);
}

TEST_F(FrameDump, ShortFrameShowsOnlyItsUsedBytes) {
    IntercomFrame frame;
    memset(&frame, 0xEE, sizeof frame);  // what an earlier, longer frame left behind
    const uint8_t payload[] = {0x01, 0xA0, 0xFF};
    intercom_build_frame(&frame, IntercomChannelIdStatusLights, payload, sizeof payload);
    char check[8];
    snprintf(check, sizeof check, "%04X", frame.check);
    EXPECT_EQ(dump(frame),
              std::string("chan : 3\r\nsize : 3\r\ndata : \r\n01 A0 FF \r\ncheck: 0x") + check + "\r\n");

    intercom_build_frame(&frame, IntercomChannelIdInput, nullptr, 0);
    EXPECT_EQ(dump(frame), "chan : 0\r\nsize : 0\r\ndata : \r\n\r\ncheck: 0x0000\r\n");
}

TEST_F(FrameDump, LengthPastTheFrameShowsAtMostTheWholePayload) {
    const std::vector<uint8_t> payload = pattern(1019);
    IntercomFrame frame{};
    intercom_build_frame(&frame, IntercomChannelIdWifiData, payload.data(), payload.size());
    frame.data_size = 0xFFFF;
    const std::string text = dump(frame);
    EXPECT_EQ(text.substr(0, 20), "chan : 2\r\nsize : 655");
    EXPECT_NE(text.find(hex_lines(payload) + "\r\ncheck"), std::string::npos);
}

// Passphrases and key material never reach the log, nor does anything on a channel that is not ours.
TEST_F(FrameDump, ChannelsWithSecretsShowTheHeaderOnly) {
    const std::vector<uint8_t> secret(100, 0x5A);
    for (unsigned channel : {1u, 6u, 7u, 8u, 12u, 255u}) {
        IntercomFrame frame{};
        intercom_build_frame(&frame, static_cast<IntercomChannelId>(channel), secret.data(), secret.size());
        char expected[96];
        snprintf(expected, sizeof expected,
                 "chan : %u\r\nsize : 100\r\ndata : (not shown)\r\ncheck: 0x%04X\r\n", channel, frame.check);
        EXPECT_EQ(dump(frame), expected) << "channel " << channel;
    }
}

}  // namespace
