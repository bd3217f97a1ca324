#pragma once

// The frames of channel Matter, in both directions: every frame is exactly 538 bytes, a 16-bit type, a
// 535-byte payload whose member depends on the type, and one zero pad byte. Multi-byte fields are
// little-endian. A frame the device builds is zero-filled before its fields are set.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MATTER_INTERCOM_FRAME_SIZE 538u
#define MATTER_INTERCOM_PAYLOAD_SIZE 535u
#define MATTER_HARDWARE_VERSION_STR_SIZE 20u
#define MATTER_CD_CERTIFICATE_SIZE 512u
#define MATTER_QR_CODE_SIZE 256u
#define MATTER_MANUAL_CODE_SIZE 27u

typedef uint16_t MatterIntercomFrameType;
enum {
    MatterIntercomFrameTypeBase = 0x100,  // no frame
    MatterIntercomFrameTypeInitialization = 0x101,
    MatterIntercomFrameTypeBackendReady = 0x102,
    MatterIntercomFrameTypeSwitchState = 0x103,
    MatterIntercomFrameTypeSwitchStartupMode = 0x104,
    MatterIntercomFrameTypeReset = 0x105,
    MatterIntercomFrameTypeCommission = 0x106,
    MatterIntercomFrameTypePairingCodes = 0x107,
    MatterIntercomFrameTypeCommissionStatus = 0x108,
    MatterIntercomFrameTypeFabricCountUpdate = 0x109,
};

// The device sends Started, Complete and Failed; NeverStarted is the host's value before any report.
typedef uint8_t MatterCommissioningStatus;
enum {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
    MatterCommissioningStatusMAX = 4,
};

// Host to device, taken once per boot.
typedef struct __attribute__((packed)) {
    uint8_t hardware_version_num;
    char hardware_version_str[MATTER_HARDWARE_VERSION_STR_SIZE];  // at most 19 characters are kept
    uint16_t cd_certificate_length;                               // used bytes of cd_certificate, 0 to 512
    uint8_t cd_certificate[MATTER_CD_CERTIFICATE_SIZE];           // the Certification Declaration
} MatterIntercomInitializationFrame;

// The frames without fields have empty members, of size 0 in C and 1 in C++: either way within the
// payload's 535 bytes, so the frame is the same in both.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wextern-c-compat"
#endif

typedef struct __attribute__((packed)) {
} MatterIntercomBackendReadyFrame;

// Both ways. The host may send any non-zero byte for on, which is no valid bool: received frames are
// read through matter_frame_switch_on.
typedef struct __attribute__((packed)) {
    bool value;
} MatterIntercomSwitchStateFrame;

// 0 off, 1 on, 2 toggle, any other value null (no change at start-up).
typedef struct __attribute__((packed)) {
    uint8_t mode;
} MatterIntercomStartupModeFrame;

typedef struct __attribute__((packed)) {
} MatterIntercomResetFrame;

typedef struct __attribute__((packed)) {
} MatterIntercomCommissionFrame;

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// Device to host, the answer to Commission: both texts NUL-terminated, empty when they could not be
// generated.
typedef struct __attribute__((packed)) {
    char qr_code[MATTER_QR_CODE_SIZE];
    char manual_code[MATTER_MANUAL_CODE_SIZE];  // hyphenated
} MatterIntercomPairingCodesFrame;

typedef struct __attribute__((packed)) {
    MatterCommissioningStatus status;
} MatterIntercomCommissionStatusFrame;

typedef struct __attribute__((packed)) {
    uint8_t fabric_count;  // fabrics in the server's fabric table
} MatterIntercomFabricCountUpdateFrame;

typedef struct __attribute__((packed)) {
    MatterIntercomFrameType type;
    union __attribute__((packed)) {
        MatterIntercomInitializationFrame initialization;
        MatterIntercomBackendReadyFrame backend_ready;
        MatterIntercomSwitchStateFrame switch_state;
        MatterIntercomStartupModeFrame startup;
        MatterIntercomResetFrame reset;
        MatterIntercomCommissionFrame commission;
        MatterIntercomPairingCodesFrame codes;
        MatterIntercomCommissionStatusFrame commission_status;
        MatterIntercomFabricCountUpdateFrame fabric_count;
        uint8_t frame_of_any_type[MATTER_INTERCOM_PAYLOAD_SIZE];
    };
    uint8_t padding;  // 0
} MatterIntercomFrame;

#ifdef __cplusplus
}

static_assert(sizeof(MatterIntercomFrame) == MATTER_INTERCOM_FRAME_SIZE, "the 538-byte frame");
static_assert(sizeof(MatterIntercomInitializationFrame) == MATTER_INTERCOM_PAYLOAD_SIZE,
              "Initialization fills the payload");
static_assert(offsetof(MatterIntercomFrame, frame_of_any_type) == 2, "payload at 2");
static_assert(offsetof(MatterIntercomFrame, initialization.hardware_version_str) == 3, "version text at 3");
static_assert(offsetof(MatterIntercomFrame, initialization.cd_certificate_length) == 23, "CD length at 23");
static_assert(offsetof(MatterIntercomFrame, initialization.cd_certificate) == 25, "CD at 25");
static_assert(offsetof(MatterIntercomFrame, codes.manual_code) == 258, "manual code at 258");
static_assert(offsetof(MatterIntercomFrame, padding) == 537, "pad byte at 537");
#endif
