// The five GATT services the device offers. Every value is owned by the host; "Uart Rx", "Uart Cnt" and
// "HM10 Rx" can also be written by the peer.
#include "ble_service_config.h"

namespace {

constexpr Char_UUID_t uuid16(uint16_t value) {
    Char_UUID_t uuid{};
    uuid.Char_UUID_16 = value;
    return uuid;
}

// Bytes in written order: 6e400001-b5a3-f393-e0a9-e50e24dcca9e and so on.
constexpr Char_UUID_t uuid128(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5,
                              uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11,
                              uint8_t b12, uint8_t b13, uint8_t b14, uint8_t b15) {
    return Char_UUID_t{
        .Char_UUID_128 = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15}};
}

constexpr Char_UUID_t nordic_uart(uint8_t last_of_first_group) {
    return uuid128(0x6e, 0x40, 0x00, last_of_first_group, 0xb5, 0xa3, 0xf3, 0x93, 0xe0, 0xa9, 0xe5, 0x0e,
                   0x24, 0xdc, 0xca, 0x9e);
}

// 0000xxxx-0000-1000-8000-00805f9b34fb: a 16-bit value on the Bluetooth base UUID.
constexpr Char_UUID_t hm10(uint8_t high, uint8_t low) {
    return uuid128(0x00, 0x00, high, low, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34,
                   0xfb);
}

constexpr Char_UUID_t device_events(uint8_t second) {
    return uuid128(0xaf, 0x56, 0x9d, second, 0x71, 0x6a, 0x45, 0x2d, 0xbe, 0x64, 0x66, 0xe4, 0x65, 0x76, 0x6c,
                   0x29);
}

constexpr uint8_t kRead = BLE_CHAR_PROPERTY_READ;
constexpr uint8_t kWrite = BLE_CHAR_PROPERTY_WRITE;
constexpr uint8_t kNotify = BLE_CHAR_PROPERTY_NOTIFY;
constexpr uint8_t kIndicate = BLE_CHAR_PROPERTY_INDICATE;

constexpr BleCharacteristicDescriptor kDeviceInfoChars[] = {
    {0, uuid16(0x2A25), 2, kRead, 0, 0, "Serial Number"},
    {1, uuid16(0x2A27), 2, kRead, 0, 0, "Hardware Revision"},
    {2, uuid16(0x2A26), 2, kRead, 0, 0, "Software Revision"},
};

constexpr BleCharacteristicDescriptor kBatteryChars[] = {
    {0, uuid16(0x2A19), 2, kRead | kNotify, 1, 0, "Battery Level"},
    {1, uuid16(0x2BED), 2, kRead | kNotify, 3, 0, "Battery Status"},
};

constexpr BleCharacteristicDescriptor kNordicUartChars[] = {
    {0, nordic_uart(0x02), 16, kWrite, 237, 0, "Uart Rx"},
    {1, nordic_uart(0x03), 16, kRead | kIndicate, 237, 0, "Uart Tx"},
    {2, nordic_uart(0x04), 16, kRead | kWrite, 4, 0, "Uart Cnt"},
};

constexpr BleCharacteristicDescriptor kHm10UartChars[] = {
    {0, hm10(0xff, 0xe2), 16, kRead | kWrite, 100, 0, "HM10 Rx"},
    {1, hm10(0xff, 0xe1), 16, kRead | kNotify, 100, 0, "HM10 Tx"},
};

constexpr BleCharacteristicDescriptor kDeviceEventsChars[] = {
    {0, device_events(0x01), 16, kRead | kIndicate, 4, 0, "Event Flags"},
};

template <size_t N>
constexpr uint8_t count(const BleCharacteristicDescriptor (&)[N]) {
    return static_cast<uint8_t>(N);
}

}  // namespace

// The rows' own hooks are carried for a device that initialises a service itself; here the host
// initialises every service, so they only accept.
bool ble_service_device_info_init_917(void*) {
    return true;
}
bool ble_service_battery_init(void*) {
    return true;
}
bool ble_service_battery_run(void*) {
    return true;
}
bool ble_service_uart_init(void*) {
    return true;
}
bool ble_service_device_events_init(void*) {
    return true;
}
bool ble_service_device_events_run(void*) {
    return true;
}

const BleServiceDescriptor service_config[BleServiceIndexCount] = {
    {uuid16(0x180A), 2, BleServiceIndexDeviceInfo, count(kDeviceInfoChars), BleServiceInitMethodRemote,
     kDeviceInfoChars, "Device Information", ble_service_device_info_init_917, nullptr},
    {uuid16(0x180F), 2, BleServiceIndexBattery, count(kBatteryChars), BleServiceInitMethodLocal,
     kBatteryChars, "Battery Service", ble_service_battery_init, ble_service_battery_run},
    {uuid128(0x6e, 0x40, 0x00, 0x01, 0xb5, 0xa3, 0xf3, 0x93, 0xe0, 0xa9, 0xe5, 0x0e, 0x24, 0xdc, 0xca, 0x9e),
     16, BleServiceIndexNordicUart, count(kNordicUartChars), BleServiceInitMethodRemote, kNordicUartChars,
     "Nordic UART", ble_service_uart_init, nullptr},
    {hm10(0xff, 0xe0), 16, BleServiceIndexHm10Uart, count(kHm10UartChars), BleServiceInitMethodRemote,
     kHm10UartChars, "HM10 UART", ble_service_uart_init, nullptr},
    {device_events(0x00), 16, BleServiceIndexDeviceEvents, count(kDeviceEventsChars),
     BleServiceInitMethodRemote, kDeviceEventsChars, "Device Events", ble_service_device_events_init,
     ble_service_device_events_run},
};
