/* Types and constants of the network processor's Wi-Fi SDK: the boot configuration, interfaces,
 * security types, events, scan records, the firmware version and the client's settings. Records whose
 * layout the NWP fixes are packed and their sizes checked. */
#ifndef SL_WIFI_TYPES_H
#define SL_WIFI_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Interfaces, bands, regions ---- */

typedef enum {
    SL_WIFI_CLIENT_INTERFACE = 1u << 0,
    SL_WIFI_AP_INTERFACE = 1u << 1,
    SL_WIFI_2_4GHZ_INTERFACE = 1u << 2,
    SL_WIFI_5GHZ_INTERFACE = 1u << 3,
    SL_WIFI_CLIENT_2_4GHZ_INTERFACE = (1u << 0) | (1u << 2),
    SL_WIFI_AP_2_4GHZ_INTERFACE = (1u << 1) | (1u << 2),
} sl_wifi_interface_t;

typedef enum {
    SL_WIFI_BAND_MODE_2_4GHZ = 0,
    SL_WIFI_BAND_MODE_5GHZ = 1,
    SL_WIFI_DUAL_BAND = 2,
} sl_wifi_band_mode_t;

typedef enum {
    SL_WIFI_DEFAULT_REGION = 0,
    SL_WIFI_REGION_US = 1,
    SL_WIFI_REGION_EU = 2,
    SL_WIFI_REGION_JP = 3,
    SL_WIFI_REGION_WORLD_DOMAIN = 4,
    SL_WIFI_REGION_KR = 5,
    SL_WIFI_REGION_SG = 6,
    SL_WIFI_REGION_CN = 7,
} sl_wifi_region_code_t;

/* Operating modes (`boot_config.oper_mode`). */
typedef enum {
    SL_WIFI_CLIENT_MODE = 0,
    SL_WIFI_ENTERPRISE_CLIENT_MODE = 2,
    SL_WIFI_ACCESS_POINT_MODE = 6,
    SL_WIFI_TRANSMIT_TEST_MODE = 8,
    SL_WIFI_CONCURRENT_MODE = 9,
} sl_wifi_operation_mode_t;

/* Coexistence modes (`boot_config.coex_mode`). */
typedef enum {
    SL_WIFI_SYSTEM_WLAN_MODE = 0,
    SL_WIFI_SYSTEM_BLE_MODE = 12,
    SL_WIFI_SYSTEM_WLAN_BLE_MODE = 13,
} sl_wifi_system_coex_mode_t;

typedef enum {
    SL_WIFI_ANTENNA_INTERNAL = 0,
    SL_WIFI_ANTENNA_EXTERNAL = 1,
} sl_wifi_antenna_t;

/* Security types, in the NWP's numbering (0 to 10). */
typedef enum {
    SL_WIFI_OPEN = 0,
    SL_WIFI_WPA = 1,
    SL_WIFI_WPA2 = 2,
    SL_WIFI_WEP = 3,
    SL_WIFI_WPA_ENTERPRISE = 4,
    SL_WIFI_WPA2_ENTERPRISE = 5,
    SL_WIFI_WPA_WPA2_MIXED = 6,
    SL_WIFI_WPA3 = 7,
    SL_WIFI_WPA3_TRANSITION = 8,
    SL_WIFI_WPA3_ENTERPRISE = 9,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
    SL_WIFI_SECURITY_UNKNOWN = 0xFFFF,
} sl_wifi_security_t;

typedef enum {
    SL_WIFI_DEFAULT_ENCRYPTION = 0,
    SL_WIFI_NO_ENCRYPTION = 1,
    SL_WIFI_WEP_ENCRYPTION = 2,
    SL_WIFI_TKIP_ENCRYPTION = 3,
    SL_WIFI_CCMP_ENCRYPTION = 4,
} sl_wifi_encryption_t;

typedef enum {
    SL_WIFI_BSS_TYPE_INFRASTRUCTURE = 0,
    SL_WIFI_BSS_TYPE_ADHOC = 1,
} sl_wifi_bss_type_t;

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

