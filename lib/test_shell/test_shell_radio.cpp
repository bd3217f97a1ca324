#include "test_shell_radio.h"

#include <array>

#include "core/check.h"
#include "core/record.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"

namespace {

// What every configuration of these commands shares: the NWP firmware loaded, the 2.4 GHz band, the
// NWP's own MAC address.
constexpr sl_wifi_device_configuration_t radio_common(sl_wifi_region_code_t region, uint16_t oper_mode) {
    sl_wifi_device_configuration_t config{};
    config.boot_option = 0x31;
    config.mac_address = nullptr;
    config.band = SL_WIFI_BAND_MODE_2_4GHZ;
    config.region_code = region;
    config.boot_config.oper_mode = oper_mode;
    config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_MODE;
    return config;
}

constexpr sl_wifi_device_configuration_t ble_base() {
    sl_wifi_device_configuration_t config = radio_common(SL_WIFI_REGION_US, SL_WIFI_CLIENT_MODE);
    sl_si91x_boot_configuration_t& boot = config.boot_config;
    boot.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
    boot.feature_bit_map = 0x000000B0;
    boot.tcp_ip_feature_bit_map = 0x80000000;
    boot.custom_feature_bit_map = 0x80000000;
    boot.ext_custom_feature_bit_map = 0xA0480000;
    boot.bt_feature_bit_map = 0xC0000000;
    boot.ext_tcp_ip_feature_bit_map = 0x80000000;
    boot.ble_feature_bit_map = 0xE81E1A50;
    boot.ble_ext_feature_bit_map = 0x00004A02;
    boot.config_feature_bit_map = 0x00000001;
    return config;
}

struct Bitmaps {
    uint32_t feature, tcp_ip, custom, ext_custom, bt, ext_tcp_ip, config;
};

constexpr sl_wifi_device_configuration_t wifi(sl_wifi_region_code_t region, uint16_t oper_mode,
                                              Bitmaps maps) {
    sl_wifi_device_configuration_t config = radio_common(region, oper_mode);
    sl_si91x_boot_configuration_t& boot = config.boot_config;
    boot.feature_bit_map = maps.feature;
    boot.tcp_ip_feature_bit_map = maps.tcp_ip;
    boot.custom_feature_bit_map = maps.custom;
    boot.ext_custom_feature_bit_map = maps.ext_custom;
    boot.bt_feature_bit_map = maps.bt;
    boot.ext_tcp_ip_feature_bit_map = maps.ext_tcp_ip;
    boot.config_feature_bit_map = maps.config;
    return config;
}

constexpr sl_wifi_device_configuration_t ble_with(uint16_t coex_mode, uint32_t tcp_ip, uint32_t config_bits) {
    sl_wifi_device_configuration_t config = ble_base();
    config.boot_config.coex_mode = coex_mode;
    config.boot_config.tcp_ip_feature_bit_map = tcp_ip;
    config.boot_config.config_feature_bit_map = config_bits;
    return config;
}

constexpr sl_wifi_device_configuration_t kConfigurations[TestShellRadioCount] = {
    ble_base(),
    ble_with(SL_WIFI_SYSTEM_BLE_MODE, 0x80000004, 0x00000001),
    ble_with(SL_WIFI_SYSTEM_WLAN_BLE_MODE, 0x80000004, 0x04000001),
    ble_with(SL_WIFI_SYSTEM_WLAN_BLE_MODE, 0x80000004, 0x00000001),
    wifi(SL_WIFI_REGION_WORLD_DOMAIN, SL_WIFI_TRANSMIT_TEST_MODE,
         {0x00000006, 0x00000004, 0x80000000, 0x28440000, 0, 0x80000000, 0}),
    wifi(SL_WIFI_REGION_WORLD_DOMAIN, SL_WIFI_TRANSMIT_TEST_MODE,
         {0x00000081, 0x80000004, 0x80000000, 0x20000000, 0x40000000, 0x80000000, 0x00000001}),
    wifi(SL_WIFI_REGION_US, SL_WIFI_CLIENT_MODE,
         {0x81, 0x80020D0C, 0x80000000, 0x28480000, 0, 0x8000A100, 0x04000001}),
    wifi(SL_WIFI_REGION_US, SL_WIFI_ACCESS_POINT_MODE, {0x01, 0x00000010, 0x80000000, 0x00080000, 0, 0, 0}),
    wifi(SL_WIFI_REGION_US, SL_WIFI_CONCURRENT_MODE,
         {0x04, 0x80000814, 0x80000000, 0x20480000, 0, 0x80000000, 0x00000001}),
    wifi(SL_WIFI_REGION_US, SL_WIFI_ENTERPRISE_CLIENT_MODE,
         {0x05, 0x80000804, 0x80000000, 0x28480000, 0, 0x0000A100, 0}),
    wifi(SL_WIFI_REGION_WORLD_DOMAIN, SL_WIFI_TRANSMIT_TEST_MODE,
         {0x81, 0x80000004, 0x80000000, 0x20000000, 0x40000000, 0x80000000, 0x00000001}),
};

constexpr TestShellOption kRates[] = {
    {"1", 0},           {"2", 2},         {"5.5", 4},         {"11", 6},         {"6", 0x8B},
    {"9", 0x8F},        {"12", 0x8A},     {"18", 0x8E},       {"24", 0x89},      {"36", 0x8D},
    {"48", 0x88},       {"54", 0x8C},     {"MCS0", 0x100},    {"MCS1", 0x101},   {"MCS2", 0x102},
    {"MCS3", 0x103},    {"MCS4", 0x104},  {"MCS5", 0x105},    {"MCS6", 0x106},   {"MCS7", 0x107},
    {"MCS7_SG", 0x307}, {"802.11b_1", 0}, {"802.11b_5.5", 4}, {"802.11g", 0x8B}, {"802.11n", 0x100},
};
constexpr size_t kRateNames = 21;

// The first n rates and the end row.
template <size_t n>
constexpr std::array<TestShellOption, n + 1> rate_table() {
    std::array<TestShellOption, n + 1> table{};
    for (size_t i = 0; i < n; i++) table[i] = kRates[i];
    table[n] = {nullptr, 0};
    return table;
}

constexpr auto kRateTable = rate_table<kRateNames>();
constexpr auto kRateTableWithAliases = rate_table<sizeof kRates / sizeof kRates[0]>();

}  // namespace

