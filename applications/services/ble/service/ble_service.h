#pragma once

// A GATT service mirrored between the host and the BLE peer. The host gives the values with a service
// Init (after which the BLE worker registers the service) and changes them with Updates, passed on to
// the peer at once; values the peer writes go to the host in an Update Request, and the peer's write is
// answered once the host has confirmed it. Host frames are copied in on the link's receive thread;
// everything else runs in the BLE service thread "BleSrv", one queued message at a time, under the
// service's lock, which the hooks the service registers with the BLE worker also take around every
// access to the characteristics.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ble_characteristic.h"
#include "ble_protocol.h"
#include "core/message_queue.h"
#include "intercom.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BleServiceCommandEnum;
enum {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandRun = 2,
    BleServiceCommandUpdate = 3,
    BleServiceCommandCount = 4,
};

typedef uint8_t BleServiceInitMethod;
enum {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
};

typedef bool (*BleServiceInit)(void* object);
typedef bool (*BleServiceRun)(void* object);

typedef uint8_t BleServiceIndex;
typedef uint8_t BleCharacteristicCountType;

typedef struct {
    Char_UUID_t uuid;
    uint8_t uuid_size;  // 2 or 16
    BleServiceIndex index;
    uint8_t char_count;
    BleServiceInitMethod init_method;  // every service is initialised by the host here
    const BleCharacteristicDescriptor* char_descriptors;
    const char* name;
    BleServiceInit init;  // carried in the table, not called
    BleServiceRun run;    // carried in the table, not called
} BleServiceDescriptor;

typedef struct BleServiceObject BleServiceObject;

// What a queued message asks of its service.
typedef uint8_t BleServiceMessageKind;
enum {
    BleServiceMessageFrame = 1,  // process the host frame waiting in frame_buf
    BleServiceMessageRun = 2,    // send the values the peer wrote to the host
};

// One item of the BLE service's queue.
typedef struct {
    BleServiceObject* service;
    BleServiceMessageKind kind;
} BleServiceMessage;

// The characteristic data pack in the data of service Init and Update frames: a count, then that many
// BleCharacteristicData entries back to back. Packs the device writes are in ascending index order.
typedef struct __attribute__((packed)) {
    BleCharacteristicCountType char_count;
    uint8_t chars_config[];
} BleIntercomServiceData;

typedef void (*BleParseIntercomServiceDataCharacteristicExtraAction)(BleCharacteristicObject* characteristic);

// A zero-filled service with one characteristic object per row. All arguments required. Never freed.
BleServiceObject* ble_service_alloc(const BleServiceDescriptor* config, VexaMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch);

// Takes a host frame for this service, its data_size already checked against the payload, and queues
// the service (receive thread). Waits at most wait_ms in all for the input slot and the queue; false,
// with nothing kept, when the frame could not be taken in that time or is too long.
bool ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameGeneric* frame,
                                 VexaWait wait_ms);

// Processes one queued message of the kind given. Service thread; returns the result.
bool ble_service_process(BleServiceObject* service, BleServiceMessageKind kind);

// Asks for a Run, which sends the modified values to the host (after a peer write).
void ble_service_enqueue_run(BleServiceObject* service);

// Adds the service to the BLE worker's GATT database with its values as they stand and sets its
// handles; false, with nothing set, when the worker refuses it. Service's lock held.
bool ble_service_register(BleServiceObject* service);

// Take (without a time limit) and give back the service's lock; a failure logs a Warn.
bool ble_service_lock(BleServiceObject* service);
void ble_service_unlock(BleServiceObject* service);

bool ble_service_is_ready(const BleServiceObject* service);
// The service's first GATT handle; 0 until registered.
uint16_t ble_service_get_handle(const BleServiceObject* service);
// The characteristic at an intercom_index below the service's count (crashes otherwise).
BleCharacteristicObject* ble_service_get_characteristic(const BleServiceObject* service, uint16_t index);
// Replaces the error text and clears ready.
void ble_service_set_error(BleServiceObject* service, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Builds and sends one service frame from tx_buf (service thread).
void ble_service_prepare_send_intercom_frame(BleServiceObject* service, BleIntercomFrameType frame_type,
                                             BleCommandCode command, bool result, uint32_t data_size,
                                             const void* data);

// A new pack of all or only the modified characteristics, in index order (reading them clears their
// modified mark); *size gets its length. The caller frees it. Nothing to include gives the pack {0}.
BleIntercomServiceData* ble_service_create_intercom_service_data_pack(BleServiceObject* service,
                                                                      bool modified_only, size_t* size);
// The sum of the included value sizes; *count gets the number of included characteristics.
size_t ble_service_count_characteristics_and_size(const BleServiceObject* service, bool modified_only,
                                                  uint8_t* count);
// Whether a pack of size bytes can be stored whole: every entry inside the data, its index below the
// service's count and its size accepted by the characteristic. Nothing is stored.
bool ble_service_check_intercom_service_data(const BleServiceObject* service,
                                             const BleIntercomServiceData* pack, size_t size);
// Stores every entry of a checked pack, running action (may be NULL) on each characteristic.
bool ble_service_parse_intercom_service_data(BleServiceObject* service, const BleIntercomServiceData* pack,
                                             BleParseIntercomServiceDataCharacteristicExtraAction action);

// Executes one service command; false for a frame it does not act on.
bool ble_service_target_execute(BleServiceObject* service, BleIntercomFrameType frame_type,
                                BleCommandCode command, uint32_t data_size, const uint8_t* data);

#ifdef __cplusplus
}
#endif
