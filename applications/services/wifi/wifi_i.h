#pragma once

// Inside the Wi-Fi service: its object and events, shared with the network interface that the service
// brings up and down.

#include <stdbool.h>
#include <stdint.h>

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/semaphore.h"
#include "intercom.h"
#include "lwip/netif.h"
#include "sl_status.h"
#include "wifi_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_EVENT_QUEUE_DEPTH 3u
#define WIFI_INFO_INTERVAL_MS 15000u

typedef uint8_t WifiEventType;
enum {
    WifiEventTypeRequestReceived = 0,
    WifiEventTypeScanFinished = 1,
    WifiEventTypeModuleStats = 2,
    WifiEventTypeMax = 3,
};

typedef struct {
    WifiRequest request;
} WifiRequestReceivedEvent;

typedef struct {
    sl_status_t status;
} WifiScanFinishedEvent;

typedef struct {
    uint8_t state_code;
    uint8_t reason_code;
} WifiModuleStatsEvent;

typedef struct {
    WifiEventType type;
    union {
        WifiRequestReceivedEvent request_received;
        WifiScanFinishedEvent scan_finished;
        WifiModuleStatsEvent module_stats;
    };
} WifiEvent;

typedef struct Wifi {
    VexaEventLoop* event_loop;
    VexaMessageQueue* event_queue;   // WifiEvent: requests and SDK events, taken in the service thread
    VexaEventLoopTimer* info_timer;  // the link report while associated
    VexaPubSub* event_pubsub;        // record "wifi"
    Intercom* intercom;
    IntercomChannel* intercom_ch_control;
    IntercomChannel* intercom_ch_data;
    VexaSemaphore* tcpip_lock;            // completion of work run in the TCP/IP thread
    VexaSemaphore* ipv6_ready_semaphore;  // the link-local address is usable
    struct netif netif;                   // "WL", added once at the start; changed only in the TCP/IP thread
    uint32_t drop_count;                  // host frames the radio refused
    WifiBackendState state;
    bool scan_in_progress;  // from a started scan until its results have been sent
    bool report_pending;    // a link report is queued; it reads the state when it runs
    // Leaves the service asked of the radio on its own (credentials changed, a join to another network)
    // and has told of already; the radio's unassociation reports for them carry nothing new.
    uint8_t own_leaves_pending;
    // SDK events that found the queue full, one of each kind, the newer replacing the older (the SDK's
    // event thread also carries BLE and must not wait). In a critical section; taken in the service thread.
    bool parked_scan;
    WifiScanFinishedEvent parked_scan_event;
    bool parked_module_state;
    WifiModuleStatsEvent parked_module_state_event;
    uint32_t parked_count;  // SDK events that found the queue full
    WifiResponse refusal;   // the receive thread's own: the answer to a request the full queue refused
} Wifi;

// The request handlers' table entry: fills the response, returns the SDK's status.
typedef sl_status_t (*WifiRequestHandler)(Wifi* wifi, const WifiRequest* request, WifiResponse* response);

// Stores and publishes a new state; an equal one publishes nothing. Service thread.
void wifi_set_state(Wifi* wifi, WifiBackendState state);

#ifdef __cplusplus
}

static_assert(sizeof(WifiEvent) == 104, "the queue's element");
#endif
