// Pairing and reconnection in the worker thread. A pairing's keys are kept aside until the pairing has
// completed (encrypted with status 0, then the key distribution), so a failed or foreign attempt never
// touches the bond in force; the host hears of a connection only once the link is encrypted with a bond.
#include <string.h>

#include "ble_worker_i.h"
#include "core/log.h"

namespace {

constexpr const char* kTag = "BleWorker";
constexpr uint8_t kNoInputNoOutput = 3;
constexpr uint8_t kMitm = 1;

bool from_peer(const BleWorker* w, const uint8_t* address) {
    return w->connected && memcmp(address, w->remote_dev_address, RSI_DEV_ADDR_LEN) == 0;
}

bool all_zero(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The request names the bond's key (EDIV and Rand; both zero for Secure Connections) and comes from the
// bonded identity, as the controller resolved it.
bool request_matches_bond(const BleWorker* w, const rsi_bt_event_le_ltk_request_t& request) {
    const BleSecurityData& bond = *w->security_data;
    if (request.localediv != bond.ltk.localediv || memcmp(request.localrand, bond.ltk.localrand, 8) != 0)
        return false;
    if (bond.ltk.sc_enable != 0 && (request.localediv != 0 || !all_zero(request.localrand, 8))) return false;
    const uint8_t identity_type = bond.irk.Identity_addr_type;
    const bool identity = w->peer_addr_type == identity_type || w->peer_addr_type == identity_type + 2;
    return identity && memcmp(w->remote_dev_address, bond.irk.Identity_addr, RSI_DEV_ADDR_LEN) == 0;
}

void reply_negative(const BleWorker* w) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Not paired device");
    if (int32_t status = rsi_ble_ltk_req_reply(w->remote_dev_address, 0, nullptr); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag,
                              "ltk negative req reply cmd failed with reason = %lx \n",
                              ble_worker_status(status));
    }
}

// The new bond replaces the old one: the resolving list holds the new peer alone, then the record is
// written once, whole.
void complete_pairing(BleWorker* w) {
    ble_security_rpa_disable();
    if (!ble_security_rpa_enable(&w->pairing)) {
        // The old bond, if any, stays in force: resolution goes back to its peer.
        if (w->pairing_info_available != 0) {
            ble_security_rpa_disable();
            ble_security_rpa_enable(w->security_data);
        }
        return;
    }
    memcpy(w->security_data, &w->pairing, sizeof(BleSecurityData));
    w->pairing_info_available = 1;
    if (!ble_security_save_data(w->security_data)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Failed to save Security");
        return;
    }
    ble_worker_report(w, true);
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Security keys saved");
}

}  // namespace

void ble_worker_reset_pairing(BleWorker* w) {
    memset(&w->pairing, 0, sizeof w->pairing);
    w->pairing_started = false;
    w->pairing_encrypted = false;
    w->ltk_answered = false;
}

void ble_worker_on_smp_response(BleWorker* w, const rsi_bt_event_smp_resp_t& event) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "BLEWorkerSmpResponse");
    w->rsi_bt_event_smp_resp = event;
    if (!from_peer(w, event.dev_addr)) return;
    ble_worker_reset_pairing(w);
    if (int32_t status = rsi_ble_smp_pair_response(event.dev_addr, kNoInputNoOutput, kMitm); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Passkey Status: %lX", ble_worker_status(status));
        return;
    }
    w->pairing_started = true;
}

void ble_worker_on_smp_failed(BleWorker* w, uint16_t) {
    ble_worker_reset_pairing(w);
}

void ble_worker_on_encrypt_started(BleWorker* w, uint16_t status,
                                   const rsi_bt_event_encryption_enabled_t& event) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "BLEWorkerSmpEncryptStarted");
    if (status != 0 || !from_peer(w, event.dev_addr)) return;
    if (w->pairing_started) {
        ble_security_set_pairing_data(&w->pairing, &event);
        w->pairing_encrypted = true;
        return;
    }
    if (w->ltk_answered) {
        w->ltk_answered = false;
        ble_worker_report(w, true);
    }
}

void ble_worker_on_ltk_request(BleWorker* w, const rsi_bt_event_le_ltk_request_t& event) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "BLEWorkerSmpLtkRequest");
    w->ble_ltk_req = event;
    if (!from_peer(w, event.dev_addr)) return;
    if (w->pairing_info_available == 0 || !request_matches_bond(w, event)) {
        reply_negative(w);
        return;
    }
    const rsi_bt_event_encryption_enabled_t& key = w->security_data->ltk;
    const uint8_t reply_type = static_cast<uint8_t>(key.enabled | key.sc_enable << 7 | 1);
    if (int32_t status = rsi_ble_ltk_req_reply(event.dev_addr, reply_type, key.localltk); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "ltk req reply cmd failed with reason = %lx",
                              ble_worker_status(status));
        return;
    }
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Paired device");
    w->ltk_answered = true;
}

void ble_worker_on_security_keys(BleWorker* w, const rsi_bt_event_le_security_keys_t& event) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "BLEWorkerSmpSecurityKeys");
    if (!w->pairing_encrypted || !from_peer(w, event.dev_addr)) return;
    ble_security_set_rpa_data(&w->pairing, &event);
    // A central that gave no identity key keeps the address it connected from, public or static: that
    // is its identity, and the accept list must hold it for the central to come back.
    rsi_bt_event_le_security_keys_t& keys = w->pairing.irk;
    if (all_zero(keys.remote_irk, sizeof keys.remote_irk) && all_zero(keys.Identity_addr, RSI_DEV_ADDR_LEN)) {
        memcpy(keys.Identity_addr, w->remote_dev_address, RSI_DEV_ADDR_LEN);
        keys.Identity_addr_type = w->peer_addr_type & 1;
    }
    w->pairing_started = false;
    w->pairing_encrypted = false;
    complete_pairing(w);
    memset(&w->pairing, 0, sizeof w->pairing);
}

extern "C" {

bool ble_worker_pairing_exists(void) {
    BleWorker* w = ble_worker_instance;
    return w != nullptr && ble_security_rpa_present(w->security_data);
}

bool ble_worker_forget_pairing(void) {
    BleWorker* w = ble_worker_instance;
    if (w == nullptr) return false;
    const bool advertising = w->state == BleWorkerStateAdvertising;
    if (advertising) ble_worker_stop_advertising(w);
    ble_security_rpa_disable();
    const bool deleted = ble_security_delete_data(w->security_data);
    w->pairing_info_available = 0;
    if (advertising) ble_worker_start_advertising(w, false);
    if (deleted) vexa_log_print_format(VexaLogLevelInfo, kTag, "Security data removed");
    return deleted;
}

}  // extern "C"
