// wifi_calibration as the operator meets it: typed into the main shell, its nested shell over the
// client-interface hooks and the NWP model, whose RF call log shows every transmit start and stop with
// its request and time. The calibration store itself is the model's.
#include "wifi_calibration.h"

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

// Types a line and lets the core run ms before reading the screen once (the pipe holds 1 KiB).
std::string type(Session& session, const std::string& line, uint32_t ms = 700) {
    return session.type(line + "\r", ms);
}

constexpr const char* kStart = "sl_si91x_transmit_test_start";
constexpr const char* kStop = "sl_si91x_transmit_test_stop";

class WifiCalibration : public ::testing::Test {
protected:
    void SetUp() override {
        command_test::boot();
        registry_ = command_test::registry_with("wifi_calibration", wifi_calibration_command, 2048);
        command_test::radio_booted();
    }

    // Enters the shell and lets the start's transmissions settle into CW.
    std::string enter(Session& session) {
        const std::string out = type(session, "wifi_calibration", 1500);
        from_ = vexa_nwp::rf_calls().size();
        return out;
    }

    // The restart's four steps, 200 ms apart, ending in the given request.
    void expect_restart(const std::vector<RfCall>& calls, uint16_t mode) {
        ASSERT_EQ(names(calls), (std::vector<std::string>{kStop, kStart, kStop, kStart}));
        EXPECT_EQ(tx_info(calls[1]).mode, 1);
        EXPECT_EQ(tx_info(calls[3]).mode, mode);
        for (size_t i = 1; i < calls.size(); i++) EXPECT_NEAR(ms_between(calls[i - 1], calls[i]), 200, 2);
    }

    CliRegistry* registry_ = nullptr;
    size_t from_ = 0;
};

TEST_F(WifiCalibration, StartBootsTransmitTestModeAndEndsInCwAndExitStopsThenDeinits) {
    Session session(registry_);
    const std::string out = enter(session);
    EXPECT_TRUE(contains(out, "| Welcome to Wi-Fi calibration shell! |\r\n")) << visible(out);
    EXPECT_TRUE(contains(out, "Wi-Fi initialization successful")) << visible(out);
    EXPECT_TRUE(contains(out, "Transmit test started")) << visible(out);
    EXPECT_TRUE(contains(out, "wifi_calibration>: ")) << visible(out);

    const auto recorded = vexa_nwp::recorded();
    ASSERT_TRUE(recorded.has_value());
    const sl_si91x_boot_configuration_t& boot = recorded->config.boot_config;
    EXPECT_EQ(recorded->config.region_code, SL_WIFI_REGION_WORLD_DOMAIN);
    EXPECT_EQ(boot.oper_mode, SL_WIFI_TRANSMIT_TEST_MODE);
    EXPECT_EQ(boot.feature_bit_map, 0x6u);
    EXPECT_EQ(boot.tcp_ip_feature_bit_map, 0x4u);
    EXPECT_EQ(boot.ext_custom_feature_bit_map, 0x28440000u);
    EXPECT_EQ(boot.ext_tcp_ip_feature_bit_map, 0x80000000u);
    EXPECT_EQ(boot.config_feature_bit_map, 0u);

    const std::vector<RfCall> calls = vexa_nwp::rf_calls();
    ASSERT_EQ(names(calls), (std::vector<std::string>{kStart, kStop, kStart}));
    const sl_si91x_request_tx_test_info_t first = tx_info(calls[0]);
    EXPECT_EQ(first.enable, 1);
    EXPECT_EQ(first.power, 12);
    EXPECT_EQ(first.rate, 0x8Bu);
    EXPECT_EQ(first.length, 30);
    EXPECT_EQ(first.mode, 1);
    EXPECT_EQ(first.channel, 1);
    EXPECT_EQ(tx_info(calls[2]).mode, 2);
    EXPECT_NEAR(ms_between(calls[0], calls[1]), 200, 2);
    EXPECT_NEAR(ms_between(calls[1], calls[2]), 200, 2);
    EXPECT_TRUE(vexa_nwp::transmitting());

    type(session, "exit");
    EXPECT_EQ(names(since(from_)), (std::vector<std::string>{kStop}));
    EXPECT_FALSE(vexa_nwp::up());
}

