#pragma once

// The BLE worker: drives the NWP's BLE stack (advertising, the GATT database, peer writes, value
// updates, connections and bonding) from its thread "BleWorker". One worker, created by the host's
// system Init. The BLE service reaches it only through the calls below, made from the BLE service
// thread "BleSrv" unless said otherwise; the worker reaches a registered service only through the hooks
// the service gives with its registration, and the BLE service through its connection report.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// GATT characteristic property bits, as a registration gives them.
#define BLE_CHAR_PROPERTY_READ 0x02u
#define BLE_CHAR_PROPERTY_WRITE 0x08u
#define BLE_CHAR_PROPERTY_NOTIFY 0x10u
#define BLE_CHAR_PROPERTY_INDICATE 0x20u

typedef uint8_t BleWorkerState;
enum {
    BleWorkerStateIdle = 0,
    BleWorkerStateAdvertising = 1,
    BleWorkerStateConnected = 2,
    BleWorkerStateError = 3,
};

// The connection report to the BLE service, called in the worker's thread; address points to the 18
// bytes of address text (all zero after a disconnection). It must not block on the service.
typedef void (*BleConnectionStateChanged)(void* ctx, bool connected, const uint8_t* address);

// Creates and configures the worker; the thread is created, not started. Both arguments required.
// Returns false, leaving the worker uninitialised, when the stack cannot be set up (the NWP is not
// running); a later call tries again.
bool ble_worker_init(BleConnectionStateChanged cb, void* ctx);
// Starts advertising and the thread; acts only while Idle. Returns false when advertising could not
// start (the thread still runs, so a Disable works).
bool ble_worker_start(void);
// Ends the thread and waits for it; a worker that never started is left alone.
void ble_worker_stop(void);
// How the worker reaches a registered service's values, in "BleWorker". index is the characteristic's
// index in the registration. The worker holds no lock of its own across a hook, so a hook may take the
// service's lock without a time limit.
typedef struct {
    // Whether the characteristic can hold a peer value of size bytes.
    bool (*accepts)(void* context, uint16_t index, size_t size);
    // Stores a value the peer wrote; false when nothing could be stored.
    bool (*store)(void* context, uint16_t index, const uint8_t* data, uint8_t size);
    // Asks the host for the values the peer wrote; the host's answer comes back through
    // ble_worker_receive_confirm or ble_worker_receive_reject.
    void (*pass_on)(void* context);
    // The peer's configuration descriptor value (bit 0 notifications, bit 1 indications); 0 when the
    // link ends.
    void (*set_cccd)(void* context, uint16_t index, uint8_t value);
} BleWorkerServiceHooks;

// One characteristic of a registration. The handles are the registration's answer.
typedef struct {
    const uint8_t* uuid;   // a 16-bit UUID's value as 2 bytes, or 16 bytes in written order
    uint8_t uuid_size;     // 2 or 16
    uint8_t properties;    // BLE_CHAR_PROPERTY_ bits
    const uint8_t* value;  // the attribute's first value; NULL when value_size is 0
    uint8_t value_size;
    uint16_t value_handle;  // set by the registration
    uint16_t cccd_handle;   // set by the registration: 0 without notify or indicate
} BleWorkerCharacteristic;

// A service to add to the GATT database. hooks and context are kept for good; the rest is read
// during the call only.
typedef struct {
    const uint8_t* uuid;  // as a characteristic's
    uint8_t uuid_size;
    uint8_t char_count;
    BleWorkerCharacteristic* chars;  // char_count entries, in attribute order
    const BleWorkerServiceHooks* hooks;
    void* context;          // passed to every hook
    void* service_handler;  // set by the registration: the stack's handle of the added service
    uint16_t handle;        // set by the registration: the service's first GATT handle
} BleWorkerService;

// Adds the service to the GATT database and sets its handles and those of its characteristics; false
// when the stack refuses the service. service, its hooks and chars required.
bool ble_worker_register_service(BleWorkerService* service);
// Passes a value to the peer: indicated (waiting, bounded, for the confirmation) when cccd_value enables
// indications, else set as the stack's value.
bool ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value);
// Answers the outstanding peer write to handle with the write response; one naming another handle, or
// none outstanding, is logged and ignored.
void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value);
// Answers the outstanding peer write to handle with an ATT error (the host refused the value); ignored
// as above.
void ble_worker_receive_reject(uint16_t handle);
// Sets the advertised and GAP device name. name required, NUL-terminated.
void ble_worker_set_name(const char* name);
// Forgets the bond; returns the delete's result.
bool ble_worker_forget_pairing(void);
// Whether a bond is stored.
bool ble_worker_pairing_exists(void);

#ifdef __cplusplus
}
#endif
