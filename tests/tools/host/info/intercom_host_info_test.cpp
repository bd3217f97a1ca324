// The host's reading of the device-information report, and intercom-host info against a scripted
// device.
#include "intercom_host_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../memory_transport.h"
#include "intercom_host_cli_tool.h"

namespace {

using vexa_host::ChannelId;
using vexa_host::SlInfoRecord;
using Bytes = std::vector<uint8_t>;

Bytes record(const std::string& key, const std::string& value, uint8_t is_last) {
    Bytes bytes(vexa_host::kSlInfoRecordSize, 0);
    std::memcpy(bytes.data(), key.data(), key.size());
    std::memcpy(bytes.data() + 129, value.data(), value.size());
    bytes[258] = is_last;
    return bytes;
}

TEST(HostSlInfo, DecodeTakesTheTextsUpToTheirNulAndRefusesWhatTheDeviceNeverSends) {
    Bytes with_tail = record("sl_m4_debug", "true", 0);
    with_tail[12] = 'x';  // after the key's NUL: no meaning
    with_tail[129 + 5] = 0xFF;
    Bytes key_unterminated = record(std::string(129, 'k'), "", 0);
    Bytes value_unterminated = record("k", "", 0);
    std::memset(value_unterminated.data() + 129, 'v', 129);
    Bytes shorter = record("k", "v", 1);
    shorter.pop_back();
    Bytes longer = record("k", "v", 1);
    longer.push_back(0);

    struct Case {
        const char* name;
        Bytes payload;
        std::optional<SlInfoRecord> decoded;
    };
    const Case cases[] = {
        {"plain", record("sl_mbr_variant", "0a", 1), SlInfoRecord{"sl_mbr_variant", "0a", true}},
        {"bytes after the terminators", with_tail, SlInfoRecord{"sl_m4_debug", "true", false}},
        {"128 characters each", record(std::string(128, 'k'), std::string(128, 'v'), 0),
         SlInfoRecord{std::string(128, 'k'), std::string(128, 'v'), false}},
        {"empty texts", record("", "", 0), SlInfoRecord{"", "", false}},
        {"key without its NUL", key_unterminated, std::nullopt},
        {"value without its NUL", value_unterminated, std::nullopt},
        {"is_last 2", record("k", "v", 2), std::nullopt},
        {"258 bytes", shorter, std::nullopt},
        {"260 bytes", longer, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vexa_host::decode_sl_info(c.payload), c.decoded) << c.name;
}

class HostInfoTool : public ::testing::Test {
protected:
    void device_sends(const Bytes& bytes) {
        transport_.incoming.insert(transport_.incoming.end(), bytes.begin(), bytes.end());
    }
    void device_sends_frame(uint8_t channel, const Bytes& payload) {
        vexa_host::FrameBytes frame;
        vexa_host::encode_frame(frame, channel, payload);
        device_sends(Bytes(frame.begin(), frame.end()));
    }
    // The handshake done, with the host's side of it already answered.
    void synced() {
        device_sends({0x55, 0xAA});
        ASSERT_TRUE(link_.run_until([&] { return link_.status() == vexa_host::LinkStatus::Ok; }, 1000));
        device_sends_frame(11, {0, static_cast<uint8_t>(ChannelId::SlInfo)});
    }
    int run(std::string& out, uint32_t timeout_ms = 2000) {
        testing::internal::CaptureStdout();
        const int status = vexa_host::info_tool_run(link_, timeout_ms);
        out = testing::internal::GetCapturedStdout();
        return status;
    }

    host_test::MemoryTransport transport_;
    vexa_host::Link link_{transport_};
};

TEST_F(HostInfoTool, PrintsThePairsOnceTheLastArrives) {
    synced();
    device_sends_frame(9, record("sl_firmware_version", "0.1.0", 0));
    device_sends_frame(9, Bytes(10, 0));  // not a record: dropped
    device_sends_frame(9, record("sl_mbr_variant", "0a", 1));
    std::string out;
    EXPECT_EQ(run(out), vexa_host::ExitOk);
    EXPECT_EQ(out, "sl_firmware_version: 0.1.0\nsl_mbr_variant: 0a\n");
    // The host announced the channel, which is what lets the device send.
    const vexa_host::FrameBytes* announce = reinterpret_cast<const vexa_host::FrameBytes*>(
        transport_.written.data() + transport_.written.size() - vexa_host::kFrameSize);
    vexa_host::FrameBytes expected;
    vexa_host::encode_frame(expected, 11, Bytes{0, static_cast<uint8_t>(ChannelId::SlInfo)});
    EXPECT_EQ(*announce, expected);
}

TEST_F(HostInfoTool, ALinkThatEndsBeforeTheLastPrintsNothingAndFails) {
    synced();
    device_sends_frame(9, record("sl_firmware_version", "0.1.0", 0));
    transport_.closes_when_drained = true;
    std::string out;
    EXPECT_EQ(run(out), vexa_host::ExitLink);
    EXPECT_EQ(out, "");
}

TEST_F(HostInfoTool, ADeviceThatNeverSendsTheLastIsNoAnswer) {
    synced();
    device_sends_frame(9, record("sl_firmware_version", "0.1.0", 0));
    std::string out;
    EXPECT_EQ(run(out, 200), vexa_host::ExitNoAnswer);
    EXPECT_EQ(out, "");
}

}  // namespace
