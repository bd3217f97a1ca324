// wifi_rf_test as the operator meets it: typed into the main shell, its nested shell over the
// client-interface hooks and the NWP model, whose RF call log shows the transmit requests and the
// statistics reports started and stopped, and whose scripted reports the receive test counts.
#include "wifi_rf_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nwp_test_support.h"
#include "test_command_support.h"
#include "vexa_nwp.h"
#include "vexa_nwp_rf.h"
#include "vexa_sim.h"
#include "wifi_rf_calls.h"

namespace {

using cli_test::Session;
using cli_test::visible;
using command_test::contains;
using namespace wifi_rf_test_support;

constexpr const char* kStart = "sl_si91x_transmit_test_start";
constexpr const char* kStop = "sl_si91x_transmit_test_stop";
constexpr const char* kReportStart = "sl_wifi_start_statistic_report";
constexpr const char* kReportStop = "sl_wifi_stop_statistic_report";
const std::string kNote =
    "NOTE: Receive stats testing should be done in a controlled environment (RF shield box or chamber).";

// Types a line and lets the core run ms before reading the screen once (the pipe holds 1 KiB).
std::string type(Session& session, const std::string& line, uint32_t ms = 500) {
    return session.type(line + "\r", ms);
}

// Lets the core run ms, reading the screen every 250 ms: room for a report a second in the pipe.
std::string watch(Session& session, uint32_t ms) {
    std::string out;
    for (uint32_t t = 0; t < ms; t += 250) out += session.type("", 250);
    return out;
}

class WifiRfTest : public ::testing::Test {
protected:
    void SetUp() override {
        command_test::boot();
        registry_ = command_test::registry_with("wifi_rf_test", wifi_rf_test_command, 2048);
        command_test::radio_booted();
    }

    std::string enter(Session& session) {
        const std::string out = type(session, "wifi_rf_test", 500);
        from_ = vexa_nwp::rf_calls().size();
        return out;
    }

