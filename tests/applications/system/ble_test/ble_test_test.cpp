// ble_test as the operator meets it: typed into the main shell, its nested shell brings the network
// processor up in BLE-only mode and runs the direct test mode; the arguments the model received, the
// texts and the received count are checked against the model.
#include "ble_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ble_command_support.h"
#include "test_command_support.h"
#include "vexa_nwp.h"
#include "vexa_nwp_rf.h"

namespace {

using ble_command_test::notified;
using ble_command_test::rf_calls_of;
using cli_test::Session;
using cli_test::visible;
using command_test::contains;
using command_test::type;

// kRed and kEnd are the ANSI escape pair that the shell wraps errors in, so expectations built
// from them pin the colour codes exactly where the shell writes them.
const std::string kRed = "\x1b[31m";
const std::string kEnd = "\x1b[0m";

class BleTest : public ::testing::Test {
protected:
    // SetUp runs before each test body, so every Session a test opens finds a main shell with
    // ble_test registered.
    void SetUp() override { registry_ = ble_command_test::boot_with("ble_test", ble_test_command); }

    // enter passes 800 as type's third argument, where other commands use its default; the text it
    // returns holds the banner, the bring-up notifications and the ble_per prompt.
    std::string enter(Session& session) { return type(session, "ble_test", 800); }

    CliRegistry* registry_ = nullptr;
};

// The model's received count follows its configured rate times the time spent receiving, so the
// rate is set to 250 packets per second before the shell starts.
TEST_F(BleTest, ReceivesWithTheDefaultsAndCountsAtStop) {
    vexa_nwp::BleRfRates rates;
    rates.dtm_packets_per_s = 250;
    vexa_nwp::set_ble_rf_rates(rates);
    Session session(registry_);
    const std::string out = enter(session);
    EXPECT_TRUE(contains(out, "| Welcome to BLE Test shell! |\r\n")) << visible(out);
    EXPECT_TRUE(contains(out, "ble_per>: ")) << visible(out);
    // Exactly three ble_per notifications means the initialization, firmware and address steps all
    // succeeded and no error line was added.
    const std::vector<std::string> lines = notified(out, "ble_per");
    ASSERT_EQ(lines.size(), 3u) << visible(out);
    EXPECT_EQ(lines[0], "Wi-Fi initialization is successful");
    // rfind at position 0 is a prefix test, so any version text after the label passes.
    EXPECT_EQ(lines[1].rfind("Firmware version is: ", 0), 0u);
    EXPECT_EQ(lines[2], "Local device address A1:02:03:04:05:06");
    const auto recorded = vexa_nwp::recorded();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->config.boot_config.coex_mode, SL_WIFI_SYSTEM_BLE_MODE);
    // The boot configuration recorded by the model shows the bring-up asked for BLE-only
    // coexistence.
    EXPECT_EQ(recorded->config.boot_config.tcp_ip_feature_bit_map, 0x80000004u);

    const std::string started = type(session, "rx");
    // With no parameters typed, the defaults show here: channel 16 gives 2402 + 2 * 16 = 2434 MHz
    // and PHY 1 prints as 1Mbps, matching the block {16, 1, 0}.
    EXPECT_TRUE(contains(started, "rx\r\nRx test mode started. Channel:2434Mhz, Phy:1Mbps\r\n"))
        << visible(started);
    ASSERT_EQ(rf_calls_of("rsi_ble_rx_test_mode").size(), 1u);
    EXPECT_EQ(rf_calls_of("rsi_ble_rx_test_mode")[0].block, (std::vector<uint8_t>{16, 1, 0}));
    // watch lets virtual time run while the model counts packets.
    session.watch(2000);
    const std::string stopped = type(session, "stop");
    const auto end = rf_calls_of("rsi_ble_end_test_mode");
    ASSERT_EQ(end.size(), 1u);
    // The run time comes from the two calls' timestamps; for example, 2 s at 250 packets per
    // second expects 500, within 1 for rounding at the ends.
    const uint64_t ran_us = end[0].time_us - rf_calls_of("rsi_ble_rx_test_mode")[0].time_us;
    const std::string prefix = "Rx mode stopped, number of packets: ";
    const size_t at = stopped.find(prefix);
    ASSERT_NE(at, std::string::npos) << visible(stopped);
    EXPECT_NEAR(std::stol(stopped.substr(at + prefix.size())), 250.0 * ran_us / 1e6, 1) << visible(stopped);
    EXPECT_EQ(vexa_nwp::ble_test(), vexa_nwp::BleTest::None);
}

