// The BLE worker's life: set-up at the host's Init, advertising, the thread "BleWorker" and the
// connection's start and end.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ble_worker_i.h"
#include "ble_worker_util.h"
#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "rsi_bt_common_apis.h"

BleWorker* ble_worker_instance = nullptr;

namespace {

constexpr const char* kTag = "BleWorker";
constexpr const char* kDefaultName = "VAXO Rim";
constexpr size_t kStackSize = 3072;
constexpr uint32_t kEventDepth = 8;
constexpr size_t kStackNameMax = 49;  // the stack refuses a longer GAP name
constexpr uint16_t kAppearanceUuid = 0x2A01;
constexpr uint16_t kAppearanceSearchEnd = 30;
constexpr uint8_t kAppearanceValue[2] = {0xC0, 0x00};
constexpr uint16_t kAdvertisingIntervalMin = 0x100;  // 160 ms in 0.625 ms units
constexpr uint16_t kAdvertisingIntervalMax = 0x200;  // 320 ms
constexpr uint8_t kAllChannels = 7;

// Drops a count left over from an earlier link, so the next wait is for this link's confirmation.
void drain(VexaSemaphore* semaphore) {
    while (vexa_semaphore_acquire(semaphore, 0) == VexaStatusOk) {
    }
}

// Gives the stack a name it accepts: the text, cut to the stack's maximum.
void set_stack_name(const char* name, const char* failure) {
    char text[kStackNameMax + 1] = {};
    memcpy(text, name, strnlen(name, kStackNameMax));
    if (int32_t status = rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>(text)); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, failure, ble_worker_status(status));
    }
}

BleWorker* worker_or_warn() {
    if (ble_worker_instance == nullptr) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Not initialised");
    }
    return ble_worker_instance;
}

// The link's bookkeeping at its end, and at Exit: nothing of the old link may reach the next one. The
// link is published as gone last: whoever sees it gone (a host answering late, a sender) finds nothing
// of it left, no outstanding write, no subscription, the default payload.
void reset_connection(BleWorker* w) {
    w->device_found = 0;
    w->conn_params_updated = 0;
    ble_worker_abandon_write(w);
    ble_worker_clear_cccds(w);
    ble_worker_reset_pairing(w);
    w->max_payload_size = kBleWorkerDefaultPayload;
    drain(w->indication_sem);
    VexaCriticalGuard guard;
    w->connected = false;
    w->epoch.fetch_add(1);
}

void on_connected(BleWorker* w, const rsi_ble_event_enhance_conn_status_t& event) {
    if (w->connected) reset_connection(w);  // a disconnection the stack never reported
    {
        VexaCriticalGuard guard;
        memcpy(w->remote_dev_address, event.dev_addr, RSI_DEV_ADDR_LEN);
        rsi_6byte_dev_address_to_ascii(w->str_remote_address, event.dev_addr);
        w->peer_addr_type = event.dev_addr_type;
        w->connected = true;
        w->epoch.fetch_add(1);
    }
    drain(w->indication_sem);
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Connected, str_remote_address : %s",
                          reinterpret_cast<const char*>(w->str_remote_address));
    w->state = BleWorkerStateConnected;
}

void on_disconnected(BleWorker* w) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Disconnected, str_remote_address : %s",
                          reinterpret_cast<const char*>(w->str_remote_address));
    reset_connection(w);
    const bool started = ble_worker_start_advertising(w, w->pairing_info_available != 0);
    w->state = started ? BleWorkerStateAdvertising : BleWorkerStateError;
    {
        VexaCriticalGuard guard;
        memset(w->str_remote_address, 0, sizeof w->str_remote_address);
    }
    ble_worker_report(w, false);
}

