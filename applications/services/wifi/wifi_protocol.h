#pragma once

// The frames of channel WifiControl: 100-byte requests from the host, 1016-byte responses and link
// reports to it. All fields are bytes or little-endian words at fixed offsets.

#include <stddef.h>
#include <stdint.h>

#include "wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t WifiRequestType;
enum {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,  // responses only: the link report
    WifiRequestTypeMax = 5,
};

typedef uint8_t WifiStatus;
enum {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
    WifiStatusMax = 9,
};

typedef uint8_t WifiSecurityMode;
enum {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
};

#define WIFI_SSID_SIZE 34u
#define WIFI_PASSPHRASE_SIZE 64u
#define WIFI_SCAN_RESULTS_MAX 28u

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];              // NUL-terminated unless it fills the field
    char passphrase[WIFI_PASSPHRASE_SIZE];  // NUL-terminated unless it fills the field
    WifiSecurityMode security_mode;
} WifiCredentials;

typedef struct __attribute__((packed)) {
    WifiCredentials credentials;
} WifiConnectRequest;

typedef struct __attribute__((packed)) {
    WifiRequestType type;
    union {
        WifiConnectRequest connect;  // bytes 1 to 99, read by Connect only
        uint8_t body[99];
    };
} WifiRequest;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    WifiSecurityMode security_mode;
    uint8_t rssi;  // the radio's RSSI byte, a magnitude
} WifiScanResult;

typedef struct __attribute__((packed)) {
    WifiScanResult results[WIFI_SCAN_RESULTS_MAX];
    uint8_t count;
    uint8_t reserved[3];
} WifiScanResults;

typedef struct __attribute__((packed)) {
    WifiBackendState state;
    uint8_t bssid[6];
    uint8_t reserved;
    int32_t rssi;
    uint16_t channel;
} WifiBackendInfo;

typedef struct __attribute__((packed)) {
    WifiRequestType type;
    WifiStatus status;
    uint8_t padding[2];
    union {
        uint8_t hw_address[6];  // Init
        WifiScanResults scan;   // Scan
        WifiBackendInfo info;   // BackendInfo
        uint8_t body[1012];
    };
} WifiResponse;

#ifdef __cplusplus
}

static_assert(sizeof(WifiRequest) == 100, "the request is the 100-byte host frame");
static_assert(offsetof(WifiRequest, connect.credentials.passphrase) == 35, "passphrase at 35");
static_assert(offsetof(WifiRequest, connect.credentials.security_mode) == 99, "security mode at 99");
static_assert(sizeof(WifiScanResult) == 36, "scan entry");
static_assert(sizeof(WifiResponse) == 1016, "the response is the 1016-byte device frame");
static_assert(offsetof(WifiResponse, scan.count) == 1012, "scan count at 1012");
static_assert(offsetof(WifiResponse, info.rssi) == 12, "link report rssi at 12");
static_assert(offsetof(WifiResponse, info.channel) == 16, "link report channel at 16");
#endif
