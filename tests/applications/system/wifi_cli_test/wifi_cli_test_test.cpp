// wifi_cli_test as the operator types it into the main shell: the usage, the five modes and the
// configuration each one boots the network processor with, deinit, and scans of the model's air with
// the table they print, a failed scan, and one whose results come after the 10 s wait.
#include "wifi_cli_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/record.h"
#include "nvm_service_start.h"
#include "nvm_test.h"
#include "nwp_test_support.h"
#include "test_command_support.h"
#include "vexa_chip_costs.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"

namespace {

using cli_test::Session;
using cli_test::visible;
using command_test::contains;
using command_test::type;

const std::string kUsage =
    "Usage:\r\n"
    "wifi_cli_test <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\twifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", "
    "\"eap-3\", \"transmit_test-6\"\r\n"
    "\twifi_deinit Deinit Wi-Fi interface\r\n"
    "\twifi_scan Start Wi-Fi scanning\r\n";

// The command gives a scan 10 s; a test waits that long for the line that ends the scan's output.
constexpr uint32_t kScanLimitMs = 10500;

std::string scan(Session& session, const std::string& line, const std::string& last) {
    session.send(line + "\r");
    return session.watch_for(last, kScanLimitMs);
}

vexa_nwp::AccessPoint ap(int index, int8_t rssi) {
    vexa_nwp::AccessPoint ap;
    ap.ssid = "Net" + std::to_string(index);
    ap.bssid = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(index)};
    ap.channel = static_cast<uint8_t>(1 + index % 13);
    ap.security = index % 2 ? SL_WIFI_WPA2 : SL_WIFI_OPEN;
    ap.rssi = rssi;
    return ap;
}

class WifiCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        command_test::boot();
        registry_ = command_test::registry_with("wifi_cli_test", wifi_cli_test_command, 2048);
        if (with_boot_record_) command_test::radio_booted();
    }
    bool with_boot_record_ = true;
    CliRegistry* registry_ = nullptr;
};

// The NVM service makes the record the command waits for.
class WifiCliTestWithNvm : public WifiCliTest {
protected:
    WifiCliTestWithNvm() { with_boot_record_ = false; }
};

TEST_F(WifiCliTest, NoOrAnUnknownSubcommandPrintsTheUsage) {
    Session session(registry_);
    for (const char* line : {"wifi_cli_test", "wifi_cli_test wifi_start"}) {
        const std::string out = type(session, line);
        EXPECT_TRUE(contains(out, std::string(line) + "\r\n" + kUsage)) << visible(out);
    }
}

TEST_F(WifiCliTest, EachModeBootsItsConfiguration) {
    struct Case {
        std::string args;
        std::string printed;
        uint16_t oper_mode;
        uint8_t region;
        uint32_t feature, tcp_ip, ext_custom, bt, ext_tcp_ip, config;
    };
    const std::string illegal =
        "wifi_cli_test wifi_init: illegal option -- client\r\nusage: wifi_cli_test wifi_init wifi_init Init";
    const std::vector<Case> cases = {
        {"0", "Started client mode", 0, 1, 0x81, 0x80020D0C, 0x28480000, 0, 0x8000A100, 0x04000001},
        {"1", "Started AP mode", 6, 1, 0x01, 0x00000010, 0x00080000, 0, 0, 0},
        {"", "Started STA + AP mode", 9, 1, 0x04, 0x80000814, 0x20480000, 0, 0x80000000, 0x00000001},
        {"3", "Started enterprise client mode", 2, 1, 0x05, 0x80000804, 0x28480000, 0, 0x0000A100, 0},
        {"6", "Started Transmit Test mode", 8, 4, 0x81, 0x80000004, 0x20000000, 0x40000000, 0x80000000, 1},
        // A word that is no number names no mode: the usage, then the default.
        {"client", illegal, 9, 1, 0x04, 0x80000814, 0x20480000, 0, 0x80000000, 0x00000001},
    };
    Session session(registry_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = type(session, "wifi_cli_test wifi_init " + c.args);
        EXPECT_TRUE(contains(out, c.printed)) << visible(out);
        EXPECT_FALSE(contains(out, "Failed")) << visible(out);
        const auto recorded = vexa_nwp::recorded();
        ASSERT_TRUE(recorded.has_value());
        const sl_wifi_device_configuration_t& config = recorded->config;
        EXPECT_EQ(config.boot_option, 0x31);
        EXPECT_EQ(config.band, SL_WIFI_BAND_MODE_2_4GHZ);
        EXPECT_EQ(config.region_code, c.region);
        EXPECT_EQ(config.boot_config.oper_mode, c.oper_mode);
        EXPECT_EQ(config.boot_config.coex_mode, 0);
        EXPECT_EQ(config.boot_config.feature_bit_map, c.feature);
        EXPECT_EQ(config.boot_config.tcp_ip_feature_bit_map, c.tcp_ip);
        EXPECT_EQ(config.boot_config.custom_feature_bit_map, 0x80000000u);
        EXPECT_EQ(config.boot_config.ext_custom_feature_bit_map, c.ext_custom);
        EXPECT_EQ(config.boot_config.bt_feature_bit_map, c.bt);
        EXPECT_EQ(config.boot_config.ext_tcp_ip_feature_bit_map, c.ext_tcp_ip);
        EXPECT_EQ(config.boot_config.config_feature_bit_map, c.config);
        EXPECT_EQ(config.boot_config.ble_feature_bit_map, 0u);
    }
}