void on_mtu(BleWorker* w, const rsi_ble_event_mtu_t& event) {
    w->app_ble_mtu_event = event;
    uint8_t text[18];
    rsi_6byte_dev_address_to_ascii(text, event.dev_addr);
    vexa_log_print_format(VexaLogLevelInfo, kTag, "MTU size received from remote device(%s) is %u",
                          reinterpret_cast<const char*>(text), static_cast<unsigned>(event.mtu_size));
    // The stack carries at most 240 value bytes however large the MTU.
    const uint16_t payload = event.mtu_size > 3 ? static_cast<uint16_t>(event.mtu_size - 3) : 1;
    w->max_payload_size = std::min<uint16_t>(payload, RSI_DEV_ATT_LEN);
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Max payload size: %u",
                          static_cast<unsigned>(w->max_payload_size));
    if (int32_t status = rsi_ble_set_wo_resp_notify_buf_info(event.dev_addr, 1, 1); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag,
                              "Failed to set the buffer configuration mode, error: 0x%08lx",
                              ble_worker_status(status));
    } else {
        vexa_log_print_format(
            VexaLogLevelInfo, kTag,
            "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d", 1, 1);
    }
}

void handle_event(BleWorker* w, const BleWorkerEvent& event) {
    switch (event.kind) {
        case BleWorkerEventKind::Connected:
            on_connected(w, event.record.connected);
            break;
        case BleWorkerEventKind::Disconnected:
            on_disconnected(w);
            break;
        case BleWorkerEventKind::Write:
            ble_worker_on_write(w, event.record.write);
            break;
        case BleWorkerEventKind::PrepareWrite: {
            const auto& p = event.record.prepare;
            ble_worker_on_long_write(w, p.dev_addr, static_cast<uint16_t>(p.handle[0] | p.handle[1] << 8),
                                     0x16);
            break;
        }
        case BleWorkerEventKind::ExecuteWrite:
            ble_worker_on_long_write(w, event.record.execute.dev_addr, 0, 0x18);
            break;
        case BleWorkerEventKind::Mtu:
            on_mtu(w, event.record.mtu);
            break;
        case BleWorkerEventKind::SmpResponse:
            ble_worker_on_smp_response(w, event.record.smp_response);
            break;
        case BleWorkerEventKind::SmpFailed:
            ble_worker_on_smp_failed(w, event.status);
            break;
        case BleWorkerEventKind::EncryptStarted:
            ble_worker_on_encrypt_started(w, event.status, event.record.encryption);
            break;
        case BleWorkerEventKind::LtkRequest:
            ble_worker_on_ltk_request(w, event.record.ltk_request);
            break;
        case BleWorkerEventKind::SecurityKeys:
            ble_worker_on_security_keys(w, event.record.keys);
            break;
    }
}

void log_link_records(BleWorker* w, uint32_t flags) {
    if ((flags & BLEWorkerEvtReceveRemoteFeatures) != 0) {
        const uint8_t* f = w->remote_dev_feature.remote_features;
        vexa_log_print_format(VexaLogLevelInfo, kTag, "Feature received is 0x%04X",
                              static_cast<unsigned>(f[0] | f[1] << 8));
    }
    if ((flags & BLEWorkerEvtPhyUpdateComplete) != 0) {
        vexa_log_print_format(VexaLogLevelInfo, kTag, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x",
                              w->app_phy_update_complete.TxPhy, w->app_phy_update_complete.RxPhy);
    }
    if ((flags & BLEWorkerEvtConnUpdate) != 0) {
        const rsi_ble_event_conn_update_t& u = w->event_conn_update_complete;
        vexa_log_print_format(
            VexaLogLevelInfo, kTag,
            "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, "
            "Supervision Timeout = %d",
            u.conn_interval, u.conn_latency, u.timeout);
    }
}

