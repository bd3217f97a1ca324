// The Wi-Fi radio tests as the factory commands meet them: the gates, the transmit test's checks, the
// statistics reports (the first one period after the start, the scripted readings, then the default),
// and the calibration store with its file, which outlives deinit and power-off.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "nwp_test_support.h"
#include "sl_si91x_rf_test.h"
#include "sl_wifi.h"
#include "vexa_nwp.h"
#include "vexa_nwp_rf.h"
#include "vexa_sim.h"

using nwp_test::call;
using nwp_test::Seen;

namespace {

// The transmit request as wifi_rf_test starts from it.
sl_si91x_request_tx_test_info_t request(uint32_t rate = 0x8B, uint16_t mode = 0, uint16_t channel = 1) {
    sl_si91x_request_tx_test_info_t info{};
    info.enable = 1;
    info.power = 127;
    info.rate = rate;
    info.length = 100;
    info.mode = mode;
    info.channel = channel;
    return info;
}

sl_status_t start(const sl_si91x_request_tx_test_info_t& info) {
    return call([&] { return sl_si91x_transmit_test_start(&info); });
}

sl_status_t stop() {
    return call([] { return sl_si91x_transmit_test_stop(); });
}

sl_status_t start_report() {
    return call([] {
        return sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, sl_wifi_channel_t{1, 0, 0});
    });
}

sl_status_t stop_report() {
    return call([] { return sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE); });
}

sl_si91x_calibration_write_t calibration(uint8_t target, uint32_t flags, int8_t low, int8_t xo) {
    sl_si91x_calibration_write_t record{};
    record.target = target;
    record.flags = flags;
    record.gain_offset[0] = low;
    record.gain_offset[1] = static_cast<int8_t>(low + 1);
    record.gain_offset[2] = static_cast<int8_t>(low + 2);
    record.xo_ctune = xo;
    record.gain_offset_ch14 = -3;
    return record;
}

sl_si91x_calibration_read_t read_back(uint8_t target, sl_status_t expected = SL_STATUS_OK) {
    sl_si91x_calibration_read_t out{};
    sl_si91x_calibration_read_t asked{};
    asked.target = target;
    EXPECT_EQ(expected, call([&] { return sl_si91x_calibration_read(asked, &out); }));
    return out;
}

class NwpWifiRf : public ::testing::Test {
protected:
    void SetUp() override { nwp_test::boot(); }
    // The transmit-test mode, as the RF commands boot it.
    void up(uint16_t oper_mode = SL_WIFI_TRANSMIT_TEST_MODE) {
        nwp_test::init(nwp_test::config_with(oper_mode, SL_WIFI_SYSTEM_WLAN_MODE));
    }
};

TEST_F(NwpWifiRf, EachFamilyHasItsGate) {
    const sl_si91x_freq_offset_t offset{30};
    struct Family {
        const char* name;
        std::function<sl_status_t()> call;
        sl_status_t client, access_point;  // answers in those modes (transmit-test mode: 0 or 5)
    };
    const std::vector<Family> families = {
        {"transmit test", [] { return sl_si91x_transmit_test_stop(); }, SL_STATUS_INVALID_STATE,
         SL_STATUS_INVALID_STATE},
        {"calibration", [] { return sl_si91x_calibration_write(calibration(1, 6, 0, 80)); },
         SL_STATUS_INVALID_STATE, SL_STATUS_INVALID_STATE},
        {"offsets", [&] { return sl_si91x_frequency_offset(&offset); }, SL_STATUS_INVALID_STATE,
         SL_STATUS_INVALID_STATE},
        {"statistics", [] { return sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE); }, SL_STATUS_OK,
         SL_STATUS_INVALID_STATE},
    };
    for (const Family& f : families) EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, call(f.call)) << f.name;
    up(SL_WIFI_CLIENT_MODE);
    for (const Family& f : families) EXPECT_EQ(f.client, call(f.call)) << f.name;
    up(SL_WIFI_ACCESS_POINT_MODE);
    for (const Family& f : families) EXPECT_EQ(f.access_point, call(f.call)) << f.name;
    up();
    for (const Family& f : families) EXPECT_EQ(SL_STATUS_OK, call(f.call)) << f.name;
}

