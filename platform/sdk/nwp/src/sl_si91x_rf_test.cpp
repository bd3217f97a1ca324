// The Wi-Fi radio tests' SDK calls: one command each, logged with its whole block; the transmit test
// and calibration need the transmit-test mode, the statistics report that mode or a client mode.
#include "sl_si91x_rf_test.h"

#include "sli_nwp.h"
#include "vexa_nwp_rf_port.h"

namespace {

// Opens a command that carries one block: logged whole, then the gate and scripted failures.
template <typename Block>
sl_status_t open_block_command(const char* function, vexa_nwp::Gate gate, const Block* block) {
    vexa_nwp::record_rf_call(function, block, sizeof *block);
    return vexa_nwp::begin_command(function, gate, "block=%s", block ? "set" : "NULL");
}

// A command the NWP only records: its block is in the RF log.
template <typename Block>
sl_status_t recorded_command(const char* function, const Block* block) {
    SliNwpCommandLock lock;
    sl_status_t status = open_block_command(function, vexa_nwp::gate_rf_test, block);
    if (status != SL_STATUS_OK) return status;
    return block != nullptr ? SL_STATUS_OK : SL_STATUS_NULL_POINTER;
}

}  // namespace

extern "C" {

sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* tx_test_info) {
    SliNwpCommandLock lock;
    sl_status_t status =
        open_block_command("sl_si91x_transmit_test_start", vexa_nwp::gate_rf_test, tx_test_info);
    if (status != SL_STATUS_OK) return status;
    if (tx_test_info == nullptr) return SL_STATUS_NULL_POINTER;
    return vexa_nwp::wifi_transmit_start(*tx_test_info);
}

sl_status_t sl_si91x_transmit_test_stop(void) {
    SliNwpCommandLock lock;
    vexa_nwp::record_rf_call("sl_si91x_transmit_test_stop", nullptr, 0);
    sl_status_t status =
        vexa_nwp::begin_command("sl_si91x_transmit_test_stop", vexa_nwp::gate_rf_test, "%s", "");
    if (status != SL_STATUS_OK) return status;
    vexa_nwp::wifi_transmit_stop();
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, sl_wifi_channel_t channel) {
    SliNwpCommandLock lock;
    vexa_nwp::record_rf_call("sl_wifi_start_statistic_report", &channel, sizeof channel);
    sl_status_t status = vexa_nwp::begin_command("sl_wifi_start_statistic_report", vexa_nwp::gate_statistics,
                                                 "interface=0x%x channel=%u",
                                                 static_cast<unsigned>(interface), unsigned{channel.channel});
    if (status != SL_STATUS_OK) return status;
    if (interface != SL_WIFI_CLIENT_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    return vexa_nwp::wifi_stats_start();
}

sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface) {
    SliNwpCommandLock lock;
    vexa_nwp::record_rf_call("sl_wifi_stop_statistic_report", nullptr, 0);
    sl_status_t status = vexa_nwp::begin_command("sl_wifi_stop_statistic_report", vexa_nwp::gate_statistics,
                                                 "interface=0x%x", static_cast<unsigned>(interface));
    if (status != SL_STATUS_OK) return status;
    if (interface != SL_WIFI_CLIENT_INTERFACE) return SL_STATUS_INVALID_PARAMETER;
    vexa_nwp::wifi_stats_stop();
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t calib_data) {
    SliNwpCommandLock lock;
    sl_status_t status =
        open_block_command("sl_si91x_calibration_write", vexa_nwp::gate_rf_test, &calib_data);
    if (status != SL_STATUS_OK) return status;
    return vexa_nwp::calibration_write(calib_data);
}

sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target,
                                      sl_si91x_calibration_read_t* calibration_data) {
    SliNwpCommandLock lock;
    sl_status_t status = open_block_command("sl_si91x_calibration_read", vexa_nwp::gate_rf_test, &target);
    if (status != SL_STATUS_OK) return status;
    if (calibration_data == nullptr) return SL_STATUS_NULL_POINTER;
    return vexa_nwp::calibration_read(target.target, calibration_data);
}

sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* frequency_calibration) {
    return recorded_command("sl_si91x_frequency_offset", frequency_calibration);
}

sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* evm_offset) {
    return recorded_command("sl_si91x_evm_offset", evm_offset);
}

sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* evm_write) {
    return recorded_command("sl_si91x_evm_write", evm_write);
}

sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* dpd_calib_data) {
    return recorded_command("sl_si91x_dpd_calibration", dpd_calib_data);
}

}  // extern "C"