    CliRegistry* registry_ = nullptr;
    size_t from_ = 0;
};

TEST_F(WifiRfTest, StartBootsTransmitTestModeWithTheInternalAntennaAndExitDeinits) {
    Session session(registry_);
    const std::string out = enter(session);
    EXPECT_TRUE(contains(out, "| Welcome to Wi-Fi RF test shell! |\r\n")) << visible(out);
    EXPECT_TRUE(contains(out, "Wi-Fi initialization successful")) << visible(out);
    EXPECT_TRUE(contains(out, "start_app: 1")) << visible(out);
    const auto recorded = vexa_nwp::recorded();
    ASSERT_TRUE(recorded.has_value());
    const sl_si91x_boot_configuration_t& boot = recorded->config.boot_config;
    EXPECT_EQ(recorded->config.region_code, SL_WIFI_REGION_WORLD_DOMAIN);
    EXPECT_EQ(boot.oper_mode, SL_WIFI_TRANSMIT_TEST_MODE);
    EXPECT_EQ(boot.feature_bit_map, 0x81u);
    EXPECT_EQ(boot.tcp_ip_feature_bit_map, 0x80000004u);
    EXPECT_EQ(boot.ext_custom_feature_bit_map, 0x20000000u);
    EXPECT_EQ(boot.bt_feature_bit_map, 0x40000000u);
    EXPECT_EQ(boot.config_feature_bit_map, 1u);
    EXPECT_EQ(recorded->antenna, SL_WIFI_ANTENNA_INTERNAL);
    EXPECT_TRUE(vexa_nwp::rf_calls().empty()) << "nothing transmits after the start";

    type(session, "exit");
    EXPECT_FALSE(vexa_nwp::up());
}

TEST_F(WifiRfTest, ParameterGuardsAndTheTransmissionTheyShape) {
    struct Case {
        std::string line;
        std::string printed;
    };
    const std::string red = "\x1b[31m";
    const std::vector<Case> cases = {
        {"set_power 19", red + "argument out of bounds; expected >= 2, <= 18, or 127\r\n"},
        {"set_power 1", red + "argument out of bounds; expected >= 2, <= 127\r\n"},
        {"set_power 128", red + "argument out of bounds; expected >= 2, <= 127\r\n"},
        {"set_power x", red + "expected numeric argument\r\n"},
        {"set_power 5", "Power set to 5\r\n"},
        {"set_channel 15", red + "argument out of bounds; expected >= 1, <= 14\r\n"},
        {"set_channel 14", "Channel set: 2477 MHz\r\n"},
        {"set_mode CW", red + "unrecognized variant\r\n\x1b[0mavailable variants:\r\n"
                              "  burst  continuous  cw  cw_low  cw_high\r\n"},
        {"set_mode cw", "Mode set\r\n"},
        {"set_rate 7",
         red + "unrecognized variant\r\n\x1b[0mavailable variants:\r\n  1  2  5.5  11  6  9  12  18"
               "  24  36  48  54  MCS0  MCS1  MCS2  MCS3  MCS4  MCS5  MCS6  MCS7  MCS7_SG  802.11b_1"
               "  802.11b_5.5  802.11g  802.11n\r\n"},
        {"set_rate 802.11n", "Rate set\r\n"},
    };
    Session session(registry_);
    enter(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = type(session, c.line);
        EXPECT_TRUE(contains(out, c.line + "\r\n" + c.printed)) << visible(out);
    }
    EXPECT_TRUE(since(from_).empty());

    // A mode other than burst warms up with 200 ms of continuous transmission.
    std::string out = type(session, "tx_start", 700);
    EXPECT_TRUE(contains(out, "Transmit test start Success\r\n")) << visible(out);
    std::vector<RfCall> calls = since(from_);
    ASSERT_EQ(names(calls), (std::vector<std::string>{kStart, kStop, kStart}));
    EXPECT_EQ(tx_info(calls[0]).mode, 1);
    EXPECT_NEAR(ms_between(calls[0], calls[1]), 200, 2);
    const sl_si91x_request_tx_test_info_t info = tx_info(calls[2]);
    EXPECT_EQ(info.mode, 2);
    EXPECT_EQ(info.power, 5);
    EXPECT_EQ(info.channel, 14);
    EXPECT_EQ(info.rate, 0x100u);
    EXPECT_EQ(info.length, 100);
    EXPECT_TRUE(vexa_nwp::transmitting());

    // Parameters wait for Idle; the option guard then says nothing more.
    out = type(session, "set_mode burst");
    EXPECT_TRUE(contains(
        out, "set_mode burst\r\n" + red + "invalid state 2; expected to be in state 0\r\n\x1b[0m\r\n"))
        << visible(out);
    EXPECT_FALSE(contains(out, "available")) << visible(out);
    EXPECT_TRUE(contains(type(session, "tx_stop"), "Transmit test stop Success\r\n"));
    EXPECT_TRUE(contains(type(session, "tx_stop"), "Transmit test not started\r\n"));

    // Burst goes straight to the transmission.
    type(session, "set_mode burst");
    const size_t before = vexa_nwp::rf_calls().size();
    type(session, "tx_start");
    calls = since(before);
    ASSERT_EQ(names(calls), (std::vector<std::string>{kStart}));
    EXPECT_EQ(tx_info(calls[0]).mode, 0);
}

TEST_F(WifiRfTest, ReceiveTestAveragesTheCountedReportsAndReturnsToIdle) {
    // The first report is not counted; a report without packets is left out of the averages.
    vexa_nwp::script_stats_reports({{1, 1, 1}, {90, 10, 40}, {0, 0, 41}, {60, 40, 42}});
    Session session(registry_);
    enter(session);
    std::string out = type(session, "rx 3", 100);
    EXPECT_TRUE(contains(out, "Receive Statistics...\r\n" + kNote)) << visible(out);
    // A running receive test is left alone, whatever the count typed with the next rx.
    for (const char* line : {"rx", "rx 7", "rx abc"}) {
        const std::string again = type(session, line, 100);
        EXPECT_TRUE(contains(again, std::string(line) + "\r\nReceive test already enabled\r\n"))
            << visible(again);
        out += again;
    }
    out += watch(session, 5000);
    EXPECT_TRUE(contains(out, "WIFI STATS Recieved packet# 1")) << visible(out);
    EXPECT_TRUE(contains(out, "crc_fail_cnt: 10")) << visible(out);
    EXPECT_TRUE(contains(out, "rssi: -41")) << visible(out);
    EXPECT_TRUE(contains(out, "WIFI STATS Recieved packet# 3")) << visible(out);
    EXPECT_FALSE(contains(out, "packet# 4")) << visible(out);
    EXPECT_TRUE(contains(out, "CRC Average pass% = 75.000000,         CRC Average fail% = 25.000000"))
        << visible(out);
    EXPECT_TRUE(contains(out, "Total : total_crc_pass 150, total_crc_fail 50")) << visible(out);
    EXPECT_TRUE(contains(out, "Stop Statistics Report")) << visible(out);
    EXPECT_EQ(names(since(from_)), (std::vector<std::string>{kReportStart, kReportStop}));
    EXPECT_FALSE(vexa_nwp::stats_report_running());
    EXPECT_TRUE(contains(type(session, "set_power 5"), "Power set to 5\r\n")) << "back in Idle";
}

// Ten reports by default; the totals run past 16 bits with the 254 reports a test may count.
TEST_F(WifiRfTest, ReportCountsAreOneTo254AndTheTotalsHold32Bits) {
    vexa_nwp::set_stats_period_ms(20);
    Session session(registry_);
    enter(session);
    std::string out = type(session, "rx", 100);
    out += session.watch(1000);
    EXPECT_TRUE(contains(out, "WIFI STATS Recieved packet# 10")) << visible(out);
    EXPECT_TRUE(contains(out, "CRC Average pass% = 90.000000,         CRC Average fail% = 10.000000"))
        << visible(out);
    EXPECT_TRUE(contains(out, "Total : total_crc_pass 900, total_crc_fail 100")) << visible(out);

    for (const char* line : {"rx 0", "rx 255", "rx abc", "rx 70000"}) {
        SCOPED_TRACE(line);
        const size_t before = vexa_nwp::rf_calls().size();
        out = type(session, line);
        EXPECT_TRUE(contains(out, std::string(line) + "\r\n\x1b[31minvalid argument\r\n\x1b[0m" + kNote))
            << visible(out);
        EXPECT_TRUE(since(before).empty());
    }
    EXPECT_TRUE(contains(type(session, "set_power 5"), "Power set to 5\r\n"))
        << "a refused count leaves Idle";

    vexa_nwp::script_stats_reports(std::deque<vexa_nwp::StatsReport>(255, {60000, 1000, 40}));
    out = type(session, "rx 254", 100);
    out += session.watch(7000);
    EXPECT_TRUE(contains(out, "Total : total_crc_pass 15240000, total_crc_fail 254000")) << visible(out);
    EXPECT_TRUE(contains(out, "Stop Statistics Report")) << visible(out);
    EXPECT_FALSE(vexa_nwp::stats_report_running());
}

TEST_F(WifiRfTest, TxStartCutsAReceiveTestShortAndTheNextRxReplacesItsStatusThread) {
    Session session(registry_);
    enter(session);
    type(session, "rx 5", 2500);
    std::string out = type(session, "tx_start");
    EXPECT_TRUE(contains(out, "Transmit test start Success\r\n")) << visible(out);
    EXPECT_FALSE(vexa_nwp::stats_report_running());
    out = type(session, "rx");
    EXPECT_TRUE(contains(out, "Transmit test stop Success\r\nReceive Statistics...\r\n")) << visible(out);

    // The rx above stopped the transmission and started a report of its own.
    std::vector<RfCall> calls = since(from_);
    EXPECT_EQ(names(calls),
              (std::vector<std::string>{kReportStart, kReportStop, kStart, kStop, kReportStart}));
    EXPECT_TRUE(vexa_nwp::stats_report_running());
    out = watch(session, 12000);
    EXPECT_TRUE(contains(out, "Total : total_crc_pass 900, total_crc_fail 100")) << visible(out);
    EXPECT_FALSE(vexa_nwp::stats_report_running());
}

// A failure event of the report is kept and the counting goes on with the next report; a refused
// transmit stop is printed in red and still leaves Idle.
TEST_F(WifiRfTest, AReportsFailureEventAndARefusedTransmitStopAreSurvived) {
    vexa_nwp::StatsReport failed;
    failed.failure = 0x42;
    vexa_nwp::script_stats_reports({{1, 1, 1}, failed, {90, 10, 40}, {60, 40, 42}});
    Session session(registry_);
    enter(session);
    std::string out = type(session, "rx 2", 100);
    out += watch(session, 6000);
    EXPECT_TRUE(contains(out, "WIFI STATS Recieved packet# 2")) << visible(out);
    EXPECT_TRUE(contains(out, "CRC Average pass% = 75.000000,         CRC Average fail% = 25.000000"))
        << visible(out);
    EXPECT_TRUE(contains(out, "Stop Statistics Report")) << visible(out);
    EXPECT_FALSE(vexa_nwp::stats_report_running());

    EXPECT_TRUE(contains(type(session, "tx_start"), "Transmit test start Success\r\n"));
    vexa_nwp::fail_next(kStop, 1, 0x42);
    out = type(session, "tx_stop");
    EXPECT_TRUE(contains(out, "\x1b[31mTransmit test stop failed 0x42\r\n\x1b[0m")) << visible(out);
    EXPECT_TRUE(contains(type(session, "set_power 5"), "Power set to 5\r\n")) << "Idle after the refusal";
}

TEST_F(WifiRfTest, ExitDuringAReceiveTestStopsTheReportAndTheTransmitterAndDeinits) {
    Session session(registry_);
    enter(session);
    type(session, "rx 5", 2500);
    const std::string out = type(session, "exit", 500);
    EXPECT_TRUE(contains(out, "917>: ")) << visible(out);
    EXPECT_EQ(names(since(from_)), (std::vector<std::string>{kReportStart, kReportStop, kStop}));
    EXPECT_FALSE(vexa_nwp::up());
    EXPECT_FALSE(vexa_nwp::stats_report_running());
}

TEST_F(WifiRfTest, FailedStartStepsAreReportedInRedAndTheSubcommandsAnswerNotStarted) {
    struct Case {
        std::string fail;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"boot", "\x1b[31mFailed to start Wi-Fi client interface: 0x42\x1b[0m"},
        {"sl_wifi_set_callback", "\x1b[31mFailed to set stats callback: 0x42\x1b[0m"},
        {"sl_wifi_set_antenna", "\x1b[31mFailed to start set Antenna: 0x42\x1b[0m"},
    };
    Session session(registry_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        if (c.fail == "boot") {
            vexa_nwp::fail_boot(0x42);
        } else {
            vexa_nwp::fail_next(c.fail, 1, 0x42);
        }
        std::string out = type(session, "wifi_rf_test");
        EXPECT_TRUE(contains(out, c.printed)) << visible(out);
        EXPECT_FALSE(contains(out, "start_app")) << visible(out);
        EXPECT_FALSE(vexa_nwp::up());
        out = type(session, "rx");
        EXPECT_TRUE(contains(out, "rx\r\n\x1b[31mtest not started\r\n\x1b[0m")) << visible(out);
        out = type(session, "exit");
        EXPECT_TRUE(contains(out, "917>: ")) << visible(out);
    }
}

}  // namespace