extern "C" {

void test_shell_radio_wait_for_boot(void) {
    vexa_record_open("nvm");
    vexa_record_close("nvm");
}

sl_status_t test_shell_radio_init(TestShellRadio radio) {
    const sl_wifi_device_configuration_t config = test_shell_radio_configuration(radio);
    test_shell_radio_wait_for_boot();
    return sl_wifi_init(&config, NULL, sl_wifi_default_event_handler);
}

const TestShellOption* test_shell_wifi_rate_options(bool with_aliases) {
    return with_aliases ? kRateTableWithAliases.data() : kRateTable.data();
}

sl_wifi_device_configuration_t test_shell_radio_configuration(TestShellRadio radio) {
    vexa_check(radio < TestShellRadioCount);
    return kConfigurations[radio];
}

void test_shell_format_firmware_version(VexaString* msg, const sl_wifi_firmware_version_t* version) {
    vexa_string_printf(msg, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", version->chip_id, version->rom_id,
                       version->major, version->minor, version->security_version, version->patch_num,
                       version->customer_id, version->build_num);
}

int32_t test_shell_read_local_address(uint8_t address[6], char text[18]) {
    const int32_t status = rsi_bt_get_local_device_address(address);
    if (status == 0) rsi_6byte_dev_address_to_ascii(reinterpret_cast<uint8_t*>(text), address);
    return status;
}

}  // extern "C"
