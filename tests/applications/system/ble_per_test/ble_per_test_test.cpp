// ble_per_test as the operator meets it: typed into the main shell, its nested shell brings the network
// processor up, and the PER blocks, the guards' answers and the status lines are checked against what
// the model received and counted.
#include "ble_per_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ble_command_support.h"
#include "ble_per_blocks.h"
#include "rsi_ble_test_mode.h"
#include "test_command_support.h"
#include "vexa_nwp.h"
#include "vexa_nwp_rf.h"

namespace {

using ble_command_test::bytes_of;
using ble_command_test::notified;
using ble_command_test::rf_calls_of;
using cli_test::Session;
using cli_test::visible;
using command_test::contains;
using command_test::type;

// Types ble_per_test into the main shell and drives its nested "ble_per" shell the way an operator
// would, against the radio model. Parameter commands set fields that the tx and rx starts copy
// into PER transmit and receive blocks. The tests compare those blocks byte for byte with the
// ble_per_blocks defaults plus the set fields. A started test takes the shell out of state 0,
// where it refuses parameters and a second start until stop. In the default transmit mode and in
// receive, status lines report the model's counters. kRed and kEnd bracket each refusal printed in
// red.
const std::string kRed = "\x1b[31m";
const std::string kEnd = "\x1b[0m";

class BlePerTest : public ::testing::Test {
protected:
    // The firmware version the model reports. It prints as "1b2.3.4.5.6.7.300": chip_id in hex
    // with rom_id directly after it, then the other fields separated by dots.
    void SetUp() override {
        registry_ = ble_command_test::boot_with("ble_per_test", ble_per_test_command);
        sl_wifi_firmware_version_t version{};
        version.chip_id = 0x1b;
        version.rom_id = 0x2;
        version.major = 3;
        version.minor = 4;
        version.security_version = 5;
        version.patch_num = 6;
        version.customer_id = 7;
        version.build_num = 300;
        vexa_nwp::set_firmware_version(version);
    }

    // Enters the nested shell and waits 1000 ms, long enough for the start's status lines to be
    // printed.
    std::string enter(Session& session) { return type(session, "ble_per_test", 1000); }

    CliRegistry* registry_ = nullptr;
};

TEST_F(BlePerTest, BringsTheRadioUpAfterTheBannerAndDownAtExit) {
    Session session(registry_);
    const std::string out = enter(session);
    EXPECT_TRUE(contains(out, "| Welcome to BLE PER shell! |\r\n")) << visible(out);
    EXPECT_TRUE(contains(out, "ble_per>: ")) << visible(out);
    // The banner is printed before the radio is brought up.
    EXPECT_LT(out.find("Welcome"), out.find("Wireless Initialization Success")) << visible(out);
    const std::vector<std::string> expected = {
        "Wireless Initialization Success",
        "Set Region Success",
        "Disable WLAN radio success",
        "Firmware version is: 1b2.3.4.5.6.7.300",
        "Local device address : A1:02:03:04:05:06",
        "Local name set to: BLE_PERIPHERAL",
        "start_app: 1",
    };
    EXPECT_EQ(notified(out, "ble_per"), expected) << visible(out);

    const auto recorded = vexa_nwp::recorded();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->config.boot_config.coex_mode, SL_WIFI_SYSTEM_WLAN_BLE_MODE);
    EXPECT_EQ(recorded->config.boot_config.tcp_ip_feature_bit_map, 0x80000000u);
    EXPECT_TRUE(recorded->default_handler);
    // The region is set to the US and the WLAN radio is disabled, matching the start's status
    // lines.
    EXPECT_EQ(recorded->region_code, std::optional<uint32_t>(SL_WIFI_REGION_US));
    EXPECT_TRUE(recorded->wlan_radio_disabled);

    const std::string left = type(session, "exit");
    EXPECT_TRUE(contains(left, "917>: ")) << visible(left);
    EXPECT_FALSE(vexa_nwp::up());
    // Exit takes the radio down with exactly one deinit.
    EXPECT_EQ(vexa_nwp::calls_of("sl_wifi_deinit").size(), 1u);
}

