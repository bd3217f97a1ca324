// The stack's callbacks, on the SDK's event thread: each copies its record and wakes "BleWorker"; link
// events queue so that the worker sees them in order. Nothing here waits on the worker, except a put
// into a full queue, which is bounded.
#include <string.h>

#include "ble_worker_i.h"
#include "core/critical.h"
#include "core/log.h"

namespace {

constexpr const char* kTag = "BleWorker";
// The longest a callback waits to put an event into a full queue; once it passes, the event is
// dropped and logged, so the SDK's event thread is held for at most this long.
constexpr VexaWait kQueueWait = 1000;

// Sets flags only while the thread runs: a stopped thread is never signalled.
void wake(BleWorker* w, uint32_t flags) {
    // The check of running and the flag set share one critical section, so the thread cannot be
    // marked stopped between the two.
    VexaCriticalGuard guard;
    if (w->running) vexa_thread_flags_set(vexa_thread_get_id(w->thread), flags);
}

// Gives a semaphore only while the thread runs, in the same section as the check: once the Exit path has
// cleared running and drained, no late event of the ended link can leave a count behind.
void give(BleWorker* w, VexaSemaphore* semaphore) {
    VexaCriticalGuard guard;
    if (w->running) vexa_semaphore_release(semaphore);
}

// Returns the instance only when it exists and its thread runs, so a callback that arrives before
// start or after stop drops its record here.
BleWorker* running_worker() {
    BleWorker* w = ble_worker_instance;
    return w != nullptr && w->running ? w : nullptr;
}

template <typename Record>
void queue(BleWorkerEventKind kind, const Record* record, uint32_t flag, uint16_t status = 0) {
    BleWorker* w = running_worker();
    if (w == nullptr) return;
    BleWorkerEvent event{};
    event.kind = kind;
    event.status = status;
    static_assert(sizeof(Record) <= sizeof event.record);
    memcpy(&event.record, record, sizeof(Record));
    // The flag is set only after a successful put, so the woken thread always finds the event
    // already queued; a failed put sets no flag.
    if (vexa_message_queue_put(w->events, &event, kQueueWait) != VexaStatusOk) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Event lost: %d", static_cast<int>(kind));
        return;
    }
    wake(w, flag);
}

template <typename Record>
void keep(Record BleWorker::*field, const Record* record, uint32_t flag) {
    BleWorker* w = running_worker();
    if (w == nullptr) return;
    w->*field = *record;
    wake(w, flag);
}

void on_adv_report(rsi_ble_event_adv_report_t*) {
    // The report's content is unused; only the flag reaches the worker.
    if (BleWorker* w = running_worker()) wake(w, BLEWorkerEvtAdvReport);
}

void on_disconnect(rsi_ble_event_disconnect_t* event, uint16_t reason) {
    // A sender waiting for a confirmation learns at once that none will come.
    if (BleWorker* w = ble_worker_instance) {
        // The epoch rises even when the thread is not running. A sender that saved the old epoch
        // compares it after each wait and treats any change as the link's end.
        w->epoch.fetch_add(1);
        give(w, w->indication_sem);
        give(w, w->buffer_sem);
    }
    // The disconnect reason travels as the event's status, behind any link events already queued.
    queue(BleWorkerEventKind::Disconnected, event, BLEWorkerEvtDisconnected, reason);
}

void on_phy_update(rsi_ble_event_phy_update_t* event) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "ble_worker_phy_update_complete_event");
    // Logged at warning level before the record is kept.
    keep(&BleWorker::app_phy_update_complete, event, BLEWorkerEvtPhyUpdateComplete);
}

void on_data_length(rsi_ble_event_data_length_update_t* event) {
    keep(&BleWorker::data_length_update, event, BLEWorkerEvtDataLengthChange);
}

void on_enhanced_connection(rsi_ble_event_enhance_conn_status_t* event) {
    queue(BleWorkerEventKind::Connected, event, BLEWorkerEvtConnected);
}

void on_directed_adv_report(rsi_ble_event_directedadv_report_t*) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "rsi_ble_on_directed_adv_report_event");
}

void on_conn_update(rsi_ble_event_conn_update_t* event, uint16_t) {
    // The status argument is ignored; only the record is kept.
    keep(&BleWorker::event_conn_update_complete, event, BLEWorkerEvtConnUpdate);
}

void on_remote_conn_params_request(rsi_ble_event_remote_conn_param_req_t*, uint16_t status) {
    // The request is only logged here: no reply to the peer's parameters is sent from this
    // callback.
    vexa_log_print_format(VexaLogLevelWarn, kTag, "rsi_ble_on_remote_conn_params_request: %04X",
                          static_cast<unsigned>(status));
}

void on_remote_features(rsi_ble_event_remote_features_t* event) {
    keep(&BleWorker::remote_dev_feature, event, BLEWorkerEvtReceveRemoteFeatures);
}

// The stack has buffers again: a sender waiting for one (in the BLE service thread) goes on.
void on_more_data(rsi_ble_event_le_dev_buf_ind_t*) {
    if (BleWorker* w = ble_worker_instance) {
        // Each report gives one count, which lets a sender in send_in_buffer wake from its bounded
        // wait and try the stack again.
        give(w, w->buffer_sem);
        wake(w, BLEWorkerEvtMoreDataReq);
    }
}

