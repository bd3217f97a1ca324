#pragma once

// The BLE service "BleSrv": the host's handle on the device's BLE peripheral over channel Ble. It runs
// the host's system commands (Init, Enable, Disable, GetStatus, ForgetPairing, SetDeviceName), routes
// service frames to the five GATT service objects and reports connection changes with SetStatus.
// Nothing BLE starts before the host's Init. The service object is record "ble".

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BLE "ble"

// The service entry; builds the service and runs its loop for good.
int32_t ble_srv(void* arg);

#ifdef __cplusplus
}
#endif