TEST_F(BlePerTest, AFailedStartStepIsNamedAndLeavesNoTestBehind) {
    struct Case {
        const char* function;
        const char* line;
    };
    // Each case fails one start step with SL_STATUS_INVALID_PARAMETER, which the line prints as
    // 0x00000021. The cases run in one session, entering and leaving the nested shell each time.
    const std::vector<Case> cases = {
        {"sl_wifi_init", "Wireless initialization failed, error code: 0x00000021"},
        {"sl_si91x_set_device_region", "Failed to set region, error code: 0x00000021"},
        {"sl_si91x_disable_radio", "Failed to disable WLAN radio, error code: 0x00000021"},
        {"sl_wifi_get_firmware_version", "Failed to fetch firmware version, error code: 0x00000021"},
        {"rsi_bt_get_local_device_address", "Failed to get local device address, error code: 0x00000021"},
        {"rsi_bt_set_local_name", "Failed to set local name, error code: 0x00000021"},
        {"rsi_bt_get_local_name", "Failed to get local name, error code: 0x00000021"},
    };
    Session session(registry_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        vexa_nwp::clear_calls();
        vexa_nwp::fail_next(c.function, 1, SL_STATUS_INVALID_PARAMETER);
        const std::vector<std::string> lines = notified(enter(session), "ble_per");
        ASSERT_GE(lines.size(), 2u);
        // The failing step's own line comes second to last, followed by the general failure line.
        EXPECT_EQ(lines[lines.size() - 2], c.line);
        EXPECT_EQ(lines.back(), "Failed to start BLE PER test");
        EXPECT_FALSE(vexa_nwp::up());
        EXPECT_EQ(vexa_nwp::calls_of("sl_wifi_deinit").size(), 1u);
        // After a failed start, starting, stopping and parameters are all refused with "test not
        // started".
        for (const char* subcommand : {"tx", "stop", "channel 5"}) {
            const std::string out = type(session, subcommand);
            EXPECT_TRUE(contains(out, kRed + "test not started\r\n" + kEnd)) << visible(out);
        }
        EXPECT_TRUE(rf_calls_of("rsi_ble_per_transmit").empty());
        // The stop ran once, with the start: leaving frees nothing again.
        EXPECT_TRUE(contains(type(session, "exit"), "917>: "));
        // The failed start already deinitialised the radio, so exit adds no second deinit.
        EXPECT_EQ(vexa_nwp::calls_of("sl_wifi_deinit").size(), 1u);
    }
}