TEST_F(WifiCalibration, ParameterSubcommandsCheckTheirArgumentsAndRestartTheTransmission) {
    struct Case {
        std::string line;
        std::string printed;  // "" when the line restarts the transmission
        uint16_t power = 0, channel = 0, mode = 0;
        uint32_t rate = 0;
    };
    const std::string channel_usage = "set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r\n";
    const std::vector<Case> cases = {
        {"set_power 1", "Invalid power value\r\n"},
        {"set_power 19", "Invalid power value\r\n"},
        {"set_power 126", "Invalid power value\r\n"},
        {"set_power x", "set_power <power>  default=12, 2-18dBm, 127-max power\r\n"},
        {"set_power 2", "", 2, 1, 2, 0x8B},
        {"set_power 18", "", 18, 1, 2, 0x8B},
        {"set_power 127", "", 127, 1, 2, 0x8B},
        {"set_channel 0", "Invalid channel number\r\n"},
        {"set_channel 14", "Invalid channel number\r\n"},
        {"set_channel", channel_usage},
        {"set_channel 13", "", 127, 13, 2, 0x8B},
        {"set_rate MCS7_SG", "", 127, 13, 2, 0x307},
        {"set_rate 5.5", "", 127, 13, 2, 4},
        {"set_mode 0", "", 127, 13, 0, 4},
        {"set_mode x", "set_mode <index> 0-Burst, 1-Continuos, 2-CW, 3-CW-2,5, 4-CW+5\r\n"},
    };
    Session session(registry_);
    enter(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t before = vexa_nwp::rf_calls().size();
        const std::string out = type(session, c.line, 1000);
        const std::vector<RfCall> calls = since(before);
        if (!c.printed.empty()) {
            EXPECT_TRUE(contains(out, c.line + "\r\n" + c.printed)) << visible(out);
            EXPECT_TRUE(calls.empty());
            continue;
        }
        EXPECT_TRUE(contains(out, "Transmit test started\r\n")) << visible(out);
        expect_restart(calls, c.mode);
        const sl_si91x_request_tx_test_info_t info = tx_info(calls.back());
        EXPECT_EQ(info.power, c.power);
        EXPECT_EQ(info.channel, c.channel);
        EXPECT_EQ(info.rate, c.rate);
    }
    EXPECT_TRUE(contains(type(session, "set_rate MCS1", 1000), "Transmit test started\r\nRate set\r\n"));
}

TEST_F(WifiCalibration, SetRateListsTheTwentyOneNamesAndSetModeIsLeftToTheRadio) {
    Session session(registry_);
    enter(session);
    std::string out = type(session, "set_rate 7");
    EXPECT_TRUE(contains(out,
                         "\x1b[31munrecognized variant\r\n\x1b[0mavailable variants:\r\n"
                         "  1  2  5.5  11  6  9  12  18  24  36  48  54  MCS0  MCS1  MCS2  MCS3  MCS4  MCS5"
                         "  MCS6  MCS7  MCS7_SG\r\n\r\n"))
        << visible(out);
    EXPECT_TRUE(since(from_).empty());

    // The radio refuses mode 7 at the last step, which leaves the transmitter stopped.
    out = type(session, "set_mode 7", 1000);
    EXPECT_TRUE(contains(out, "Transmit test start failed: 0x21\r\n")) << visible(out);
    const std::vector<RfCall> calls = since(from_);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(tx_info(calls[3]).mode, 7);
    EXPECT_FALSE(vexa_nwp::transmitting());
}

// The state follows the transmitter: after a restart that failed to start, nothing transmits and the
// exit has nothing to stop; the operator's mode survives the failed step.
TEST_F(WifiCalibration, ARestartWhoseStartFailsLeavesIdleAndKeepsTheMode) {
    Session session(registry_);
    enter(session);
    vexa_nwp::fail_next(kStart, 1, 0x42);
    std::string out = type(session, "set_power 5", 1000);
    EXPECT_TRUE(contains(out, "Transmit test start failed: 0x42\r\n")) << visible(out);
    EXPECT_FALSE(contains(out, "Transmit test started")) << visible(out);
    EXPECT_EQ(names(since(from_)), (std::vector<std::string>{kStop, kStart}));

    const size_t before = vexa_nwp::rf_calls().size();
    out = type(session, "set_channel 6", 1000);
    const std::vector<RfCall> calls = since(before);
    expect_restart(calls, 2);
    EXPECT_EQ(tx_info(calls.back()).power, 5);
    EXPECT_EQ(tx_info(calls.back()).channel, 6);

    vexa_nwp::fail_next(kStart, 1, 0x42);
    type(session, "set_channel 3", 1000);
    const size_t at_exit = vexa_nwp::rf_calls().size();
    type(session, "exit");
    EXPECT_TRUE(since(at_exit).empty()) << "an idle transmitter is not stopped again";
    EXPECT_FALSE(vexa_nwp::up());
}

