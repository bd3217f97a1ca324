/*
 * The RF test half of the network-processor model as the SDK layer reaches it: one call per command,
 * after the SDK opened it with begin_command. Each enters host scope and takes the model's lock; none
 * blocks or calls firmware code. Argument checks are the model's: bad arguments give a status.
 */
#ifndef VEXA_NWP_RF_PORT_H
#define VEXA_NWP_RF_PORT_H

#include <cstddef>
#include <cstdint>

#include "rsi_ble_test_mode.h"
#include "sl_si91x_rf_test.h"

namespace vexa_nwp {

/* Gates of the two families (vexa_nwp_port.h's gate_ble and gate_rf_test serve them too). */

/* Records an RF command with its block, whatever its answer will be. */
void record_rf_call(const char* function, const void* block, size_t size);

sl_status_t ble_per_transmit(const rsi_ble_per_transmit_t& block);
sl_status_t ble_per_receive(const rsi_ble_per_receive_t& block);
sl_status_t ble_per_stats(rsi_bt_per_stats_t* stats);
sl_status_t ble_dtm_transmit(uint8_t channel, uint8_t phy, uint8_t length, uint8_t payload_type);
sl_status_t ble_dtm_receive(uint8_t channel, uint8_t phy);
sl_status_t ble_dtm_end(uint16_t* packets);

sl_status_t wifi_transmit_start(const sl_si91x_request_tx_test_info_t& request);
void wifi_transmit_stop();
sl_status_t wifi_stats_start();
void wifi_stats_stop();
sl_status_t calibration_write(const sl_si91x_calibration_write_t& record);
sl_status_t calibration_read(uint8_t target, sl_si91x_calibration_read_t* out);

}  // namespace vexa_nwp

#endif