TEST_F(NwpWifiRf, TransmitTestChecksItsRequestAndRunsOnce) {
    up();
    struct Case {
        uint32_t rate;
        uint16_t mode, channel;
        sl_status_t expected;
    };
    const Case cases[] = {
        {0, 0, 1, SL_STATUS_OK},
        {6, 4, 14, SL_STATUS_OK},
        {0x88, 1, 6, SL_STATUS_OK},
        {0x8F, 2, 13, SL_STATUS_OK},
        {0x107, 3, 1, SL_STATUS_OK},
        {0x307, 0, 1, SL_STATUS_OK},
        {1, 0, 1, SL_STATUS_INVALID_PARAMETER},
        {0x87, 0, 1, SL_STATUS_INVALID_PARAMETER},
        {0x108, 0, 1, SL_STATUS_INVALID_PARAMETER},
        {0x8B, 5, 1, SL_STATUS_INVALID_PARAMETER},
        {0x8B, 0, 0, SL_STATUS_INVALID_PARAMETER},
        {0x8B, 0, 15, SL_STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(c.expected, start(request(c.rate, c.mode, c.channel)));
        EXPECT_EQ(c.expected == SL_STATUS_OK, vexa_nwp::transmitting());
        EXPECT_EQ(SL_STATUS_OK, stop());
    }
    EXPECT_EQ(SL_STATUS_OK, start(request()));
    EXPECT_EQ(SL_STATUS_INVALID_STATE, start(request()));
    EXPECT_EQ(SL_STATUS_NULL_POINTER, call([] { return sl_si91x_transmit_test_start(nullptr); }));
    EXPECT_EQ(SL_STATUS_OK, stop());
    EXPECT_EQ(SL_STATUS_OK, stop()) << "a stop while idle";
    EXPECT_EQ(SL_STATUS_OK, start(request()));
    ASSERT_EQ(SL_STATUS_OK, call([] { return sl_wifi_deinit(); }));
    EXPECT_FALSE(vexa_nwp::transmitting()) << "a deinit ends the transmission";
}

TEST_F(NwpWifiRf, StatisticsReportEveryPeriodWithTheScriptedReadingsThenTheDefault) {
    up();
    std::vector<Seen> seen;
    ASSERT_EQ(SL_STATUS_OK, call([&] {
                  return sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, nwp_test::record_event, &seen);
              }));
    vexa_nwp::script_stats_reports({{1, 2, 3}, {400, 0, 55}});
    const uint64_t started = vexa_sim::now_ms();
    EXPECT_EQ(SL_STATUS_IN_PROGRESS, start_report());
    EXPECT_EQ(SL_STATUS_INVALID_STATE, start_report());
    vexa_sim::run_for(3500);
    ASSERT_EQ(seen.size(), 3u);
    struct Expected {
        uint16_t crc_pass, crc_fail, cal_rssi;
    };
    const Expected expected[] = {{1, 2, 3}, {400, 0, 55}, {90, 10, 40}};
    for (size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].event, SL_WIFI_STATS_ASYNC_EVENT);
        ASSERT_EQ(seen[i].data.size(), 64u);
        EXPECT_NEAR(static_cast<double>(seen[i].time_ms - started), 1000.0 * (i + 1), 5);
        auto u16 = [&](size_t at) {
            return static_cast<uint16_t>(seen[i].data[at] | seen[i].data[at + 1] << 8);
        };
        EXPECT_EQ(u16(6), expected[i].crc_pass);
        EXPECT_EQ(u16(8), expected[i].crc_fail);
        EXPECT_EQ(u16(50), expected[i].cal_rssi);
    }
    EXPECT_EQ(SL_STATUS_OK, stop_report());
    EXPECT_EQ(SL_STATUS_OK, stop_report());
    vexa_sim::run_for(3000);
    EXPECT_EQ(seen.size(), 3u) << "no report after the stop";

    vexa_nwp::set_stats_period_ms(250);
    EXPECT_EQ(SL_STATUS_IN_PROGRESS, start_report());
    vexa_sim::run_for(1100);
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, call([] {
                  return sl_wifi_start_statistic_report(SL_WIFI_AP_INTERFACE, sl_wifi_channel_t{1, 0, 0});
              }));
    ASSERT_EQ(SL_STATUS_OK, call([] { return sl_wifi_deinit(); }));
    EXPECT_FALSE(vexa_nwp::stats_report_running());
}

