// The BLE radio tests' SDK calls: one command each, logged with its whole block, served while the NWP
// runs a BLE coexistence mode.
#include "rsi_ble_test_mode.h"

#include "sli_nwp.h"
#include "vexa_nwp_rf_port.h"

namespace {

int32_t as_rsi(sl_status_t status) {
    return static_cast<int32_t>(status);
}

}  // namespace

extern "C" {

int32_t rsi_ble_per_transmit(rsi_ble_per_transmit_t* per_tx) {
    SliNwpCommandLock lock;
    vexa_nwp::record_rf_call("rsi_ble_per_transmit", per_tx, sizeof *per_tx);
    sl_status_t status = vexa_nwp::begin_command("rsi_ble_per_transmit", vexa_nwp::gate_ble, "enable=%u",
                                                 per_tx ? unsigned{per_tx->transmit_enable} : 0u);
    if (status != SL_STATUS_OK) return as_rsi(status);
    if (per_tx == nullptr) return as_rsi(SL_STATUS_NULL_POINTER);
    return as_rsi(vexa_nwp::ble_per_transmit(*per_tx));
}

int32_t rsi_ble_per_receive(rsi_ble_per_receive_t* per_rx) {
    SliNwpCommandLock lock;
    vexa_nwp::record_rf_call("rsi_ble_per_receive", per_rx, sizeof *per_rx);
    sl_status_t status = vexa_nwp::begin_command("rsi_ble_per_receive", vexa_nwp::gate_ble, "enable=%u",
                                                 per_rx ? unsigned{per_rx->receive_enable} : 0u);
    if (status != SL_STATUS_OK) return as_rsi(status);
    if (per_rx == nullptr) return as_rsi(SL_STATUS_NULL_POINTER);
    return as_rsi(vexa_nwp::ble_per_receive(*per_rx));
}

int32_t rsi_bt_per_stats(uint8_t cmd_type, rsi_bt_per_stats_t* per_stats) {
    SliNwpCommandLock lock;
    vexa_nwp::record_rf_call("rsi_bt_per_stats", &cmd_type, sizeof cmd_type);
    sl_status_t status =
        vexa_nwp::begin_command("rsi_bt_per_stats", vexa_nwp::gate_ble, "cmd_type=%u", unsigned{cmd_type});
    if (status != SL_STATUS_OK) return as_rsi(status);
    if (per_stats == nullptr) return as_rsi(SL_STATUS_NULL_POINTER);
    if (cmd_type != RSI_BT_PER_STATS_CMD_ID) return as_rsi(SL_STATUS_INVALID_PARAMETER);
    return as_rsi(vexa_nwp::ble_per_stats(per_stats));
}

int32_t rsi_ble_tx_test_mode(uint8_t tx_rx_channel, uint8_t phy, uint8_t tx_len, uint8_t mode) {
    SliNwpCommandLock lock;
    const uint8_t block[] = {tx_rx_channel, phy, tx_len, mode};
    vexa_nwp::record_rf_call("rsi_ble_tx_test_mode", block, sizeof block);
    sl_status_t status = vexa_nwp::begin_command(
        "rsi_ble_tx_test_mode", vexa_nwp::gate_ble, "channel=%u phy=%u length=%u payload_type=%u",
        unsigned{tx_rx_channel}, unsigned{phy}, unsigned{tx_len}, unsigned{mode});
    if (status != SL_STATUS_OK) return as_rsi(status);
    return as_rsi(vexa_nwp::ble_dtm_transmit(tx_rx_channel, phy, tx_len, mode));
}

int32_t rsi_ble_rx_test_mode(uint8_t rx_channel, uint8_t phy, uint8_t modulation) {
    SliNwpCommandLock lock;
    const uint8_t block[] = {rx_channel, phy, modulation};
    vexa_nwp::record_rf_call("rsi_ble_rx_test_mode", block, sizeof block);
    sl_status_t status =
        vexa_nwp::begin_command("rsi_ble_rx_test_mode", vexa_nwp::gate_ble, "channel=%u phy=%u modulation=%u",
                                unsigned{rx_channel}, unsigned{phy}, unsigned{modulation});
    if (status != SL_STATUS_OK) return as_rsi(status);
    return as_rsi(vexa_nwp::ble_dtm_receive(rx_channel, phy));
}

int32_t rsi_ble_end_test_mode(uint16_t* num_of_pkts) {
    SliNwpCommandLock lock;
    vexa_nwp::record_rf_call("rsi_ble_end_test_mode", nullptr, 0);
    sl_status_t status = vexa_nwp::begin_command("rsi_ble_end_test_mode", vexa_nwp::gate_ble, "%s", "");
    if (status != SL_STATUS_OK) return as_rsi(status);
    if (num_of_pkts == nullptr) return as_rsi(SL_STATUS_NULL_POINTER);
    return as_rsi(vexa_nwp::ble_dtm_end(num_of_pkts));
}

}  // extern "C"
