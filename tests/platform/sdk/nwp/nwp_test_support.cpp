#include "nwp_test_support.h"

#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "core_test_support.h"
#include "task.h"
#include "vexa_nwp_port.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace nwp_test {

void boot() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    core_test::boot(true, [] { SystemInit(); });
}

sl_wifi_device_configuration_t client_config() {
    sl_wifi_device_configuration_t config{};
    config.boot_option = 0x31;
    config.band = SL_WIFI_BAND_MODE_2_4GHZ;
    config.region_code = SL_WIFI_REGION_WORLD_DOMAIN;
    config.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
    config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
    config.boot_config.feature_bit_map = 0x37;
    config.boot_config.tcp_ip_feature_bit_map = 0x80000001;
    config.boot_config.custom_feature_bit_map = 0x81000400;
    config.boot_config.ext_custom_feature_bit_map = 0xA0402000;
    config.boot_config.bt_feature_bit_map = 0xC0000000;
    config.boot_config.ext_tcp_ip_feature_bit_map = 0x80000000;
    config.boot_config.ble_feature_bit_map = 0xE81E1A50;
    config.boot_config.ble_ext_feature_bit_map = 0x00004A02;
    config.boot_config.config_feature_bit_map = 0x1;
    config.ta_pool = {1, 1, 1};
    return config;
}

sl_wifi_device_configuration_t config_with(uint16_t oper_mode, uint16_t coex_mode) {
    sl_wifi_device_configuration_t config = client_config();
    config.boot_config.oper_mode = oper_mode;
    config.boot_config.coex_mode = coex_mode;
    return config;
}

uint64_t late_ms() {
    // One more for the rounding of two millisecond readings.
    return vexa_sim_jitter_seed(nullptr) ? vexa_nwp::kJitterAnswerUs / 1000 + 1 : 0;
}

sl_status_t call(const std::function<sl_status_t()>& body, uint32_t timeout_ms) {
    sl_status_t status = 0xDEADBEEF;
    EXPECT_TRUE(vexa_sim::run_task([&] { status = body(); }, timeout_ms));
    return status;
}

void init(const sl_wifi_device_configuration_t& config) {
    ASSERT_EQ(SL_STATUS_OK,
              call([&] { return sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler); }));
}

sl_status_t record_event(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    std::string thread = pcTaskGetName(nullptr);
    VexaSimHostScope host;  // the record is the test's, not the firmware heap's
    auto* seen = static_cast<std::vector<Seen>*>(arg);
    const auto* bytes = static_cast<const uint8_t*>(data);
    seen->push_back(
        Seen{vexa_sim::now_ms(), event, std::vector<uint8_t>(bytes, bytes + data_length), thread, arg});
    return SL_STATUS_OK;
}

}  // namespace nwp_test
