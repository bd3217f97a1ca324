#pragma once

// The frames of channel Ble, in both directions: a 12-byte header and up to 487 data bytes. System
// frames carry the commands of the BLE service itself; service frames carry a GATT service's
// characteristic values (see ble_service.h). Multi-byte fields are little-endian.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A whole frame is shorter than this.
#define BLE_INTERCOM_FRAME_SIZE_LIMIT 500u
#define BLE_INTERCOM_FRAME_HEADER_SIZE 12u
#define BLE_INTERCOM_FRAME_DATA_MAX (BLE_INTERCOM_FRAME_SIZE_LIMIT - 1u - BLE_INTERCOM_FRAME_HEADER_SIZE)

typedef uint8_t BleIntercomFrameSource;
enum {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
};

typedef uint8_t BleIntercomFrameType;
enum {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
};

// A BleSystemCommand in system frames, a BleServiceCommandEnum in service frames.
typedef uint8_t BleCommandCode;

typedef uint8_t BleSystemCommand;
enum {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandEnable = 2,
    BleCommandDisable = 3,
    BleCommandGetStatus = 4,
    BleCommandSetStatus = 5,
    BleCommandForgetPairing = 6,
    BleCommandSetDeviceName = 7,
    BleCommandCount = 8,
};

// The service's state as the host sees it. Initialization and Error are never reported.
typedef uint8_t BleServiceStatus;
enum {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,
    BleServiceStatusReady = 2,
    BleServiceStatusAdvertising = 3,
    BleServiceStatusConnectable = 4,
    BleServiceStatusConnected = 5,
    BleServiceStatusError = 6,
    BleServiceStatusCount = 7,
};

// The peer's address as "AA:BB:CC:DD:EE:FF" and a NUL, or 18 zero bytes when no peer is known.
#define BLE_ADDRESS_TEXT_SIZE 18u

typedef struct __attribute__((packed)) {
    BleIntercomFrameSource source;
    BleIntercomFrameType frame_type;
    BleCommandCode command;
    uint8_t padding0;
    uint16_t service_index;  // service frames only
    uint8_t result;          // 1 success, 0 failure
    uint8_t padding1;
    uint32_t data_size;
} BleIntercomFrameHeader;

// The in-memory frame: room for any frame's data and then some.
typedef struct __attribute__((packed)) {
    BleIntercomFrameHeader header;
    uint8_t data[BLE_INTERCOM_FRAME_SIZE_LIMIT];
} BleIntercomFrameGeneric;

// The payload of GetStatus replies and SetStatus requests.
typedef struct __attribute__((packed)) {
    BleServiceStatus status;
    uint8_t remote_device_address[BLE_ADDRESS_TEXT_SIZE];
} BleState;

#ifdef __cplusplus
}

static_assert(sizeof(BleIntercomFrameHeader) == BLE_INTERCOM_FRAME_HEADER_SIZE, "the 12-byte header");
static_assert(offsetof(BleIntercomFrameHeader, service_index) == 4, "service index at 4");
static_assert(offsetof(BleIntercomFrameHeader, result) == 6, "result at 6");
static_assert(offsetof(BleIntercomFrameHeader, data_size) == 8, "data size at 8");
static_assert(sizeof(BleIntercomFrameGeneric) == 512, "header and a 500-byte data array");
static_assert(BLE_INTERCOM_FRAME_DATA_MAX == 487, "the largest data field");
static_assert(sizeof(BleState) == 19, "status and the address text");
#endif
