#pragma once

// The device's five GATT services, in the order of their index on the host link.

#include "ble_service.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
    BleServiceIndexDeviceEvents = 4,
    BleServiceIndexCount = 5,
};

extern const BleServiceDescriptor service_config[BleServiceIndexCount];

bool ble_service_device_info_init_917(void* object);
bool ble_service_battery_init(void* object);
bool ble_service_battery_run(void* object);
bool ble_service_uart_init(void* object);
bool ble_service_device_events_init(void* object);
bool ble_service_device_events_run(void* object);

#ifdef __cplusplus
}
#endif