TEST_F(NwpWifiRf, CalibrationIsStoredPerTargetAndOutlivesDeinitAndTheProcess) {
    const std::string path = ::testing::TempDir() + "nwp_calib_test.img";
    std::remove(path.c_str());
    std::string error;
    ASSERT_TRUE(vexa_nwp::load_calibration(path, error)) << error;
    up();
    const sl_si91x_calibration_read_t fresh = read_back(1);
    EXPECT_EQ(fresh.target, 1);
    EXPECT_EQ(fresh.xo_ctune, 0) << "zeros when never written";

    ASSERT_EQ(SL_STATUS_OK, call([] { return sl_si91x_calibration_write(calibration(1, 6, -5, 80)); }));
    ASSERT_EQ(SL_STATUS_OK, call([] { return sl_si91x_calibration_write(calibration(0, 2, 7, -9)); }));
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER,
              call([] { return sl_si91x_calibration_write(calibration(2, 0, 0, 0)); }));
    read_back(2, SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SL_STATUS_NULL_POINTER,
              call([] { return sl_si91x_calibration_read(sl_si91x_calibration_read_t{}, nullptr); }));

    ASSERT_EQ(SL_STATUS_OK, call([] { return sl_wifi_deinit(); }));
    up();
    sl_si91x_calibration_read_t one = read_back(1);
    EXPECT_EQ(one.target, 1);
    EXPECT_EQ(one.gain_offset[0], -5);
    EXPECT_EQ(one.gain_offset[2], -3);
    EXPECT_EQ(one.xo_ctune, 80);
    EXPECT_EQ(one.gain_offset_ch14, -3);
    EXPECT_EQ(read_back(0).xo_ctune, -9);

    // The flags are kept, not interpreted: the DPD sweep's last write reads back as zeros.
    ASSERT_EQ(SL_STATUS_OK, call([] { return sl_si91x_calibration_write(calibration(1, 0x100, 0, 0)); }));
    one = read_back(1);
    EXPECT_EQ(one.gain_offset[0], 0);
    EXPECT_EQ(one.xo_ctune, 0);
    EXPECT_EQ(vexa_nwp::calibration()[1].flags, 0x100u);

    // The file holds the store: a board started on it reads it back.
    const std::array<vexa_nwp::Calibration, 2> before = vexa_nwp::calibration();
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(image.size(), 26u);
    ASSERT_TRUE(vexa_nwp::load_calibration(path, error)) << error;
    EXPECT_EQ(vexa_nwp::calibration(), before);
    EXPECT_EQ(vexa_nwp::calibration()[0].gain_offset[1], 8);

    std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
    EXPECT_FALSE(vexa_nwp::load_calibration(path, error));
    EXPECT_NE(error.find("27 bytes, not 26"), std::string::npos) << error;
    std::remove(path.c_str());
}

TEST_F(NwpWifiRf, OffsetsAreRecordedWholeWhileTransmittingOrNot) {
    up();
    const sl_si91x_evm_offset_t evm{12, 1};
    const sl_si91x_evm_write_t evm_write{1, 2, 0, 10, 0, 0, 0};
    const sl_si91x_get_dpd_calib_data_t dpd{127};
    const sl_si91x_freq_offset_t frequency{-30};
    EXPECT_EQ(SL_STATUS_OK, call([&] { return sl_si91x_evm_offset(&evm); }));
    ASSERT_EQ(SL_STATUS_OK, start(request(0x8B, 2, 6)));
    EXPECT_EQ(SL_STATUS_OK, call([&] { return sl_si91x_evm_write(&evm_write); }));
    EXPECT_EQ(SL_STATUS_OK, call([&] { return sl_si91x_dpd_calibration(&dpd); }));
    EXPECT_EQ(SL_STATUS_OK, call([&] { return sl_si91x_frequency_offset(&frequency); }));
    EXPECT_EQ(SL_STATUS_NULL_POINTER, call([] { return sl_si91x_dpd_calibration(nullptr); }));

    const std::vector<vexa_nwp::RfCall> log = vexa_nwp::rf_calls();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].function, "sl_si91x_evm_offset");
    EXPECT_EQ(log[0].block, (std::vector<uint8_t>{12, 1}));
    EXPECT_EQ(log[1].function, "sl_si91x_transmit_test_start");
    EXPECT_EQ(log[1].block.size(), sizeof(sl_si91x_request_tx_test_info_t));
    EXPECT_EQ(log[2].block, (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 10, 0, 0, 0}));
    EXPECT_EQ(log[4].block, (std::vector<uint8_t>{0xE2, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(log[5].block.empty());
}

}  // namespace