TEST_F(WifiCalibration, CalibrationWriteCommitsOnlyAWholeLineAndReadsBack) {
    struct Case {
        std::string line;
        std::string printed;
    };
    const std::string usage =
        "sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> <gain_offset_high> <xo_ctune> "
        "<gain_offset_ch14>\r\n";
    const std::vector<Case> cases = {
        {"sl_calib_write 1 6 -3 4 5 70 -2",
         "Calibration data write successful\r\nCalibration data read successful\r\n"
         "target 1, gain_offset_low:-3, gain_offset_2:4, gain_offset_3:5,xo_tune:70,gain_offset_ch14:-2\r\n"},
        // Five numbers keep the last crystal tune and channel-14 offset.
        {"sl_calib_write 1 2 7 8 9",
         "gain_offset_low:7, gain_offset_2:8, gain_offset_3:9,xo_tune:70,"
         "gain_offset_ch14:-2\r\n"},
        // A line that fails part-way changes nothing, not even the fields before the failure.
        {"sl_calib_write 1 2 1 1 1 99 x", usage},
        {"sl_calib_write 1 2 1 1 200", usage},
        {"sl_calib_write 1 2 1", usage},
        {"sl_calib_write", usage},
        {"sl_calib_write 0 5 1 2 3",
         "target 0, gain_offset_low:1, gain_offset_2:2, gain_offset_3:3,xo_tune:70,"
         "gain_offset_ch14:-2\r\n"},
        // The model refuses a target other than 0 and 1; what it holds for target 2 reads back as zeros.
        {"sl_calib_write 2 0 0 0 0",
         "Calibration data write failed: 0x21\r\nCalibration data read failed: 0x21\r\n"},
    };
    Session session(registry_);
    enter(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = type(session, c.line);
        EXPECT_TRUE(contains(out, c.printed)) << visible(out);
    }
    const auto store = vexa_nwp::calibration();
    EXPECT_EQ(store[1].flags, 2u);
    EXPECT_EQ(store[1].gain_offset, (std::array<int8_t, 3>{7, 8, 9}));
    EXPECT_EQ(store[1].xo_ctune, 70);
    EXPECT_EQ(store[1].gain_offset_ch14, -2);
    EXPECT_EQ(store[0].gain_offset, (std::array<int8_t, 3>{1, 2, 3}));

    vexa_nwp::fail_next("sl_si91x_calibration_read", 1, 0x42);
    const std::string out = type(session, "sl_calib_write 1 2 7 8 9");
    EXPECT_TRUE(contains(out, "Calibration data write successful\r\nCalibration data read failed: 0x42\r\n"))
        << visible(out);
}

TEST_F(WifiCalibration, OffsetsReachTheRadioAsTheirBlocks) {
    Session session(registry_);
    enter(session);
    std::string out = type(session, "sl_evm_offset 3 -5");
    EXPECT_TRUE(contains(
        out, "Transmit test stopped\r\nEVM offset correction successful\r\nTransmit test started\r\n"))
        << visible(out);
    std::vector<RfCall> calls = since(from_);
    ASSERT_EQ(names(calls), (std::vector<std::string>{kStop, "sl_si91x_evm_offset", kStart}));
    EXPECT_EQ(calls[1].block, (std::vector<uint8_t>{0xFB, 3}));

    // A refused offset leaves the transmission stopped.
    vexa_nwp::fail_next("sl_si91x_evm_offset", 1, 0x42);
    out = type(session, "sl_evm_offset 1 1");
    EXPECT_TRUE(contains(out, "EVM offset correction failed: 0x42\r\n")) << visible(out);
    EXPECT_FALSE(vexa_nwp::transmitting());

    const size_t before = vexa_nwp::rf_calls().size();
    out = type(session, "sl_evm_write 1 2 3 4 5 6 7");
    EXPECT_TRUE(contains(out, "EVM offset correction successful\r\n")) << visible(out);
    out += type(session, "sl_freq_offset -40");
    EXPECT_TRUE(contains(out, "Frequency offset correction successful\r\n")) << visible(out);
    calls = since(before);
    ASSERT_EQ(names(calls), (std::vector<std::string>{"sl_si91x_evm_write", "sl_si91x_frequency_offset"}));
    // target, flags, 11B, then the 6-24M offset before the 36-54M one, as the record lays them out.
    EXPECT_EQ(calls[0].block, (std::vector<uint8_t>{1, 2, 0, 0, 0, 3, 5, 4, 6, 7}));
    EXPECT_EQ(calls[1].block, (std::vector<uint8_t>{0xD8, 0xFF, 0xFF, 0xFF}));

    for (const char* line : {"sl_evm_offset 1", "sl_evm_write 1 2 3 4 5 6", "sl_freq_offset x"}) {
        const size_t count = vexa_nwp::rf_calls().size();
        out = type(session, line);
        EXPECT_TRUE(contains(out, "<")) << line << ": " << visible(out);
        EXPECT_EQ(vexa_nwp::rf_calls().size(), count) << line;
    }
}

