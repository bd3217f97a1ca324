// intercom-host wifi against a scripted device.
#include "intercom_host_wifi_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../memory_transport.h"
#include "intercom_host_cli_tool.h"
#include "intercom_host_wifi.h"

namespace {

using Bytes = std::vector<uint8_t>;

void device_sends_frame(host_test::MemoryTransport& transport, uint8_t channel, const Bytes& payload) {
    vexa_host::FrameBytes frame;
    vexa_host::encode_frame(frame, channel, payload);
    transport.incoming.insert(transport.incoming.end(), frame.begin(), frame.end());
}

// The device's answer to a join and its link report arrive in one read: the report is the one that
// follows the join, and is printed after the answer without waiting for another.
TEST(HostWifiTool, AReportRightBehindTheAnswerIsPrintedAfterIt) {
    host_test::MemoryTransport transport;
    vexa_host::Link link(transport);
    transport.incoming = {0x55, 0xAA};
    ASSERT_TRUE(link.run_until([&] { return link.status() == vexa_host::LinkStatus::Ok; }, 1000));
    device_sends_frame(transport, 11, {0, static_cast<uint8_t>(vexa_host::ChannelId::WifiControl)});
    Bytes answer(vexa_host::kWifiResponseSize, 0);
    answer[0] = static_cast<uint8_t>(vexa_host::WifiRequestType::Connect);
    Bytes report(vexa_host::kWifiResponseSize, 0);
    report[0] = static_cast<uint8_t>(vexa_host::WifiRequestType::BackendInfo);
    report[4] = static_cast<uint8_t>(vexa_host::WifiBackendState::Connected);
    const uint8_t bssid[] = {0x02, 0xAA, 0, 0, 0, 1};
    std::copy(std::begin(bssid), std::end(bssid), report.begin() + 5);
    const int32_t rssi = -40;
    std::memcpy(&report[12], &rssi, 4);
    report[16] = 6;
    device_sends_frame(transport, 1, answer);
    device_sends_frame(transport, 1, report);

    vexa_host::WifiToolOptions options;
    options.command = "connect";
    options.ssid = "SimNet";
    options.security = "open";
    options.timeout_ms = 2000;
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    const int status = vexa_host::wifi_tool_run(link, options, "");
    const auto spent = std::chrono::steady_clock::now() - start;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, vexa_host::ExitOk);
    EXPECT_EQ(out, "connected\nlink: Connected to 02:aa:00:00:00:01 on channel 6, RSSI -40 dBm\n");
    EXPECT_LT(spent, std::chrono::seconds(4)) << "waited for a second report";
}

}  // namespace