int32_t ble_worker_thread_callback(void* context) {
    auto* w = static_cast<BleWorker*>(context);
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Worker Thread Start");
    for (;;) {
        uint32_t flags = vexa_thread_flags_wait(BLEWorkerEvtAll, VexaFlagWaitAny, ble_worker_write_wait(w));
        if ((flags & VexaFlagError) != 0) flags = 0;  // the outstanding write's time
        // The indication confirmation has already given indication_sem in its callback.
        BleWorkerEvent event;
        while (vexa_message_queue_get(w->events, &event, 0) == VexaStatusOk) handle_event(w, event);
        log_link_records(w, flags);
        if ((flags & BLEWorkerEvtExit) != 0) {
            ble_worker_stop_advertising(w);
            {
                // From here no callback signals the thread or gives its semaphores (wake and give in the
                // callbacks), so the drains below leave nothing, whether the disconnection the stop
                // caused has run its callback already or runs it later.
                VexaCriticalGuard guard;
                w->running = false;
            }
            reset_connection(w);
            drain(w->buffer_sem);
            w->state = BleWorkerStateIdle;
            {
                VexaCriticalGuard guard;
                memset(w->remote_dev_address, 0, sizeof w->remote_dev_address);
                memset(w->str_remote_address, 0, sizeof w->str_remote_address);
            }
            return 0;
        }
        ble_worker_expire_write(w);
    }
}

}  // namespace

bool ble_worker_start_advertising(BleWorker* w, bool bonded) {
    rsi_ble_req_adv_t params{};
    params.status = RSI_BLE_START_ADV;
    params.adv_type = UNDIR_CONN;
    params.adv_int_min = kAdvertisingIntervalMin;
    params.adv_int_max = kAdvertisingIntervalMax;
    params.adv_channel_map = kAllChannels;
    const rsi_bt_event_le_security_keys_t& keys = w->security_data->irk;
    if (bonded) {
        params.filter_type = ALLOW_SCAN_REQ_WHITE_LIST_CONN_REQ_WHITE_LIST;
        params.own_addr_type = LE_RESOLVABLE_RANDOM_ADDRESS;
        params.direct_addr_type = keys.Identity_addr_type;
        memcpy(params.direct_addr, keys.Identity_addr, RSI_DEV_ADDR_LEN);
    }
    if (int32_t status = rsi_ble_clear_acceptlist(); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Failed to clear the accept list: 0x%08lx",
                              ble_worker_status(status));
    }
    if (bonded) {
        if (int32_t status = rsi_ble_addto_acceptlist(keys.Identity_addr, keys.Identity_addr_type);
            status != 0) {
            vexa_log_print_format(VexaLogLevelWarn, kTag, "Failed to add to the accept list: 0x%08lx",
                                  ble_worker_status(status));
        }
    }
    ble_advertise_refresh_data(w->advertise);
    if (int32_t status = rsi_ble_start_advertising_with_values(&params); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Failed to start advertising, error code : 0x%08lx",
                              ble_worker_status(status));
        return false;
    }
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Start advertising...");
    return true;
}

void ble_worker_stop_advertising(BleWorker* w) {
    if (w->connected) {
        if (int32_t status = rsi_ble_disconnect(w->remote_dev_address); status != 0) {
            vexa_log_print_format(VexaLogLevelWarn, kTag, "Failed to disconnect, error code : 0x%08lx",
                                  ble_worker_status(status));
        } else {
            vexa_log_print_format(VexaLogLevelInfo, kTag, "Disconnected");
        }
    }
    if (int32_t status = rsi_ble_stop_advertising(); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Failed to stop advertising, error code : 0x%08lx",
                              ble_worker_status(status));
    } else {
        vexa_log_print_format(VexaLogLevelInfo, kTag, "Stop advertising...");
    }
}

void ble_worker_report(BleWorker* w, bool connected) {
    uint8_t address[18];
    {
        VexaCriticalGuard guard;
        memcpy(address, w->str_remote_address, sizeof address);
    }
    w->on_connection_changed_cb(w->on_connection_changed_ctx, connected, address);
}

