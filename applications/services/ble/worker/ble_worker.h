#pragma once

// The BLE worker: drives the NWP's BLE stack (advertising, the GATT database built from the service
// objects, peer writes, value updates, connections and bonding) from its thread "BleWorker". One
// worker, created by the host's system Init. Unless said otherwise the calls below are made from the
// BLE service thread "BleSrv".

#include <stdbool.h>
#include <stdint.h>

#include "ble_service.h"

#ifdef __cplusplus
extern "C" {
#endif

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
// Adds the service to the GATT database and sets its handles; false when the stack refuses the service.
bool ble_worker_register_service(BleServiceObject* service);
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