TEST_F(BlePerTest, ParametersPassTheirGuardsIntoBothBlocks) {
    const std::string channel_usage =
        "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing\r\n";
    const std::string length_usage = "Usage: payload_len <1..255>\r\n  Payload length\r\n";
    const std::string power_usage =
        "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported "
        "by "
        "Country region\r\n";
    const std::string bounds = "argument out of bounds; expected >= ";
    struct Case {
        const char* line;
        std::string expected;
    };
    // The cases check bounds and parsing. A missing or non-numeric argument is refused as
    // non-numeric, and an extra argument after a valid one is ignored. tx_power 50 lies inside
    // 1..127 but not in 1..10 or 127, so it prints only the usage.
    const std::vector<Case> cases = {
        {"channel 40", kRed + bounds + "0, <= 39\r\n" + kEnd + channel_usage},
        {"channel x", kRed + "expected numeric argument\r\n" + kEnd + channel_usage},
        {"channel", kRed + "expected numeric argument\r\n" + kEnd + channel_usage},
        {"channel -1", kRed + bounds + "0, <= 39\r\n" + kEnd + channel_usage},
        {"channel 7 9", "BLE channel set to 7"},
        {"payload_len 0", kRed + bounds + "1, <= 255\r\n" + kEnd + length_usage},
        {"payload_len 256", kRed + bounds + "1, <= 255\r\n" + kEnd + length_usage},
        {"payload_len 255", "Payload length set to 255"},
        {"tx_power 0", kRed + bounds + "1, <= 127\r\n" + kEnd + power_usage},
        {"tx_power 128", kRed + bounds + "1, <= 127\r\n" + kEnd + power_usage},
        {"tx_power 50", "tx_power 50\r\n" + power_usage},
        {"tx_power 127", "Tx power set to 127"},
        {"tx_power 10", "Tx power set to 10"},
        {"phy_rate 2", "PHY rate set to 2"},
        {"payload_type 3", "Payload type set to 3"},
        {"payload_type 8", kRed + bounds + "0, <= 7\r\n" + kEnd + "Usage: payload_type <0..7>\r\n"},
        {"hopping 2", "Hopping set to 2\r\n"},
        {"mode 3", kRed + bounds + "0, <= 2\r\n" + kEnd + "Usage: mode <0..2>\r\n  Transmit mode\r\n"},
        {"mode 0", "Transmit mode set to 0"},
    };
    Session session(registry_);
    enter(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = type(session, c.line);
        EXPECT_TRUE(contains(out, c.expected)) << visible(out);
    }
    // tx_power 50 printed no guard message.
    EXPECT_FALSE(contains(type(session, "tx_power 50"), kRed));

    // The expected transmit block is the default one with the fields the commands above set.
    // Channel 7 goes into both the receive and transmit channel fields.
    rsi_ble_per_transmit_t tx = ble_per_blocks::transmit();
    tx.rx_chnl_num = tx.tx_chnl_num = 7;
    tx.pkt_len[0] = 255;  // the high byte stays 0
    tx.tx_power = 10;
    tx.phy_rate = 4;  // index 2: 125 kbps
    tx.payload_type = 3;
    tx.freq_hop_en = 2;
    // Starting prints the block field by field, and then the model's recorded block must equal the
    // expected bytes.
    const std::string started = type(session, "tx");
    EXPECT_TRUE(
        contains(started,
                 "BLE PER test Tx started\r\ncmd id: 0x13\r\nenable: 1\r\naccess_addr: 0x71764129\r\n"
                 "pkt_len: 255\r\nphy_rate: 4\r\nrx_chnl_num: 7\r\ntx_chnl_num: 7\r\nscrambler_seed: 0\r\n"
                 "payload_type: 3\r\nle_chnl_type: 1\r\ntx_power: 10\r\ntransmit_mode: 0\r\n"
                 "freq_hop_en: 2\r\nant_sel: 2\r\ninter_pkt_gap: 0\r\npll_mode: 0\r\nrf_type: 1\r\n"
                 "rf_chain: 2\r\n"))
        << visible(started);
    ASSERT_EQ(rf_calls_of("rsi_ble_per_transmit").size(), 1u);
    EXPECT_EQ(rf_calls_of("rsi_ble_per_transmit")[0].block, bytes_of(tx));

    // After stopping, the receive block carries the same channel and PHY rate, and its other
    // fields keep the defaults.
    type(session, "stop");
    type(session, "rx");
    rsi_ble_per_receive_t rx = ble_per_blocks::receive();
    rx.rx_chnl_num = rx.tx_chnl_num = 7;
    rx.phy_rate = 4;
    ASSERT_EQ(rf_calls_of("rsi_ble_per_receive").size(), 1u);
    EXPECT_EQ(rf_calls_of("rsi_ble_per_receive")[0].block, bytes_of(rx));
}

TEST_F(BlePerTest, ARunningTestRefusesParametersAndASecondStart) {
    struct Case {
        const char* start;
        // The state number the refusal names: 1 while transmitting, 2 while receiving.
        int state;
        const char* stopped;
    };
    const std::vector<Case> cases = {
        {"tx", 1, "BLE PER test Tx stopped\r\n"},
        {"rx", 2, "BLE PER test Rx stopped\r\n"},
    };
    Session session(registry_);
    enter(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        type(session, c.start);
        const std::string refused = type(session, "channel 5");
        EXPECT_TRUE(contains(refused, kRed + "invalid state " + std::to_string(c.state) +
                                          "; expected to be in state 0\r\n" + kEnd +
                                          "Usage: channel <0..39>"))
            << visible(refused);
        // Either start is refused while a test runs.
        for (const char* again : {"tx", "rx"}) {
            const std::string out = type(session, again);
            EXPECT_TRUE(contains(out, kRed + "Invalid state\r\n" + kEnd)) << visible(out);
        }
        EXPECT_TRUE(contains(type(session, "stop"), c.stopped));
        EXPECT_EQ(vexa_nwp::ble_test(), vexa_nwp::BleTest::None);
        // A stop when idle prints "Invalid state" as plain text, not in red.
        const std::string idle = type(session, "stop");
        EXPECT_TRUE(contains(idle, "stop\r\nInvalid state\r\n")) << visible(idle);
        EXPECT_FALSE(contains(idle, kRed)) << visible(idle);
    }
    // A failed start stays Idle: parameters can change at once.
    vexa_nwp::fail_next("rsi_ble_per_transmit", 1);
    const std::string failed = type(session, "tx");
    EXPECT_TRUE(contains(failed, kRed + "Failed to start BLE PER TX test, error code: 0x00000001" + kEnd))
        << visible(failed);
    EXPECT_TRUE(contains(type(session, "channel 5"), "BLE channel set to 5"));
}