TEST_F(WifiCliTest, UnsupportedModesAndSdkFailuresAreReportedInHex) {
    Session session(registry_);
    for (const char* mode : {"4", "5", "7"}) {
        const std::string out = type(session, std::string("wifi_cli_test wifi_init ") + mode);
        EXPECT_TRUE(contains(out,
                             "Selected Wi-Fi mode is not supported. Try 'help'"
                             "Failed to start Wi-Fi interface: 0xb36\r\n"))
            << visible(out);
    }
    EXPECT_FALSE(vexa_nwp::up()) << "an unsupported mode boots nothing";

    vexa_nwp::fail_boot(0x21);
    std::string out = type(session, "wifi_cli_test wifi_init 0");
    EXPECT_TRUE(contains(out, "Failed to start Wi-Fi interface: 0x21\r\n")) << visible(out);
    EXPECT_FALSE(contains(out, "Started")) << visible(out);

    type(session, "wifi_cli_test wifi_init 0");
    ASSERT_TRUE(vexa_nwp::up());
    vexa_nwp::fail_next("sl_wifi_deinit", 1, 0x42);
    out = type(session, "wifi_cli_test wifi_deinit");
    EXPECT_TRUE(contains(out, "Failed to stop Wi-Fi interface: 0x42\r\n")) << visible(out);
    out = type(session, "wifi_cli_test wifi_deinit");
    EXPECT_FALSE(contains(out, "Failed")) << visible(out);
    EXPECT_FALSE(vexa_nwp::up());

    // With the NWP off the scan's start is refused and reported.
    out = type(session, "wifi_cli_test wifi_scan");
    EXPECT_TRUE(contains(out, "Failed to scan Wi-Fi: 0x11\r\n")) << visible(out);
    EXPECT_FALSE(contains(out, "Scanning")) << visible(out);
}

TEST_F(WifiCliTest, ScanPrintsTheStrongestSixteenAsATable) {
    for (int i = 0; i < 20; i++) vexa_nwp::put_ap(ap(i, static_cast<int8_t>(-30 - i)));
    nwp_test::init();
    Session session(registry_);
    const std::string out = scan(session, "wifi_cli_test wifi_scan extra words", "\r\nEnd");
    EXPECT_TRUE(contains(out,
                         "wifi_cli_test wifi_scan not used arg\r\nScanning...\r\n16 scan results:\r\n"
                         "\r\n   SSID                 SECURITY NETWORK       BSSID      CHANNEL RSSI\r\n"
                         "Net0                        0,     1,   02:00:00:00:00:00,    1,  -30\r\n"
                         "Net1                        2,     1,   02:00:00:00:00:01,    2,  -31\r\n"))
        << visible(out);
    EXPECT_TRUE(contains(out, "Net15                       2,     1,   02:00:00:00:00:0f,    3,  -45\r\nEnd"))
        << visible(out);
    EXPECT_FALSE(contains(out, "Net16")) << visible(out);
    EXPECT_FALSE(contains(out, "Failed")) << visible(out);
}

