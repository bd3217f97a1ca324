#include "wifi_config.h"

extern "C" {

const sl_wifi_device_configuration_t wifi_config_client = {
    .boot_option = 0x31,  // load the NWP firmware
    .mac_address = nullptr,
    .band = SL_WIFI_BAND_MODE_2_4GHZ,
    .region_code = SL_WIFI_REGION_WORLD_DOMAIN,
    .boot_config =
        {
            .oper_mode = SL_WIFI_CLIENT_MODE,
            .coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE,
            .feature_bit_map = 0x00000037,
            .tcp_ip_feature_bit_map = 0x80000001,
            .custom_feature_bit_map = 0x81000400,
            .ext_custom_feature_bit_map = 0xA0402000,
            .bt_feature_bit_map = 0xC0000000,
            .ext_tcp_ip_feature_bit_map = 0x80000000,
            .ble_feature_bit_map = 0xE81E1A50,
            .ble_ext_feature_bit_map = 0x00004A02,
            .config_feature_bit_map = 0x00000001,
        },
    .ta_pool = {1, 1, 1},
    .efuse_data_type = 0,
    .nwp_fw_image_number = 0,
};

const sl_wifi_advanced_client_configuration_t adv_cfg = {
    .max_retry_attempts = 0xFFFFFFFF,
    .scan_interval = 5,
    .beacon_missed_count = 40,
    .first_time_retry_enable = 0,
};

}  // extern "C"