// Every refusal of the radio to start or stop a test is printed in red with its status, and the test is
// Idle afterwards: no status line follows, and a parameter is taken at once. (A refused stop leaves the
// radio's test to the exit's deinit.)
TEST_F(BlePerTest, ARefusedStartOrStopIsPrintedInRedAndLeavesIdle) {
    struct Case {
        const char* start;
        const char* function;
        bool fail_stop;
        std::string red;
    };
    const std::vector<Case> cases = {
        {"rx", "rsi_ble_per_receive", false,
         kRed + "Failed to start BLE PER RX test, error code: 0x00000001\r\n" + kEnd},
        {"tx", "rsi_ble_per_transmit", true,
         kRed + "Failed to stop BLE PER TX test, error code: 0x00000001\r\n" + kEnd},
        {"rx", "rsi_ble_per_receive", true,
         kRed + "Failed to stop BLE PER RX test, error code: 0x00000001\r\n" + kEnd},
    };
    Session session(registry_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.red);
        enter(session);
        // A stop goes through the same function as its start, so setting the failure after a
        // successful start makes only the stop fail. For the start cases it is set before the
        // start.
        if (!c.fail_stop) vexa_nwp::fail_next(c.function, 1);
        std::string out = type(session, c.start);
        if (c.fail_stop) {
            vexa_nwp::fail_next(c.function, 1);
            out += type(session, "stop");
        }
        EXPECT_TRUE(contains(out, c.red)) << visible(out);
        EXPECT_TRUE(contains(type(session, "channel 5"), "BLE channel set to 5"));
        // Over 1.2 s no "Stats" line appears, so no status thread kept running after the refusal.
        const std::string after = session.watch(1200);
        EXPECT_FALSE(contains(after, "Stats")) << "no status thread is left: " << visible(after);
        // Each case leaves with exit and enters again at the top of the next, which brings the
        // radio up again.
        EXPECT_TRUE(contains(type(session, "exit"), "917>: "));
        EXPECT_EQ(vexa_nwp::ble_test(), vexa_nwp::BleTest::None);
    }
}

