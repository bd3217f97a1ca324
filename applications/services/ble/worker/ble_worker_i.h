// Private to the BLE worker: not for use outside it.
// The worker object and what its files share. The SDK's callbacks only copy records, queue link events
// and set thread flags; everything else runs in "BleWorker", except the calls the BLE service thread
// makes (registration, sends, confirmations, name, bond).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "ble_advertise.h"
#include "ble_security.h"
#include "ble_worker.h"
#include "core/message_queue.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "rsi_ble_apis.h"

// Thread flags of "BleWorker": wake-ups; the link events themselves travel in order in `events`.
enum : uint32_t {
    BLEWorkerEvtExit = 1u << 0,
    BLEWorkerEvtAdvReport = 1u << 1,
    BLEWorkerEvtConnected = 1u << 2,
    BLEWorkerEvtDisconnected = 1u << 3,
    BLEWorkerEvtPhyUpdateComplete = 1u << 4,
    BLEWorkerEvtConnUpdate = 1u << 5,
    BLEWorkerEvtDataLengthChange = 1u << 6,
    BLEWorkerEvtReceveRemoteFeatures = 1u << 7,
    BLEWorkerEvtMoreDataReq = 1u << 8,
    BLEWorkerEvtWrite = 1u << 9,
    BLEWorkerEvtDataTransmit = 1u << 10,
    BLEWorkerEvtMtu = 1u << 11,
    BLEWorkerEvtIndicateConfirm = 1u << 12,
    BLEWorkerSmpResponse = 1u << 13,
    BLEWorkerSmpEncryptStarted = 1u << 14,
    BLEWorkerSmpLtkRequest = 1u << 15,
    BLEWorkerSmpSecurityKeys = 1u << 16,
    BLEWorkerEvtAll = (1u << 17) - 1,
};

// A link event as its callback saw it. Connection, disconnection, writes, the MTU and pairing must be
// handled in the order they happened (a disconnection and the next connection can meet in one wake-up),
// so their records queue instead of overwriting each other.
enum class BleWorkerEventKind : uint8_t {
    Connected,
    Disconnected,
    Write,
    PrepareWrite,
    ExecuteWrite,
    Mtu,
    SmpResponse,
    SmpFailed,
    EncryptStarted,
    LtkRequest,
    SecurityKeys,
};

struct BleWorkerEvent {
    BleWorkerEventKind kind;
    uint16_t status;  // the disconnection's reason, the encryption's or the failed pairing's status
    union {
        rsi_ble_event_enhance_conn_status_t connected;
        rsi_ble_event_disconnect_t disconnected;
        rsi_ble_event_write_t write;
        rsi_ble_event_prepare_write_t prepare;
        rsi_ble_execute_write_t execute;
        rsi_ble_event_mtu_t mtu;
        rsi_bt_event_smp_resp_t smp_response;
        rsi_bt_event_smp_failed_t smp_failed;
        rsi_bt_event_encryption_enabled_t encryption;
        rsi_bt_event_le_ltk_request_t ltk_request;
        rsi_bt_event_le_security_keys_t keys;
    } record;
};

// An attribute of a registered characteristic: its value or its configuration descriptor.
struct BleServiceEntry {
    uint16_t handle;
    bool cccd;  // the descriptor's entry
    uint8_t properties;
    uint16_t char_index;  // the characteristic's index in its registration
    const BleWorkerServiceHooks* hooks;
    void* context;
};

// The one peer write that waits for the host.
struct BleWorkerWrite {
    bool active;
    uint16_t handle;
    uint8_t address[RSI_DEV_ADDR_LEN];
    uint32_t deadline;  // tick by which the host must have answered
};

constexpr size_t kBleWorkerHandleCapacity = 48;  // values and descriptors of every registered service
// ATT's default MTU of 23 less the notification's 3-byte header: what a chunk may carry until the
// central exchanges the MTU, on every new link.
constexpr uint16_t kBleWorkerDefaultPayload = 23 - 3;

