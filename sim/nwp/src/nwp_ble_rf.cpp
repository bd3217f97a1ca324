// BLE radio tests of the model: the PER transmitter and receiver and the direct test mode, one test at a
// time. Counters are not stored but follow from the test's running time and the scripted rates, so a
// test in virtual time counts exactly.
#include "nwp_model_i.h"
#include "vexa_nwp_rf.h"
#include "vexa_nwp_rf_port.h"
#include "vexa_sim_context.h"

namespace vexa_nwp {

namespace {

constexpr uint8_t kChannelMax = 39;
constexpr uint8_t kPayloadTypeMax = 7;
constexpr uint8_t kTransmitModeMax = 2;  // burst, continuous, CW
constexpr uint8_t kBurst = 0;
constexpr uint8_t kHoppingMax = 2;
constexpr uint8_t kDtmPhyMax = 4;

struct BleRf {
    BleRfRates rates;  // the scenario's; survive deinit

    // The running NWP's.
    BleTest test = BleTest::None;
    uint64_t started_us = 0;
    // The last PER test, running or ended, whose counters the statistics read.
    BleTest last_per = BleTest::None;
    uint64_t per_started_us = 0;
    uint64_t per_ended_us = 0;
    uint8_t per_transmit_mode = 0;
};

BleRf& ble_rf() {
    static BleRf state;
    return state;
}

// How many of something happening per_s times a second since since_us, as the NWP's 16-bit counters.
uint16_t counted(uint32_t per_s, uint64_t since_us, uint64_t until_us) {
    return static_cast<uint16_t>(uint64_t{per_s} * (until_us - since_us) / 1000000);
}

bool per_phy_valid(uint8_t phy) {
    return phy == 1 || phy == 2 || phy == 4 || phy == 8;
}

bool channels_valid(uint8_t rx, uint8_t tx) {
    return rx <= kChannelMax && tx <= kChannelMax;
}

sl_status_t per_start_or_stop(BleTest kind, uint8_t enable, uint8_t transmit_mode) {
    BleRf& rf = ble_rf();
    if (enable > 1) return SL_STATUS_INVALID_PARAMETER;
    if (enable == 0) {
        if (rf.test == kind) {
            rf.test = BleTest::None;
            rf.per_ended_us = now_us();
        }
        return SL_STATUS_OK;
    }
    if (rf.test != BleTest::None) return SL_STATUS_INVALID_STATE;
    rf.test = kind;
    rf.last_per = kind;
    rf.per_started_us = now_us();
    rf.per_transmit_mode = transmit_mode;
    return SL_STATUS_OK;
}

sl_status_t dtm_start(BleTest kind, uint8_t channel, uint8_t phy) {
    BleRf& rf = ble_rf();
    if (channel > kChannelMax || phy < 1 || phy > kDtmPhyMax) return SL_STATUS_INVALID_PARAMETER;
    if (rf.test != BleTest::None) return SL_STATUS_INVALID_STATE;
    rf.test = kind;
    rf.started_us = now_us();
    return SL_STATUS_OK;
}

// A deinit ends any test without its stop.
void on_off() {
    BleRf& rf = ble_rf();
    const BleRfRates rates = rf.rates;
    rf = BleRf{};
    rf.rates = rates;
}

Module ble_rf_module{"ble_rf", nullptr, on_off, nullptr, nullptr};
ModuleRegistration registration(ble_rf_module);

}  // namespace

// ---- The port ----

sl_status_t ble_per_transmit(const rsi_ble_per_transmit_t& block) {
    return in_model([&] {
        if (block.cmd_ix != RSI_BLE_PER_TRANSMIT_CMD_IX ||
            !channels_valid(block.rx_chnl_num, block.tx_chnl_num) || !per_phy_valid(block.phy_rate) ||
            block.payload_type > kPayloadTypeMax || block.transmit_mode > kTransmitModeMax ||
            block.freq_hop_en > kHoppingMax)
            return SL_STATUS_INVALID_PARAMETER;
        return per_start_or_stop(BleTest::PerTransmit, block.transmit_enable, block.transmit_mode);
    });
}

sl_status_t ble_per_receive(const rsi_ble_per_receive_t& block) {
    return in_model([&] {
        if (block.cmd_ix != RSI_BLE_PER_RECEIVE_CMD_IX ||
            !channels_valid(block.rx_chnl_num, block.tx_chnl_num) || !per_phy_valid(block.phy_rate) ||
            block.freq_hop_en > kHoppingMax)
            return SL_STATUS_INVALID_PARAMETER;
        return per_start_or_stop(BleTest::PerReceive, block.receive_enable, 0);
    });
}

sl_status_t ble_per_stats(rsi_bt_per_stats_t* stats) {
    return in_model([&] {
        const BleRf& rf = ble_rf();
        *stats = rsi_bt_per_stats_t{};
        const bool running = rf.test == rf.last_per;
        const uint64_t until = running ? now_us() : rf.per_ended_us;
        if (rf.last_per == BleTest::PerTransmit && rf.per_transmit_mode == kBurst) {
            stats->tx_dones = counted(rf.rates.tx_dones_per_s, rf.per_started_us, until);
        } else if (rf.last_per == BleTest::PerReceive) {
            stats->crc_pass_cnt = counted(rf.rates.crc_pass_per_s, rf.per_started_us, until);
            stats->crc_fail_cnt = counted(rf.rates.crc_fail_per_s, rf.per_started_us, until);
            stats->rssi = rf.rates.rssi;
        }
        return SL_STATUS_OK;
    });
}

sl_status_t ble_dtm_transmit(uint8_t channel, uint8_t phy, uint8_t, uint8_t payload_type) {
    return in_model([&] {
        if (payload_type > kPayloadTypeMax) return SL_STATUS_INVALID_PARAMETER;
        return dtm_start(BleTest::DtmTransmit, channel, phy);
    });
}

sl_status_t ble_dtm_receive(uint8_t channel, uint8_t phy) {
    return in_model([&] { return dtm_start(BleTest::DtmReceive, channel, phy); });
}

sl_status_t ble_dtm_end(uint16_t* packets) {
    return in_model([&] {
        BleRf& rf = ble_rf();
        *packets = 0;
        if (rf.test == BleTest::DtmReceive)
            *packets = counted(rf.rates.dtm_packets_per_s, rf.started_us, now_us());
        if (rf.test == BleTest::DtmReceive || rf.test == BleTest::DtmTransmit) rf.test = BleTest::None;
        return SL_STATUS_OK;
    });
}

// ---- Scenario ----

void set_ble_rf_rates(const BleRfRates& rates) {
    Lock lock(model_lock());
    ble_rf().rates = rates;
}

BleTest ble_test() {
    Lock lock(model_lock());
    return ble_rf().test;
}

}  // namespace vexa_nwp
