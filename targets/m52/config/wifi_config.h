#pragma once

// The radio's start configuration of the Wi-Fi service: a client with Wi-Fi and BLE together, the
// NWP's own TCP/IP stack bypassed so every received frame reaches the firmware.

#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const sl_wifi_device_configuration_t wifi_config_client;
extern const sl_wifi_advanced_client_configuration_t adv_cfg;

#ifdef __cplusplus
}
#endif
