#pragma once

// The Wi-Fi service "WifiSrv": runs the station for the host on channel WifiControl (init, scan, connect,
// disconnect, link reports) and publishes the link state on record "wifi". The record exists once the
// channels are open and the radio's start has been tried, whether or not the start succeeded.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_WIFI "wifi"

// The link state, one byte; each message of record "wifi" points to it.
typedef uint8_t WifiBackendState;
enum {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
    WifiBackendStateMax = 3,
};

// The service entry; builds the service and runs its loop for good.
int32_t wifi_srv(void* arg);

#ifdef __cplusplus
}
#endif