// Bounds are inclusive: 39, 251, 3 and 7 are accepted silently, while 40, 0, 252 and 4 print a red
// bound and then the usage.
TEST_F(BleTest, ParametersPassTheirGuardsSilentlyAndNameTheirValues) {
    const std::string bounds = "argument out of bounds; expected >= ";
    struct Case {
        const char* line;
        std::string expected;  // between the echoed line and the prompt
    };
    const std::vector<Case> cases = {
        {"channel 40",
         kRed + bounds + "0, <= 39\r\n" + kEnd +
             "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing\r\n"},
        {"payload_len 0",
         kRed + bounds + "1, <= 251\r\n" + kEnd + "Usage: payload_len <1..251>\r\n  Payload length\r\n"},
        {"payload_len 252",
         kRed + bounds + "1, <= 251\r\n" + kEnd + "Usage: payload_len <1..251>\r\n  Payload length\r\n"},
        {"phy_rate 4", kRed + bounds + "0, <= 3\r\n" + kEnd +
                           "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps\r\n"},
        {"payload_type x", kRed + "expected numeric argument\r\n" + kEnd + "Usage: payload_type <0..7>\r\n"},
        {"channel 39", ""},
        {"payload_len 251", ""},
        {"phy_rate 3", ""},
        {"payload_type 7", ""},
    };
    Session session(registry_);
    enter(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = type(session, c.line);
        EXPECT_TRUE(contains(out, std::string(c.line) + "\r\n" + c.expected)) << visible(out);
        // An empty expected text would match any output, so accepted lines must also be followed
        // at once by a blank line and the prompt.
        if (c.expected.empty()) {
            EXPECT_TRUE(contains(out, std::string(c.line) + "\r\n\r\nble_per>: ")) << visible(out);
        }
    }
    // The last accepted values stay in force: channel 39 gives 2402 + 78 = 2480 MHz, PHY 3 prints
    // as 500Kbps, and payload type 7 prints by name.
    const std::string started = type(session, "tx");
    EXPECT_TRUE(contains(started,
                         "Tx test mode started. Channel:2480Mhz, Phy:500Kbps, Payload_len:251, "
                         "Payload_type:Alt Zero Alt One"))
        << visible(started);
    // The transmit block is ordered channel, PHY, length and type, and PHY index 3 goes out as 4.
    EXPECT_EQ(rf_calls_of("rsi_ble_tx_test_mode").back().block, (std::vector<uint8_t>{39, 4, 251, 7}));
    EXPECT_TRUE(contains(type(session, "stop"), "stop\r\nTx mode stopped\r\n"));

    // The PHY values are not the PER test's: index 2 is 3 here.
    type(session, "phy_rate 2");
    EXPECT_TRUE(contains(type(session, "rx"), "Rx test mode started. Channel:2480Mhz, Phy:125Kbps"));
    // The receive block carries no payload fields, only the channel, the PHY and a trailing 0.
    EXPECT_EQ(rf_calls_of("rsi_ble_rx_test_mode").back().block, (std::vector<uint8_t>{39, 3, 0}));
}