struct BleWorker {
    VexaThread* thread;
    VexaSemaphore* receive_sem;      // the slot of the one peer write that may wait for the host
    VexaSemaphore* indication_sem;   // given by the confirmation callback, and by a disconnection
    VexaSemaphore* buffer_sem;       // given when the stack reports free buffers, and by a disconnection
    uint8_t pairing_info_available;  // a usable bond is loaded
    bool connected;
    BleWorkerState state;
    uint16_t max_payload_size;  // largest chunk sent to the peer, at most the stack's 240
    uint8_t device_found, conn_params_updated;
    uint8_t remote_name[31];
    uint8_t remote_addr_type;
    uint8_t remote_dev_str_addr[18];
    uint8_t remote_dev_bd_addr[6];
    uint8_t str_remote_address[18];
    uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    rsi_ble_event_write_t app_ble_write_event;
    rsi_ble_event_mtu_t app_ble_mtu_event;
    rsi_bt_event_smp_resp_t rsi_bt_event_smp_resp;
    rsi_bt_event_le_ltk_request_t ble_ltk_req;
    BleSecurityData* security_data;
    BleAdvertiseContext* advertise;
    BleServiceEntry service_dict[kBleWorkerHandleCapacity];
    size_t service_dict_count;  // entries are appended and published by this count
    BleConnectionStateChanged on_connection_changed_cb;
    void* on_connection_changed_ctx;

    VexaMessageQueue* events;     // BleWorkerEvent, filled by the callbacks
    std::atomic<bool> running;    // the thread runs: callbacks may queue, signal and give
    std::atomic<uint32_t> epoch;  // changes at every connection and disconnection; a sender's check
    uint8_t peer_addr_type;       // of the connection event: 2 or 3 for a resolved identity
    BleWorkerWrite write;         // under a critical section: confirmations race the time-out
    BleSecurityData pairing;      // a pairing in progress: in force only once it has completed
    bool pairing_started;         // the peer asked to pair on this link
    bool pairing_encrypted;       // ... and the link is encrypted with the new key
    bool ltk_answered;            // the bond's key was given for the peer's encryption request
};

extern BleWorker* ble_worker_instance;

// An SDK status as the log's %lX and %08lx print it.
inline unsigned long ble_worker_status(int32_t status) {
    return static_cast<unsigned long>(static_cast<uint32_t>(status));
}

// Starts advertising, to the bonded peer only when bonded; logs and returns whether it started.
bool ble_worker_start_advertising(BleWorker* worker, bool bonded);
// Disconnects a connected peer and stops advertising; logs failures.
void ble_worker_stop_advertising(BleWorker* worker);
// The connection report to the BLE service.
void ble_worker_report(BleWorker* worker, bool connected);

// Callbacks (ble_worker_callbacks.cpp).
void ble_worker_register_callbacks(void);

// GATT side (ble_worker_gatt.cpp), in the worker thread.
void ble_worker_on_write(BleWorker* worker, const rsi_ble_event_write_t& event);
void ble_worker_on_long_write(BleWorker* worker, const uint8_t* address, uint16_t handle, uint8_t opcode);
// The outstanding peer write: abandoned (no answer; the link is gone) or answered with an ATT error once
// the host has let it wait too long. Both free the slot.
void ble_worker_abandon_write(BleWorker* worker);
void ble_worker_expire_write(BleWorker* worker);
// How long the thread may wait before the outstanding write expires.
VexaWait ble_worker_write_wait(BleWorker* worker);
// Clears every characteristic's configuration value through its service's hook.
void ble_worker_clear_cccds(BleWorker* worker);
const BleServiceEntry* ble_worker_find_entry(BleWorker* worker, uint16_t handle);

// Pairing (ble_worker_security.cpp), in the worker thread.
void ble_worker_on_smp_response(BleWorker* worker, const rsi_bt_event_smp_resp_t& event);
void ble_worker_on_smp_failed(BleWorker* worker, uint16_t status);
void ble_worker_on_encrypt_started(BleWorker* worker, uint16_t status,
                                   const rsi_bt_event_encryption_enabled_t& event);
void ble_worker_on_ltk_request(BleWorker* worker, const rsi_bt_event_le_ltk_request_t& event);
void ble_worker_on_security_keys(BleWorker* worker, const rsi_bt_event_le_security_keys_t& event);
// Forgets a pairing in progress (at every connection and disconnection).
void ble_worker_reset_pairing(BleWorker* worker);