typedef struct {
    uint16_t channel; /* 0: any */
    uint8_t band;
    uint8_t bandwidth;
} sl_wifi_channel_t;

/* ---- Boot configuration (sl_wifi_init) ---- */

typedef struct {
    uint16_t oper_mode; /* sl_wifi_operation_mode_t */
    uint16_t coex_mode; /* sl_wifi_system_coex_mode_t */
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map; /* bit 0: the NWP's own TCP/IP stack is bypassed */
    uint32_t custom_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t ble_feature_bit_map;
    uint32_t ble_ext_feature_bit_map;
    uint32_t config_feature_bit_map;
} sl_si91x_boot_configuration_t;

/* Shares of the NWP's buffer pool. */
typedef struct {
    uint8_t tx_ratio_in_buffer_pool;
    uint8_t rx_ratio_in_buffer_pool;
    uint8_t global_ratio_in_buffer_pool;
} sl_si91x_dynamic_pool;

#define SL_SI91X_TCP_IP_FEAT_BYPASS (1u << 0)

typedef struct {
    uint8_t boot_option;
    sl_mac_address_t* mac_address; /* NULL: the NWP's own */
    sl_wifi_band_mode_t band;
    sl_wifi_region_code_t region_code;
    sl_si91x_boot_configuration_t boot_config;
    sl_si91x_dynamic_pool ta_pool;
    uint8_t efuse_data_type;
    uint8_t nwp_fw_image_number;
} sl_wifi_device_configuration_t;

typedef struct {
    uint8_t chip_id;
    uint8_t rom_id;
    uint8_t major;
    uint8_t minor;
    uint8_t security_version;
    uint8_t patch_num;
    uint8_t customer_id;
    uint16_t build_num;
} sl_wifi_firmware_version_t;

/* ---- Events ---- */

/* 64-bit event word: the group in the low 16 bits, the event above it, bit 31 set on failure (the
 * event's data then begins with the sl_status_t). */
typedef uint64_t sl_wifi_event_t;

typedef enum {
    SL_WIFI_SCAN_RESULT_EVENTS = 1,
    SL_WIFI_JOIN_EVENTS = 2,
    SL_WIFI_RX_PACKET_EVENTS = 3,
    SL_WIFI_STATS_RESPONSE_EVENTS = 4,
    SL_WIFI_EVENT_GROUP_COUNT = 5,
} sl_wifi_event_group_t;

#define SL_WIFI_EVENT_GROUP_MASK 0xFFFFull
#define SL_WIFI_EVENT_FAIL_INDICATION (1ull << 31)
#define SL_WIFI_SCAN_RESULT_EVENT ((sl_wifi_event_t)SL_WIFI_SCAN_RESULT_EVENTS)
#define SL_WIFI_STATS_ASYNC_EVENT ((sl_wifi_event_t)0x20004)
#define SL_WIFI_STATS_MODULE_STATE_EVENT ((sl_wifi_event_t)0x50004)

/* The group of an event word. */
static inline sl_wifi_event_group_t sl_wifi_event_group(sl_wifi_event_t event) {
    return (sl_wifi_event_group_t)(event & SL_WIFI_EVENT_GROUP_MASK);
}

/* An event callback: runs on the SDK's event thread, one at a time; `data` is valid during the call
 * only. Its result is ignored. */
typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data, uint32_t data_length,
                                                   void* arg);

/* A packet held by the SDK (a received frame, an event's data); read with sl_si91x_host_get_buffer_data. */
typedef struct sl_wifi_buffer {
    uint32_t length; /* bytes in data */
    uint8_t* data;   /* owned by the SDK */
} sl_wifi_buffer_t;

/* The handler given to sl_wifi_init; sl_wifi_default_event_handler dispatches to the callback slots. */
typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);

/* Module-state report (SL_WIFI_STATS_MODULE_STATE_EVENT): state_code's upper nibble is 0x80
 * associated, 0x90 not; reason_code & 0x7F says why. */
