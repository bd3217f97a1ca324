// The values a host gives each of the five BLE services at its Init, within the tables' capacities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "intercom_host_ble.h"

namespace ble_host_test {

inline std::vector<uint8_t> text_bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<vexa_host::BleCharValue> init_values(vexa_host::BleServiceId service) {
    using Bytes = std::vector<uint8_t>;
    using vexa_host::BleServiceId;
    switch (service) {
        case BleServiceId::DeviceInfo:
            return {{0, text_bytes("SN-0001")}, {1, text_bytes("B2")}, {2, text_bytes("1.4.0")}};
        case BleServiceId::Battery:
            return {{0, {87}}, {1, {1, 2, 3}}};
        case BleServiceId::NordicUart:
            return {{0, Bytes(237, 0)}, {1, Bytes(237, 0)}, {2, {0, 0, 0, 0}}};
        case BleServiceId::Hm10Uart:
            return {{0, Bytes(100, 0)}, {1, Bytes(100, 0)}};
        case BleServiceId::DeviceEvents:
            return {{0, {0, 0, 0, 0}}};
    }
    return {};
}

}  // namespace ble_host_test