extern "C" {

bool ble_worker_init(BleConnectionStateChanged cb, void* ctx) {
    vexa_check(cb != nullptr && ctx != nullptr);
    if (ble_worker_instance != nullptr) return true;
    // The bond's load waits for the NVM service, which exists only once the network processor has
    // booted: the address is read after it, so the host's first Init after power-on finds the NWP up.
    BleSecurityData* security = ble_security_alloc();
    const bool bonded = ble_security_init(security);
    // Without the NWP (after a radio test command, say) nothing below could work, and the host is told
    // so instead of the device stopping.
    uint8_t address[RSI_DEV_ADDR_LEN] = {};
    if (int32_t status = rsi_bt_get_local_device_address(address); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Get local device address failed = 0x%08lx",
                              ble_worker_status(status));
        free(security);
        return false;
    }

    auto* w = new BleWorker();
    vexa_check(w != nullptr);
    w->state = BleWorkerStateIdle;
    w->thread = vexa_thread_alloc_ex("BleWorker", kStackSize, ble_worker_thread_callback, w);
    w->on_connection_changed_cb = cb;
    w->on_connection_changed_ctx = ctx;
    w->indication_sem = vexa_semaphore_alloc(1, 0);
    w->buffer_sem = vexa_semaphore_alloc(1, 0);
    w->receive_sem = vexa_semaphore_alloc(1, 1);
    w->max_payload_size = kBleWorkerDefaultPayload;
    w->events = vexa_message_queue_alloc(kEventDepth, sizeof(BleWorkerEvent));

    w->security_data = security;
    w->advertise = ble_advertise_alloc();
    ble_advertise_set_name(w->advertise, kDefaultName);
    w->pairing_info_available = bonded ? 1 : 0;
    uint8_t text[18];
    rsi_6byte_dev_address_to_ascii(text, address);
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Local device address %s",
                          reinterpret_cast<const char*>(text));
    ble_worker_instance = w;
    ble_worker_register_callbacks();
    set_stack_name(kDefaultName, "Failed to set default local name, error code : 0x%08lx");
    ble_advertise_print_data(w->advertise);
    if (int32_t status = rsi_ble_set_random_address_with_value(address); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Failed to set address: %08lX",
                              ble_worker_status(status));
    }

    const uuid_t appearance = ble_uuid16(kAppearanceUuid);
    uint16_t handle = 0;
    if (ble_find_characteristic_value_handle_by_uiid(&appearance, kAppearanceSearchEnd, &handle) &&
        handle != 0) {
        rsi_ble_set_local_att_value(handle, sizeof kAppearanceValue, kAppearanceValue);
    }
    return true;
}

bool ble_worker_start(void) {
    BleWorker* w = worker_or_warn();
    if (w == nullptr) return false;
    if (w->state != BleWorkerStateIdle) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "BLE not in Idle state, skip advertise start");
        return w->state != BleWorkerStateError;
    }
    vexa_message_queue_reset(w->events);  // what arrived while the thread was stopped is stale
    // The thread takes the stack's events before advertising starts: a phone may connect at once, and
    // its connection must reach the worker rather than find it not running.
    vexa_thread_start(w->thread);
    w->state = BleWorkerStateAdvertising;
    {
        VexaCriticalGuard guard;
        w->running = true;
    }
    const bool started = ble_worker_start_advertising(w, w->pairing_info_available != 0);
    if (!started) w->state = BleWorkerStateError;
    return started;
}

void ble_worker_stop(void) {
    BleWorker* w = worker_or_warn();
    if (w == nullptr) return;
    if (vexa_thread_get_state(w->thread) != VexaThreadStateStopped) {
        vexa_thread_flags_set(vexa_thread_get_id(w->thread), BLEWorkerEvtExit);
        vexa_thread_join(w->thread);
    }
    vexa_log_print_format(VexaLogLevelInfo, kTag, "BLE Stopped");
}

void ble_worker_set_name(const char* name) {
    vexa_check(name != nullptr);
    BleWorker* w = worker_or_warn();
    if (w == nullptr) return;
    const bool advertising = w->state == BleWorkerStateAdvertising;
    if (advertising) ble_worker_stop_advertising(w);
    ble_advertise_set_name(w->advertise, name);
    set_stack_name(name, "Failed to set local name, error code : 0x%08lx");
    // Open to everyone until the next start applies the bond again.
    if (advertising) ble_worker_start_advertising(w, false);
}

}  // extern "C"