TEST_F(WifiCalibration, DpdSweepVisitsSixChannelsInAbout19Seconds) {
    Session session(registry_);
    enter(session);
    const uint64_t started = vexa_sim::now_ms();
    session.send("sl_process_dpd_calibration\r");
    std::string out;
    for (int i = 0; i < 10; i++) out += session.type("", 2000);
    EXPECT_TRUE(contains(out,
                         "Transmit command stopped\r\nTransmit command started with channel num 1\r\n"
                         "Transmit command stopped\r\ncalib val collect\r\n"))
        << visible(out);
    EXPECT_TRUE(contains(out, "Transmit command started with channel num d\r\n")) << visible(out);
    EXPECT_TRUE(contains(out, "calib-write pass\nDPD calibration successful\r\n")) << visible(out);

    const std::vector<RfCall> calls = since(from_);
    const std::vector<RfCall> starts = only(calls, kStart);
    ASSERT_EQ(starts.size(), 6u);
    const uint16_t channels[] = {1, 3, 6, 8, 11, 13};
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(tx_info(starts[i]).channel, channels[i]);
    const std::vector<RfCall> dpd = only(calls, "sl_si91x_dpd_calibration");
    ASSERT_EQ(dpd.size(), 6u);
    EXPECT_EQ(dpd[0].block, (std::vector<uint8_t>{127}));
    EXPECT_NEAR(ms_between(starts[0], dpd[0]), 2000, 4);
    ASSERT_EQ(calls.back().function, "sl_si91x_calibration_write");
    EXPECT_NEAR(ms_between(calls.front(), calls.back()), 18000, 40);
    EXPECT_EQ(vexa_nwp::calibration()[1], (vexa_nwp::Calibration{0x100, {0, 0, 0}, 0, 0}));
    EXPECT_FALSE(vexa_nwp::transmitting());
    EXPECT_GE(vexa_sim::now_ms() - started, 19000u);

    // The transmitter stays stopped on channel 13 and the exit has nothing to stop.
    const size_t at_exit = vexa_nwp::rf_calls().size();
    type(session, "exit");
    EXPECT_TRUE(since(at_exit).empty());
}

TEST_F(WifiCalibration, AFailedStartLeavesTheSubcommandsAnsweringNotStarted) {
    vexa_nwp::fail_boot(0x42);
    Session session(registry_);
    std::string out = enter(session);
    EXPECT_TRUE(contains(out, "Failed to start Wi-Fi client interface: 0x42")) << visible(out);
    out = type(session, "set_power 5");
    EXPECT_TRUE(contains(out, "set_power 5\r\n\x1b[31mtest not started\r\n\x1b[0m")) << visible(out);
    type(session, "exit");
    EXPECT_TRUE(vexa_nwp::rf_calls().empty());
    EXPECT_FALSE(vexa_nwp::up());
    EXPECT_GE(vexa_nwp::calls_of("sl_wifi_deinit").size(), 1u);
}

// What the operator set stays for the next run, except that every start ends in CW.
TEST_F(WifiCalibration, TheTransmitRequestCarriesOverToTheNextRun) {
    Session session(registry_);
    enter(session);
    type(session, "set_power 7", 1000);
    type(session, "set_mode 0", 1000);
    type(session, "exit");
    const size_t before = vexa_nwp::rf_calls().size();
    enter(session);
    const std::vector<RfCall> calls = since(before);
    ASSERT_EQ(names(calls), (std::vector<std::string>{kStart, kStop, kStart}));
    EXPECT_EQ(tx_info(calls[0]).power, 7);
    EXPECT_EQ(tx_info(calls[0]).mode, 1);
    EXPECT_EQ(tx_info(calls[2]).mode, 2);
}

}  // namespace