TEST_F(WifiCliTest, EmptyAndFailedScansPrintAnEmptyTable) {
    nwp_test::init();
    Session session(registry_);
    const std::string empty = "0 scan results:\r\n       BSSID      CHANNEL RSSI\r\nEnd";
    std::string out = scan(session, "wifi_cli_test wifi_scan", "\r\nEnd");
    EXPECT_TRUE(contains(out, "Scanning...\r\n" + empty)) << visible(out);
    EXPECT_FALSE(contains(out, "Failed")) << visible(out);

    vexa_nwp::put_ap(ap(1, -40));
    vexa_nwp::fail_scan(0x10002);
    out = scan(session, "wifi_cli_test wifi_scan", "Failed to scan Wi-Fi: 0x10002\r\n");
    EXPECT_TRUE(contains(out, empty + "Failed to scan Wi-Fi: 0x10002\r\n")) << visible(out);
}

// The results of a scan that outran the wait land nowhere: the next scan shows only its own.
TEST_F(WifiCliTest, AScanLongerThanTheWaitTimesOutAndItsLateResultIsDropped) {
    vexa_nwp::put_ap(ap(1, -40));
    nwp_test::init();
    vexa_chip::costs().wifi_scan_band_us = 12'000'000;
    Session session(registry_);
    session.send("wifi_cli_test wifi_scan\r");
    const uint64_t started = vexa_sim::now_ms();
    std::string out = session.watch(10500);
    EXPECT_TRUE(contains(out, "Scanning...\r\nFailed to scan Wi-Fi: 0x7\r\n")) << visible(out);
    EXPECT_FALSE(contains(out, "scan results")) << visible(out);
    out += session.watch(2000);
    EXPECT_GE(vexa_sim::now_ms() - started, 12000u);
    EXPECT_FALSE(contains(out, "scan results")) << visible(out);

    vexa_chip::costs().wifi_scan_band_us = vexa_chip::costs_of(vexa_chip::timing()).wifi_scan_band_us;
    vexa_nwp::put_ap(ap(2, -35));
    out = scan(session, "wifi_cli_test wifi_scan", "\r\nEnd");
    EXPECT_TRUE(contains(out, "2 scan results:")) << visible(out);
    EXPECT_TRUE(contains(out, "Net2 ")) << visible(out);
}

// The NVM service as the boot leaves it keeps working until the console's deinit; its writes then fail,
// and the device goes on answering.
TEST_F(WifiCliTestWithNvm, AfterADeinitTheNvmServiceRefusesWritesAndNothingHalts) {
    nwp_test::init();
    ASSERT_TRUE(nvm_test::start());
    cli_test::run([&] {
        cli_registry_add_command_ex(registry_, "nvm_test", CliCommandFlagDefault, nvm_test_command, nullptr,
                                    2048);
    });
    Session session(registry_);
    type(session, "nvm_test");
    std::string out = type(session, "test");
    EXPECT_TRUE(contains(out, "Write/read key 0x10000 OK\r\n")) << visible(out);
    type(session, "exit");

    type(session, "wifi_cli_test wifi_deinit");
    ASSERT_FALSE(vexa_nwp::up());
    type(session, "nvm_test");
    out = type(session, "test");
    EXPECT_TRUE(contains(out, "Failed to write data to key 0x10000\r\n")) << visible(out);
    out = type(session, "exit");
    EXPECT_TRUE(contains(out, "917>: ")) << visible(out);
    out = type(session, "wifi_cli_test wifi_scan");
    EXPECT_TRUE(contains(out, "Failed to scan Wi-Fi: 0x11\r\n")) << visible(out);
}

}  // namespace
