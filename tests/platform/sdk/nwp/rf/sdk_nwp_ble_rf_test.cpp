// The BLE radio tests as the factory commands meet them: the gate, the PER blocks' checks, one test at a
// time, the counters that follow the running time and the scripted rates, the DTM packet count, a deinit
// that ends any test, and every block logged whole with its time.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ble_per_blocks.h"
#include "nwp_test_support.h"
#include "rsi_ble_test_mode.h"
#include "sl_wifi.h"
#include "vexa_nwp.h"
#include "vexa_nwp_rf.h"
#include "vexa_sim.h"

using nwp_test::call;

namespace {

constexpr uint32_t kInvalidParameter = SL_STATUS_INVALID_PARAMETER;
constexpr uint32_t kInvalidState = SL_STATUS_INVALID_STATE;

sl_status_t transmit(rsi_ble_per_transmit_t block) {
    return call([&] { return static_cast<sl_status_t>(rsi_ble_per_transmit(&block)); });
}

sl_status_t receive(rsi_ble_per_receive_t block) {
    return call([&] { return static_cast<sl_status_t>(rsi_ble_per_receive(&block)); });
}

rsi_bt_per_stats_t stats() {
    rsi_bt_per_stats_t counters{};
    EXPECT_EQ(SL_STATUS_OK, call([&] {
                  return static_cast<sl_status_t>(rsi_bt_per_stats(RSI_BT_PER_STATS_CMD_ID, &counters));
              }));
    return counters;
}

uint16_t end_dtm() {
    uint16_t packets = 0xFFFF;
    EXPECT_EQ(SL_STATUS_OK, call([&] { return static_cast<sl_status_t>(rsi_ble_end_test_mode(&packets)); }));
    return packets;
}

sl_status_t dtm(std::function<int32_t()> start) {
    return call([&] { return static_cast<sl_status_t>(start()); });
}

class NwpBleRf : public ::testing::Test {
protected:
    void SetUp() override { nwp_test::boot(); }
    // Wi-Fi with BLE, as ble_per_test boots it.
    void up(uint16_t coex = SL_WIFI_SYSTEM_WLAN_BLE_MODE) { nwp_test::init(nwp_test::config_with(0, coex)); }
};

TEST_F(NwpBleRf, CallsNeedTheNwpUpInABleMode) {
    rsi_bt_per_stats_t counters{};
    uint16_t packets = 0;
    // Each start is followed by its stop, so that the next one may start.
    const std::vector<std::function<int32_t()>> calls = {
        [] {
            rsi_ble_per_transmit_t block = ble_per_blocks::transmit();
            const int32_t status = rsi_ble_per_transmit(&block);
            block.transmit_enable = 0;
            rsi_ble_per_transmit(&block);
            return status;
        },
        [] {
            rsi_ble_per_receive_t block = ble_per_blocks::receive();
            const int32_t status = rsi_ble_per_receive(&block);
            block.receive_enable = 0;
            rsi_ble_per_receive(&block);
            return status;
        },
        [&] { return rsi_bt_per_stats(RSI_BT_PER_STATS_CMD_ID, &counters); },
        [&] {
            const int32_t status = rsi_ble_tx_test_mode(16, 1, 32, 0);
            rsi_ble_end_test_mode(&packets);
            return status;
        },
        [&] { return rsi_ble_rx_test_mode(16, 1, 0); },
        [&] { return rsi_ble_end_test_mode(&packets); },
    };
    for (const auto& c : calls) EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, dtm(c));
    up(SL_WIFI_SYSTEM_WLAN_MODE);
    for (const auto& c : calls) EXPECT_EQ(kInvalidState, dtm(c));
    up(SL_WIFI_SYSTEM_BLE_MODE);
    for (const auto& c : calls) EXPECT_EQ(SL_STATUS_OK, dtm(c)) << "BLE only";
}

