/* The network processor's Bluetooth calls common to its roles. `rsi_` calls return int32_t with the
 * sl_status_t values; they need the NWP up with a BLE coexistence mode (12 or 13). Thread context. */
#ifndef RSI_BT_COMMON_APIS_H
#define RSI_BT_COMMON_APIS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The BLE public address into resp[6], least significant byte first. */
int32_t rsi_bt_get_local_device_address(uint8_t* resp);

#ifdef __cplusplus
}
#endif

#endif