TEST_F(BlePerTest, StatusLinesFollowTheModelsCounters) {
    // The model's counters grow at these rates per second, and it reports the RSSI as -33.
    vexa_nwp::BleRfRates rates;
    rates.tx_dones_per_s = 800;
    rates.crc_pass_per_s = 1000;
    rates.crc_fail_per_s = 10;
    rates.rssi = -33;
    vexa_nwp::set_ble_rf_rates(rates);
    Session session(registry_);
    enter(session);

    struct Case {
        const char* start;
        const char* function;
        const char* head;
        const char* counter;  // the line whose number follows the rate
        uint32_t per_s;
    };
    const std::vector<Case> cases = {
        {"rx", "rsi_ble_per_receive", "Rx Stats", "crc_pass_cnt: ", 1000},
        {"tx", "rsi_ble_per_transmit", "Tx Stats", "tx_dones: ", 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // The start is sent without waiting, and the 2.1 s watch collects the status lines it
        // prints.
        session.send(std::string(c.start) + "\r");
        const std::vector<std::string> lines = notified(session.watch(2100), "ble_per");
        type(session, "stop");
        // The model counts from the start's block.
        const uint64_t started_us = rf_calls_of(c.function).rbegin()[1].time_us;
        std::vector<long> counts;
        for (size_t i = 0; i < lines.size(); i++) {
            // Only lines starting with the counter's name are kept, and the number after the name
            // is parsed.
            if (lines[i].rfind(c.counter, 0) == 0)
                counts.push_back(std::stol(lines[i].substr(strlen(c.counter))));
        }
        // One report every 500 ms, the first at once.
        ASSERT_GE(counts.size(), 4u) << lines.size();
        // Reports at 0, 500, 1000, 1500 and 2000 ms give at most five in the 2.1 s watch; the
        // lower bound of four allows for timing at the edges.
        ASSERT_LE(counts.size(), 5u);
        EXPECT_EQ(lines[0], c.head);
        for (size_t i = 1; i < counts.size(); i++) {
            const long step = counts[i] - counts[i - 1];
            // Between reports the counter grows by half the per-second rate, within 2: 500 for
            // 1000/s, 400 for 800/s.
            EXPECT_NEAR(step, c.per_s / 2, 2) << i;
        }
        std::vector<vexa_nwp::RfCall> reads;
        // Only statistics reads from the start on are kept, so the read at a count's index is the
        // one that produced it.
        for (const auto& read : rf_calls_of("rsi_bt_per_stats")) {
            if (read.time_us >= started_us) reads.push_back(read);
        }
        ASSERT_GE(reads.size(), counts.size());
        // The last count should equal the rate times the time from the start to the read that
        // produced it. For 1000/s and a read 2 s in, that is 2000, within 1000 / 100 + 2 = 12.
        const double expected = double(c.per_s) * (reads[counts.size() - 1].time_us - started_us) / 1e6;
        EXPECT_NEAR(counts.back(), expected, c.per_s / 100.0 + 2);
        // The receive case also shows the RSSI and the failed CRC count: 10 failures per second
        // give 5 after half a second.
        if (c.per_s == 1000) {
            EXPECT_TRUE(std::find(lines.begin(), lines.end(), "rssi: -33") != lines.end());
            EXPECT_TRUE(std::find(lines.begin(), lines.end(), "crc_fail_cnt: 5") != lines.end());
        }
    }
}

TEST_F(BlePerTest, ContinuousAndCwTransmitsRunWithoutStatusLines) {
    Session session(registry_);
    enter(session);
    // In continuous and CW modes a transmit runs, but no statistics are read or printed during 1.2
    // s.
    for (const char* mode : {"mode 1", "mode 2"}) {
        SCOPED_TRACE(mode);
        type(session, mode);
        vexa_nwp::clear_calls();
        // session.type waits the full 1200 ms after sending, long enough for status lines to have
        // appeared in the default mode.
        const std::string out = session.type("tx\r", 1200);
        EXPECT_FALSE(contains(out, "Tx Stats")) << visible(out);
        EXPECT_TRUE(rf_calls_of("rsi_bt_per_stats").empty());
        EXPECT_EQ(vexa_nwp::ble_test(), vexa_nwp::BleTest::PerTransmit);
        EXPECT_TRUE(contains(type(session, "stop"), "BLE PER test Tx stopped\r\n"));
        EXPECT_EQ(vexa_nwp::ble_test(), vexa_nwp::BleTest::None);
    }
}

TEST_F(BlePerTest, ExitWhileReceivingEndsTheStatusThreadAndTheRadioWithoutAStopCall) {
    Session session(registry_);
    enter(session);
    session.send("rx\r");
    // 700 ms lets the receive test and its status reports run before exit.
    session.watch(700);
    vexa_nwp::clear_calls();
    // Exit is given 1.5 s to end the status thread and take the radio down.
    const std::string out = type(session, "exit", 1500);
    EXPECT_TRUE(contains(out, "917>: ")) << visible(out);
    EXPECT_FALSE(vexa_nwp::up());
    // The deinit ended the test: no receive block with enable 0 went out.
    for (const auto& call : rf_calls_of("rsi_ble_per_receive")) EXPECT_NE(call.block[1], 0);
    const auto deinit = vexa_nwp::calls_of("sl_wifi_deinit");
    ASSERT_EQ(deinit.size(), 1u);
    // The status thread ended before the radio went down, and reads nothing after.
    session.watch(1000);
    for (const auto& read : rf_calls_of("rsi_bt_per_stats")) EXPECT_LT(read.time_us, deinit[0].time_us);
    // Another 600 ms later, no receive status has been printed.
    EXPECT_FALSE(contains(session.watch(600), "Rx Stats"));
}

}  // namespace