typedef struct __attribute__((packed)) {
    uint32_t timestamp;
    uint8_t state_code;
    uint8_t reason_code;
    uint8_t channel;
    uint8_t rssi; /* magnitude, dBm */
    uint8_t bssid[6];
} sl_wifi_module_state_stats_response_t;

/* ---- Scanning ---- */

typedef enum {
    SL_WIFI_SCAN_TYPE_ACTIVE = 0x00,
    SL_WIFI_SCAN_TYPE_PASSIVE = 0x01,
    SL_WIFI_SCAN_TYPE_EXTENDED = 0x02,
    SL_WIFI_SCAN_TYPE_PREVENT_ROAMING = 0x03,
    SL_WIFI_SCAN_TYPE_ADV_SCAN = 0x04,
} sl_wifi_scan_type_t;

typedef struct {
    sl_wifi_scan_type_t type;
    uint32_t flags;
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;
    uint32_t channel_bitmap_5g[8];
    uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

/* The SDK's default: active, all 2.4 GHz and 5 GHz channels, no periodic scan. */
extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

typedef struct __attribute__((packed)) {
    uint8_t rf_channel;
    uint8_t security_mode; /* sl_wifi_security_t */
    uint8_t rssi_val;      /* magnitude, dBm */
    uint8_t network_type;  /* 1: infrastructure */
    uint8_t ssid[34];
    uint8_t bssid[6];
    uint8_t reserved[2];
} sl_wifi_scan_info_t;

/* SL_WIFI_SCAN_RESULT_EVENT's data: scan_count entries, strongest first. */
typedef struct __attribute__((packed)) {
    uint32_t scan_count;
    uint32_t reserved;
    sl_wifi_scan_info_t scan_info[];
} sl_wifi_scan_result_t;

typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;
    uint8_t rssi; /* magnitude, dBm */
    uint8_t network_type;
    uint8_t ssid[34];
    uint8_t bssid[6];
    uint16_t beacon_interval;
    uint64_t tsf;
} sl_wifi_extended_scan_result_t;

typedef struct {
    sl_wifi_extended_scan_result_t* scan_results;
    uint16_t array_length;
    uint16_t* result_count;
    uint8_t* channel_filter;
    sl_wifi_security_t* security_mode_filter;
    uint8_t* rssi_filter;
    uint8_t* network_type_filter;
} sl_wifi_extended_scan_result_parameters_t;

/* ---- Joining ---- */

typedef struct {
    uint8_t value[32];
    uint8_t length;
} sl_wifi_ssid_t;

typedef uint32_t sl_wifi_credential_id_t;

typedef struct {
    sl_wifi_ssid_t ssid;
    sl_wifi_channel_t channel; /* 0: any */
    sl_mac_address_t bssid;    /* all zero: any */
    sl_wifi_bss_type_t bss_type;
    sl_wifi_security_t security;
    sl_wifi_encryption_t encryption;
    uint32_t client_options;
    sl_wifi_credential_id_t credential_id;
} sl_wifi_client_configuration_t;

/* How the NWP keeps an association: retries, rejoin interval in seconds, beacons missed before the
 * link counts as lost (102.4 ms each). */
typedef struct {
    uint32_t max_retry_attempts; /* 0xFFFFFFFF: for ever */
    uint32_t scan_interval;
    uint32_t beacon_missed_count;
    uint32_t first_time_retry_enable;
} sl_wifi_advanced_client_configuration_t;

/* sl_wifi_get_wireless_info's record (the association's). */
typedef struct {
    uint16_t wlan_state; /* 1 associated */
    uint16_t channel_number;
    uint8_t ssid[34];
    uint8_t mac_address[6];
    uint8_t sec_type;
    uint8_t bssid[6];
} sl_si91x_rsp_wireless_info_t;

#ifdef __cplusplus
}

static_assert(sizeof(sl_wifi_scan_info_t) == 46, "scan entry layout");
static_assert(sizeof(sl_wifi_scan_result_t) == 8, "scan result header layout");
static_assert(sizeof(sl_wifi_module_state_stats_response_t) == 14, "module state layout");
#endif

#endif
