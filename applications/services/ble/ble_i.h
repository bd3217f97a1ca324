#pragma once

// Inside the BLE service: its object, shared with its tests.

#include <stdbool.h>
#include <stdint.h>

#include "ble_command_engine.h"
#include "ble_protocol.h"
#include "ble_service.h"
#include "ble_service_config.h"
#include "core/event_loop.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/string.h"
#include "intercom.h"

#ifdef __cplusplus
extern "C" {
#endif

// One pending frame per service plus the one outstanding Run, so a put never waits for room.
#define BLE_SERVICE_QUEUE_DEPTH 6u
// Connection reports waiting for the service thread; a connect and a disconnect at most in practice.
#define BLE_CONNECTION_QUEUE_DEPTH 4u
// System frames the host may have waiting while "BleSrv" is busy, for example with an Update whose
// indications wait for the peer's confirmations at every connection event.
#define BLE_SYSTEM_FRAME_SLOTS 4u
// The longest the link's receive thread waits for a slot, a service's input slot or its queue.
#define BLE_RX_WAIT_MS 20u

typedef uint32_t BleEventType;
enum {
    BleEventTypeInitOnStart = 1,
    BleEventTypeEnableOnStart = 2,
    BleEventTypeIncomingMessage = 4,
    BleEventTypeFrameReceived = 8,
    BleEventTypeDeviceNameChanged = 16,
};

typedef void (*BleServicePostProcessCallback)(BleServiceObject* service, bool result, void* context);

// A connection report from the worker, handled in the service thread.
typedef struct {
    bool connected;
    uint8_t address[BLE_ADDRESS_TEXT_SIZE];
} BleConnectionReport;

typedef struct Ble {
    BleServiceStatus status;
    VexaMutex* ble_lock;          // system commands and connection reports
    VexaSemaphore* mailbox_lock;  // counts the free slots of inbox
    // System frames in arrival order: the receive thread fills inbox[head % SLOTS], the service thread
    // takes inbox[tail % SLOTS] into mailbox and frees the slot before it acts on the frame.
    BleIntercomFrameGeneric inbox[BLE_SYSTEM_FRAME_SLOTS];
    uint32_t inbox_head;              // written by the receive thread only
    uint32_t inbox_tail;              // written by the service thread only
    BleIntercomFrameGeneric mailbox;  // the system frame being handled, its reply built in place
    BleCommandEngine* engine;
    VexaMessageQueue* message_queue;     // BleServiceMessage
    VexaMessageQueue* connection_queue;  // BleConnectionReport
    VexaEventLoop* event_loop;
    IntercomChannel* intercom_ch;
    VexaString* error;
    BleServiceObject* services[BleServiceIndexCount];
    uint8_t remote_device_address[BLE_ADDRESS_TEXT_SIZE];  // last reported to the host
    BleServicePostProcessCallback service_post_process_callback;
    bool initialized;                // the worker exists
    bool enabled;                    // Enable ran since the last Disable
    BleIntercomFrameGeneric report;  // transmit buffer of SetStatus requests
    uint32_t dropped;                // host frames outside the limits
    uint32_t lost;                   // host frames within them that found no free slot in time
} Ble;

// Stores or clears (NULL) the callback run after each processed service message. ble required.
void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback);

// Sends a system frame to the host as a Request or a Response (source System). Both return true.
bool ble_command_request_process(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_response_process(BleIntercomFrameGeneric* frame, void* context);

// The mailbox frame.
BleIntercomFrameGeneric* ble_command_preprocess(Ble* ble, uint32_t events);

// Channel Ble's receive callback (link's receive thread).
void ble_backend_intercom_rx_callback(const void* data, size_t size, void* context);

// The worker's connection report: posted to the service thread, never blocks.
void ble_connection_changed_callback(void* ctx, bool connected, const uint8_t* remote_dev_address);

#ifdef __cplusplus
}
#endif