void on_smp_request(rsi_bt_event_smp_req_t*) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "rsi_ble_on_smp_request");
}

void on_smp_response(rsi_bt_event_smp_resp_t* event) {
    queue(BleWorkerEventKind::SmpResponse, event, BLEWorkerSmpResponse);
}

void on_smp_passkey(rsi_bt_event_smp_passkey_t*) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "rsi_ble_on_smp_passkey");
}

void on_smp_failed(uint16_t status, rsi_bt_event_smp_failed_t* event) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "rsi_ble_on_smp_failed status: %X",
                          static_cast<unsigned>(status));
    // Uses the same flag as an SMP response; the event kind tells the worker which of the two
    // arrived, and status carries the failure code.
    queue(BleWorkerEventKind::SmpFailed, event, BLEWorkerSmpResponse, status);
}

void on_encrypt_started(uint16_t status, rsi_bt_event_encryption_enabled_t* event) {
    queue(BleWorkerEventKind::EncryptStarted, event, BLEWorkerSmpEncryptStarted, status);
}

void on_ltk_request(rsi_bt_event_le_ltk_request_t* event) {
    queue(BleWorkerEventKind::LtkRequest, event, BLEWorkerSmpLtkRequest);
}

void on_security_keys(rsi_bt_event_le_security_keys_t* event) {
    queue(BleWorkerEventKind::SecurityKeys, event, BLEWorkerSmpSecurityKeys);
}

void on_cli_smp_response(rsi_bt_event_smp_resp_t*) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "ble_on_cli_smp_response_event");
}

void on_sc_method(rsi_bt_event_sc_method_t*) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "rsi_ble_on_sc_method");
}

void on_char_services(uint16_t status, rsi_ble_resp_char_services_t*) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "rsi_ble_on_char_services_resp status: %04X",
                          static_cast<unsigned>(status));
}

void on_att_desc(uint16_t, rsi_ble_resp_att_descs_t*) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "rsi_ble_on_att_desc_resp_t");
}

void on_write(uint16_t, rsi_ble_event_write_t* event) {
    // The status argument is ignored. Plain, prepare and execute writes all wake the worker with
    // the same flag, and their kind separates them in the queue.
    queue(BleWorkerEventKind::Write, event, BLEWorkerEvtWrite);
}

void on_prepare_write(uint16_t, rsi_ble_event_prepare_write_t* event) {
    // The handle is little-endian: handle[0] is the low byte. For example, {0x0D, 0x00} prints
    // 000D.
    vexa_log_print_format(VexaLogLevelWarn, kTag, "Prep: %04X",
                          static_cast<unsigned>(event->handle[0] | event->handle[1] << 8));
    queue(BleWorkerEventKind::PrepareWrite, event, BLEWorkerEvtWrite);
}

void on_execute_write(uint16_t, rsi_ble_execute_write_t* event) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "Exec: %04X", static_cast<unsigned>(event->exeflag));
    queue(BleWorkerEventKind::ExecuteWrite, event, BLEWorkerEvtWrite);
}

void on_mtu(rsi_ble_event_mtu_t* event) {
    queue(BleWorkerEventKind::Mtu, event, BLEWorkerEvtMtu);
}

void on_gatt_error(uint16_t status, rsi_ble_event_error_resp_t* event) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "Status: %04X, err: %04X, handle: %04X",
                          static_cast<unsigned>(status),
                          static_cast<unsigned>(event->error[0] | event->error[1] << 8),
                          static_cast<unsigned>(event->handle[0] | event->handle[1] << 8));
}

void on_indication_confirmed(uint16_t status, rsi_ble_set_att_resp_t*) {
    if (status != 0)
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Indicate_CB: %d", static_cast<int>(status));
    // Given here, not by the worker: the sender waits in the BLE service thread, and the worker may be
    // waiting for that thread's service lock.
    if (BleWorker* w = ble_worker_instance) {
        give(w, w->indication_sem);
        wake(w, BLEWorkerEvtIndicateConfirm);
    }
}

}  // namespace

void ble_worker_register_callbacks(void) {
    // Handlers are passed by position to each of the stack's four callback groups. A nullptr slot
    // leaves that event without a handler, and reordering arguments would attach a handler to the
    // wrong event.
    rsi_ble_gap_register_callbacks(on_adv_report, nullptr, on_disconnect, nullptr, on_phy_update,
                                   on_data_length, on_enhanced_connection, on_directed_adv_report,
                                   on_conn_update, on_remote_conn_params_request);
    rsi_ble_gap_extended_register_callbacks(on_remote_features, on_more_data);
    rsi_ble_smp_register_callbacks(on_smp_request, on_smp_response, on_smp_passkey, on_smp_failed,
                                   on_encrypt_started, nullptr, nullptr, on_ltk_request, on_security_keys,
                                   on_cli_smp_response, on_sc_method);
    rsi_ble_gatt_register_callbacks(nullptr, nullptr, on_char_services, nullptr, on_att_desc, nullptr,
                                    nullptr, on_write, on_prepare_write, on_execute_write, nullptr, on_mtu,
                                    on_gatt_error, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, on_indication_confirmed, nullptr);
}
