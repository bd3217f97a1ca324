/* The network processor's Bluetooth calls common to its roles. `rsi_` calls return int32_t with the
 * sl_status_t values; they need the NWP up with a BLE coexistence mode (12 or 13). Thread context. */
#ifndef RSI_BT_COMMON_APIS_H
#define RSI_BT_COMMON_APIS_H

#include <stdint.h>

#include "rsi_ble.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The BLE public address into resp[6], least significant byte first. */
int32_t rsi_bt_get_local_device_address(uint8_t* resp);

/* The GAP Device Name: at most 49 characters, NUL-terminated. */
int32_t rsi_bt_set_local_name(const uint8_t* local_name);
int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* bt_resp_get_local_name);

/* The connected peer's signal strength in dBm. */
int32_t rsi_bt_get_rssi(const uint8_t* remote_dev_addr, int8_t* resp);

/* Writes "AA:BB:CC:DD:EE:FF" and a NUL (18 bytes), hex_addr[5] first; returns the text. No NWP. */
int8_t* rsi_6byte_dev_address_to_ascii(uint8_t* ascii_mac_address, const uint8_t* hex_addr);

#ifdef __cplusplus
}
#endif

#endif