TEST_F(BleTest, StatesRefuseWhatTheyCannotDo) {
    Session session(registry_);
    enter(session);
    // A stop while Idle is refused before any RF call is made.
    const std::string idle = type(session, "stop");
    EXPECT_TRUE(contains(idle, "stop\r\n" + kRed + "Invalid state" + kEnd + "\r\n")) << visible(idle);
    EXPECT_TRUE(rf_calls_of("rsi_ble_end_test_mode").empty());

    type(session, "tx");
    // While transmitting, both start commands are refused and the model stays in DtmTransmit.
    EXPECT_TRUE(contains(type(session, "tx"), kRed + "Invalid state" + kEnd));
    EXPECT_TRUE(contains(type(session, "rx"), kRed + "Invalid state" + kEnd));
    EXPECT_EQ(vexa_nwp::ble_test(), vexa_nwp::BleTest::DtmTransmit);
    // Parameters change only in state 0; the message names state 1 because a transmit is running.
    const std::string refused = type(session, "payload_type 1");
    EXPECT_TRUE(contains(refused, kRed + "invalid state 1; expected to be in state 0\r\n" + kEnd +
                                      "Usage: payload_type <0..7>"))
        << visible(refused);
    type(session, "stop");

    // A start that fails still leaves its state: parameters wait for a stop.
    vexa_nwp::fail_next("rsi_ble_rx_test_mode", 1);
    EXPECT_TRUE(contains(type(session, "rx"), kRed + "Failed to start Rx test mode" + kEnd));
    // State 2 shows that the failed receive start still left the shell in its receive state.
    EXPECT_TRUE(contains(type(session, "channel 1"), "invalid state 2; expected to be in state 0"));
    // A stop that fails still returns to Idle.
    vexa_nwp::fail_next("rsi_ble_end_test_mode", 1);
    EXPECT_TRUE(contains(type(session, "stop"), kRed + "Failed to stop test mode" + kEnd));
    // The silent accept shows the shell is in state 0 again.
    EXPECT_TRUE(contains(type(session, "channel 1"), "channel 1\r\n\r\nble_per>: "));
}

// Each case fails one bring-up step inside the same session; only the tail of the notifications is
// compared, so lines printed before the failure do not matter.
TEST_F(BleTest, AFailedBringUpIsNamedAndLeavesNoTestBehind) {
    struct Case {
        const char* function;
        std::vector<std::string> last_lines;
        bool started;
    };
    const std::vector<Case> cases = {
        {"sl_wifi_init", {"Wi-Fi Initialization Failed, Error Code : 0x21"}, false},
        {"rsi_bt_get_local_device_address", {"Get local device address failed = 21"}, false},
        // A version that cannot be read does not end the start.
        {"sl_wifi_get_firmware_version",
         {"Firmware version Failed, Error Code : 0x21", "Local device address A1:02:03:04:05:06"},
         true},
    };
    Session session(registry_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // Clearing the call log keeps the deinit count to the current case.
        vexa_nwp::clear_calls();
        // The same status appears as 0x21 in one message and as 21 in the other.
        vexa_nwp::fail_next(c.function, 1, SL_STATUS_INVALID_PARAMETER);
        const std::vector<std::string> lines = notified(enter(session), "ble_per");
        ASSERT_GE(lines.size(), c.last_lines.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - c.last_lines.size(), lines.end()), c.last_lines);
        EXPECT_EQ(vexa_nwp::up(), c.started);
        const std::string out = type(session, "rx");
        // rx is refused with "test not started" only when the bring-up stopped; a failed firmware
        // read still lets the test start.
        EXPECT_EQ(contains(out, kRed + "test not started\r\n" + kEnd), !c.started) << visible(out);
        // Exit returns to the main prompt and deinitializes exactly once, whether or not the
        // bring-up succeeded.
        EXPECT_TRUE(contains(type(session, "exit"), "917>: "));
        EXPECT_FALSE(vexa_nwp::up());
        EXPECT_EQ(vexa_nwp::calls_of("sl_wifi_deinit").size(), 1u);
    }
}

// Exiting while receiving issues no end-test call; the deinit alone returns the model to None.
TEST_F(BleTest, ExitWhileReceivingEndsTheTestByTheDeinitAlone) {
    Session session(registry_);
    enter(session);
    type(session, "rx");
    EXPECT_TRUE(contains(type(session, "exit"), "917>: "));
    EXPECT_FALSE(vexa_nwp::up());
    EXPECT_EQ(vexa_nwp::ble_test(), vexa_nwp::BleTest::None);
    EXPECT_TRUE(rf_calls_of("rsi_ble_end_test_mode").empty());
}

}  // namespace