TEST_F(NwpBleRf, PerBlocksOutsideTheirRangesAreRefused) {
    up();
    struct Case {
        const char* name;
        std::function<void(rsi_ble_per_transmit_t&)> change;
        sl_status_t expected;
    };
    const std::vector<Case> cases = {
        {"command id", [](auto& b) { b.cmd_ix = RSI_BLE_PER_RECEIVE_CMD_IX; }, kInvalidParameter},
        {"enable 2", [](auto& b) { b.transmit_enable = 2; }, kInvalidParameter},
        {"channel 40", [](auto& b) { b.tx_chnl_num = 40; }, kInvalidParameter},
        {"phy 3", [](auto& b) { b.phy_rate = 3; }, kInvalidParameter},
        {"payload type 8", [](auto& b) { b.payload_type = 8; }, kInvalidParameter},
        {"transmit mode 3", [](auto& b) { b.transmit_mode = 3; }, kInvalidParameter},
        {"hopping 3", [](auto& b) { b.freq_hop_en = 3; }, kInvalidParameter},
        {"channel 39, phy 8, payload 7, CW, random hopping",
         [](auto& b) {
             b.rx_chnl_num = b.tx_chnl_num = 39;
             b.phy_rate = 8;
             b.payload_type = 7;
             b.transmit_mode = 2;
             b.freq_hop_en = 2;
         },
         SL_STATUS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rsi_ble_per_transmit_t block = ble_per_blocks::transmit();
        c.change(block);
        EXPECT_EQ(c.expected, transmit(block));
        EXPECT_EQ(SL_STATUS_OK, transmit(ble_per_blocks::transmit(0)));
    }
    rsi_ble_per_receive_t block = ble_per_blocks::receive();
    block.phy_rate = 5;
    EXPECT_EQ(kInvalidParameter, receive(block));
    block = ble_per_blocks::receive();
    block.cmd_ix = RSI_BLE_PER_TRANSMIT_CMD_IX;
    EXPECT_EQ(kInvalidParameter, receive(block));
    EXPECT_EQ(vexa_nwp::BleTest::None, vexa_nwp::ble_test());
}

TEST_F(NwpBleRf, OneTestRunsAtATimeAndStopsAreIdempotent) {
    up();
    EXPECT_EQ(SL_STATUS_OK, transmit(ble_per_blocks::transmit()));
    EXPECT_EQ(kInvalidState, transmit(ble_per_blocks::transmit()));
    EXPECT_EQ(kInvalidState, receive(ble_per_blocks::receive()));
    EXPECT_EQ(kInvalidState, dtm([] { return rsi_ble_tx_test_mode(16, 1, 32, 0); }));
    EXPECT_EQ(kInvalidState, dtm([] { return rsi_ble_rx_test_mode(16, 1, 0); }));
    // Stopping what does not run changes nothing.
    EXPECT_EQ(SL_STATUS_OK, receive(ble_per_blocks::receive(0)));
    EXPECT_EQ(0, end_dtm());
    EXPECT_EQ(vexa_nwp::BleTest::PerTransmit, vexa_nwp::ble_test());
    EXPECT_EQ(SL_STATUS_OK, transmit(ble_per_blocks::transmit(0)));
    EXPECT_EQ(SL_STATUS_OK, transmit(ble_per_blocks::transmit(0)));
    EXPECT_EQ(SL_STATUS_OK, dtm([] { return rsi_ble_rx_test_mode(16, 1, 0); }));
    EXPECT_EQ(kInvalidState, receive(ble_per_blocks::receive()));
    end_dtm();
    EXPECT_EQ(vexa_nwp::BleTest::None, vexa_nwp::ble_test());
}

TEST_F(NwpBleRf, PerCountersFollowTheRunningTimeAndStopWithTheTest) {
    up();
    EXPECT_EQ(0, stats().tx_dones) << "before any test";
    ASSERT_EQ(SL_STATUS_OK, transmit(ble_per_blocks::transmit()));
    vexa_sim::run_for(2000);
    EXPECT_NEAR(stats().tx_dones, 1000, 2) << "500 a second in burst mode";
    ASSERT_EQ(SL_STATUS_OK, transmit(ble_per_blocks::transmit(0)));
    const uint16_t at_stop = stats().tx_dones;
    vexa_sim::run_for(1000);
    EXPECT_EQ(at_stop, stats().tx_dones) << "the last test's counters";

    rsi_ble_per_transmit_t continuous = ble_per_blocks::transmit();
    continuous.transmit_mode = 1;
    ASSERT_EQ(SL_STATUS_OK, transmit(continuous));
    vexa_sim::run_for(1000);
    EXPECT_EQ(0, stats().tx_dones) << "only bursts are counted";
    ASSERT_EQ(SL_STATUS_OK, transmit(ble_per_blocks::transmit(0)));

    vexa_nwp::set_ble_rf_rates({500, 1000, 10, -62, 100});
    ASSERT_EQ(SL_STATUS_OK, receive(ble_per_blocks::receive()));
    vexa_sim::run_for(1500);
    rsi_bt_per_stats_t counters = stats();
    EXPECT_NEAR(counters.crc_pass_cnt, 1500, 2);
    EXPECT_NEAR(counters.crc_fail_cnt, 15, 1);
    EXPECT_EQ(-62, counters.rssi);
    EXPECT_EQ(0, counters.tx_dones);
    // Counters wrap at 16 bits: 1000 a second for 70 s is 70,000.
    vexa_sim::run_for(68500);
    EXPECT_NEAR(stats().crc_pass_cnt, 70000 - 65536, 2);
    EXPECT_EQ(kInvalidParameter,
              call([&] { return static_cast<sl_status_t>(rsi_bt_per_stats(7, &counters)); }));
}

TEST_F(NwpBleRf, DtmCountsReceivedPacketsOnly) {
    up(SL_WIFI_SYSTEM_BLE_MODE);
    const std::vector<std::pair<std::function<int32_t()>, sl_status_t>> starts = {
        {[] { return rsi_ble_tx_test_mode(40, 1, 32, 0); }, kInvalidParameter},
        {[] { return rsi_ble_tx_test_mode(39, 0, 32, 0); }, kInvalidParameter},
        {[] { return rsi_ble_tx_test_mode(39, 5, 32, 0); }, kInvalidParameter},
        {[] { return rsi_ble_tx_test_mode(39, 4, 251, 8); }, kInvalidParameter},
        {[] { return rsi_ble_rx_test_mode(40, 1, 0); }, kInvalidParameter},
    };
    for (const auto& [start, expected] : starts) EXPECT_EQ(expected, dtm(start));
    EXPECT_EQ(0, end_dtm()) << "none runs";

    ASSERT_EQ(SL_STATUS_OK, dtm([] { return rsi_ble_tx_test_mode(39, 4, 251, 7); }));
    vexa_sim::run_for(1000);
    EXPECT_EQ(0, end_dtm()) << "a transmit test receives nothing";
    ASSERT_EQ(SL_STATUS_OK, dtm([] { return rsi_ble_rx_test_mode(16, 1, 0); }));
    vexa_sim::run_for(2000);
    EXPECT_NEAR(end_dtm(), 200, 1);
    EXPECT_EQ(0, end_dtm());
}

TEST_F(NwpBleRf, ADeinitEndsAnyTestWithoutItsStop) {
    up();
    ASSERT_EQ(SL_STATUS_OK, receive(ble_per_blocks::receive()));
    ASSERT_EQ(SL_STATUS_OK, call([] { return sl_wifi_deinit(); }));
    EXPECT_EQ(vexa_nwp::BleTest::None, vexa_nwp::ble_test());
    up();
    EXPECT_EQ(0, stats().crc_pass_cnt) << "counters start fresh with the boot";
    EXPECT_EQ(SL_STATUS_OK, transmit(ble_per_blocks::transmit()));
    // A reboot by another init ends it too.
    up();
    EXPECT_EQ(vexa_nwp::BleTest::None, vexa_nwp::ble_test());
}

TEST_F(NwpBleRf, EveryBlockIsLoggedWholeWithItsTime) {
    up();
    const rsi_ble_per_transmit_t block = ble_per_blocks::transmit();
    transmit(block);
    vexa_sim::run_for(500);
    uint16_t packets = 0;
    call([&] { return static_cast<sl_status_t>(rsi_ble_end_test_mode(&packets)); });
    call([] { return static_cast<sl_status_t>(rsi_ble_tx_test_mode(3, 2, 37, 5)); });

    const std::vector<vexa_nwp::RfCall> log = vexa_nwp::rf_calls();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].function, "rsi_ble_per_transmit");
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    EXPECT_EQ(log[0].block, std::vector<uint8_t>(bytes, bytes + sizeof block));
    EXPECT_EQ(log[1].function, "rsi_ble_end_test_mode");
    EXPECT_GE(log[1].time_us - log[0].time_us, 500000u);
    EXPECT_EQ(log[2].block, (std::vector<uint8_t>{3, 2, 37, 5}));
}

}  // namespace
