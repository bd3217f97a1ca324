// The GATT side of the worker: the database built from the registered services, peer writes and their
// one slot, values passed to the peer and the host's answers to peer writes.
#include <string.h>

#include <algorithm>

#include "ble_worker_i.h"
#include "ble_worker_util.h"
#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "sl_status.h"

namespace {

constexpr const char* kTag = "BleWorker";
constexpr uint16_t kConfigBitmap = 0x10;
constexpr uint16_t kDeclarationUuid = 0x2803;
constexpr uint16_t kCccdUuid = 0x2902;
constexpr uint8_t kReadOnly = 0x02;
constexpr uint8_t kReadWrite = 0x0A;
constexpr uint8_t kNotifyOrIndicate = BLE_CHAR_PROPERTY_NOTIFY | BLE_CHAR_PROPERTY_INDICATE;
constexpr uint8_t kIndicationsOn = 0x02;
constexpr uint8_t kNotificationsOn = 0x01;
// The host answers a peer write well within ATT's 30 s, or the peer gets an error before it gives up.
constexpr uint32_t kHostAnswerMs = 20000;
constexpr VexaWait kConfirmationWait = 30000;  // ATT's transaction time-out for an indication
// A free buffer comes within a few connection events of a link that stands.
constexpr VexaWait kBufferWait = 2000;

// ATT opcodes and errors of the answers the worker gives itself.
constexpr uint8_t kOpWriteRequest = 0x12;
constexpr uint8_t kAttInvalidHandle = 0x01;
constexpr uint8_t kAttWriteNotPermitted = 0x03;
constexpr uint8_t kAttRequestNotSupported = 0x06;
constexpr uint8_t kAttInvalidLength = 0x0D;
constexpr uint8_t kAttUnlikely = 0x0E;     // busy, or the host did not answer in time
constexpr uint8_t kAttApplication = 0x80;  // the host refused the value

void add_attribute(void* service, uint16_t handle, const uuid_t& type, uint8_t property, const uint8_t* data,
                   size_t size) {
    rsi_ble_req_add_att_t request{};
    request.serv_handler = service;
    request.handle = handle;
    request.config_bitmap = kConfigBitmap;
    request.att_uuid = type;
    request.property = property;
    request.data_len = static_cast<uint16_t>(std::min<size_t>(size, RSI_DEV_ATT_LEN));
    if (data != nullptr) memcpy(request.data, data, request.data_len);
    if (int32_t status = rsi_ble_add_attribute(&request); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Status: %04lX", ble_worker_status(status));
    }
}

void map_handle(BleWorker* w, const BleServiceEntry& entry) {
    if (w->service_dict_count == kBleWorkerHandleCapacity) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "No room for handle %04X", entry.handle);
        return;
    }
    w->service_dict[w->service_dict_count] = entry;
    VexaCriticalGuard guard;
    ++w->service_dict_count;
}

void answer_error(const uint8_t* address, uint16_t handle, uint8_t opcode, uint8_t error) {
    if (int32_t status = rsi_ble_att_error_response(address, handle, opcode, error); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Error response fail %08lX", ble_worker_status(status));
    }
}

void answer_write(const uint8_t* address) {
    if (int32_t status = rsi_ble_gatt_write_response(address, 0); status != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Recv fail %08lX", ble_worker_status(status));
    }
}

// Takes the outstanding write out of the slot when it is the one asked for: only the taker answers.
bool claim_write(BleWorker* w, bool (*matches)(const BleWorkerWrite&, uintptr_t), uintptr_t key,
                 BleWorkerWrite* out) {
    VexaCriticalGuard guard;
    if (!w->write.active || !matches(w->write, key)) return false;
    *out = w->write;
    w->write.active = false;
    return true;
}

bool any_write(const BleWorkerWrite&, uintptr_t) {
    return true;
}

bool write_to(const BleWorkerWrite& write, uintptr_t handle) {
    return write.handle == handle;
}

bool write_expired(const BleWorkerWrite& write, uintptr_t now) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - write.deadline) >= 0;
}

// Sends with send() once a buffer is free: a refusal for want of one waits for the stack's report of
// free buffers (or the link's end) and tries again. Returns the last status.
template <typename Send>
int32_t send_in_buffer(BleWorker* w, uint32_t epoch, Send send) {
    for (;;) {
        while (vexa_semaphore_acquire(w->buffer_sem, 0) == VexaStatusOk) {
        }
        const int32_t status = send();
        if (status != static_cast<int32_t>(SL_STATUS_SI91X_BLE_BUFFER_FULL) || w->epoch != epoch)
            return status;
        if (vexa_semaphore_acquire(w->buffer_sem, kBufferWait) != VexaStatusOk || w->epoch != epoch)
            return status;
    }
}

void log_send_fail(int32_t status) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "Send fail %08lX", ble_worker_status(status));
}

void free_slot(BleWorker* w) {
    vexa_semaphore_release(w->receive_sem);
}

// The host's answer to the outstanding write to handle: the write response, or an ATT error.
void answer_host(uint16_t handle, bool accepted) {
    BleWorker* w = ble_worker_instance;
    if (w == nullptr) return;
    BleWorkerWrite write;
    if (!claim_write(w, write_to, handle, &write)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "No peer write outstanding for %04X", handle);
        return;
    }
    if (accepted) {
        answer_write(write.address);
    } else {
        answer_error(write.address, write.handle, kOpWriteRequest, kAttApplication);
    }
    free_slot(w);
}

void write_cccd(const rsi_ble_event_write_t& event, const BleServiceEntry& entry) {
    if (event.length != 2) {
        answer_error(event.dev_addr, entry.handle, kOpWriteRequest, kAttInvalidLength);
        return;
    }
    entry.hooks->set_cccd(entry.context, entry.char_index, event.att_value[0]);
    answer_write(event.dev_addr);
}

void write_value(BleWorker* w, const rsi_ble_event_write_t& event, const BleServiceEntry& entry) {
    if ((entry.properties & BLE_CHAR_PROPERTY_WRITE) == 0) {
        answer_error(event.dev_addr, entry.handle, kOpWriteRequest, kAttWriteNotPermitted);
        return;
    }
    const size_t length = std::min<size_t>(event.length, RSI_DEV_ATT_LEN);
    if (!entry.hooks->accepts(entry.context, entry.char_index, length)) {
        answer_error(event.dev_addr, entry.handle, kOpWriteRequest, kAttInvalidLength);
        return;
    }
    // ATT has one request outstanding per peer; the slot is taken without waiting, so a second one
    // (which a correct peer never sends) cannot stop the thread.
    if (vexa_semaphore_acquire(w->receive_sem, 0) != VexaStatusOk) {
        answer_error(event.dev_addr, entry.handle, kOpWriteRequest, kAttUnlikely);
        return;
    }
    if (!entry.hooks->store(entry.context, entry.char_index, event.att_value, static_cast<uint8_t>(length))) {
        free_slot(w);
        answer_error(event.dev_addr, entry.handle, kOpWriteRequest, kAttUnlikely);
        return;
    }
    // The slot is filled after the value is stored and before the host is asked: an answer the host
    // gave to an earlier value never claims this write, and the host's answer to this one finds it.
    {
        VexaCriticalGuard guard;
        w->write.active = true;
        w->write.handle = entry.handle;
        memcpy(w->write.address, event.dev_addr, RSI_DEV_ADDR_LEN);
        w->write.deadline = vexa_get_tick() + vexa_ms_to_ticks(kHostAnswerMs);
    }
    entry.hooks->pass_on(entry.context);
}

}  // namespace

const BleServiceEntry* ble_worker_find_entry(BleWorker* w, uint16_t handle) {
    size_t count;
    {
        VexaCriticalGuard guard;
        count = w->service_dict_count;
    }
    for (size_t i = 0; i < count; ++i) {
        if (w->service_dict[i].handle == handle) return &w->service_dict[i];
    }
    return nullptr;
}

void ble_worker_on_write(BleWorker* w, const rsi_ble_event_write_t& event) {
    w->app_ble_write_event = event;
    switch (event.pkt_type) {
        case RSI_BLE_WRITE_REQUEST:
            break;
        case RSI_BLE_NOTIFICATION:
            vexa_log_print_format(VexaLogLevelWarn, kTag, "Notification event");
            return;
        case RSI_BLE_INDICATION:
            vexa_log_print_format(VexaLogLevelWarn, kTag, "Indication event");
            return;
        case RSI_BLE_WRITE_CMD:
            vexa_log_print_format(VexaLogLevelWarn, kTag, "CMD event");
            return;
        default:
            return;
    }
    const uint16_t handle = static_cast<uint16_t>(event.handle[0] | event.handle[1] << 8);
    const BleServiceEntry* entry = ble_worker_find_entry(w, handle);
    if (entry == nullptr) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Not found: %04X", handle);
        answer_error(event.dev_addr, handle, kOpWriteRequest, kAttInvalidHandle);
        return;
    }
    if (entry->cccd) {
        write_cccd(event, *entry);
    } else {
        write_value(w, event, *entry);
    }
}

void ble_worker_on_long_write(BleWorker*, const uint8_t* address, uint16_t handle, uint8_t opcode) {
    answer_error(address, handle, opcode, kAttRequestNotSupported);
}

void ble_worker_abandon_write(BleWorker* w) {
    BleWorkerWrite write;
    if (claim_write(w, any_write, 0, &write)) free_slot(w);
}

void ble_worker_expire_write(BleWorker* w) {
    BleWorkerWrite write;
    if (!claim_write(w, write_expired, vexa_get_tick(), &write)) return;
    vexa_log_print_format(VexaLogLevelWarn, kTag, "Host did not answer the write to %04X", write.handle);
    answer_error(write.address, write.handle, kOpWriteRequest, kAttUnlikely);
    free_slot(w);
}

VexaWait ble_worker_write_wait(BleWorker* w) {
    VexaCriticalGuard guard;
    if (!w->write.active) return VexaWaitForever;
    const int32_t left = static_cast<int32_t>(w->write.deadline - vexa_get_tick());
    return left > 0 ? static_cast<VexaWait>(left) : 0;
}

void ble_worker_clear_cccds(BleWorker* w) {
    size_t count;
    {
        VexaCriticalGuard guard;
        count = w->service_dict_count;
    }
    for (size_t i = 0; i < count; ++i) {
        const BleServiceEntry& entry = w->service_dict[i];
        if (entry.cccd) entry.hooks->set_cccd(entry.context, entry.char_index, 0);
    }
}

extern "C" {

bool ble_worker_register_service(BleWorkerService* service) {
    vexa_check(service != nullptr && service->hooks != nullptr);
    vexa_check(service->chars != nullptr || service->char_count == 0);
    BleWorker* w = ble_worker_instance;
    if (w == nullptr) return false;
    rsi_ble_resp_add_serv_t response{};
    if (rsi_ble_add_service(ble_uuid_from_written(service->uuid, service->uuid_size), &response) != 0) {
        return false;
    }
    service->service_handler = response.serv_handler;
    service->handle = response.start_handle;
    uint16_t h = response.start_handle;
    for (uint8_t i = 0; i < service->char_count; ++i) {
        BleWorkerCharacteristic& ch = service->chars[i];
        const uint16_t value_handle = static_cast<uint16_t>(h + 2);
        const uuid_t uuid = ble_uuid_from_written(ch.uuid, ch.uuid_size);

        // The declaration: properties, a zero byte, the value handle, the value's UUID as the stack takes it.
        uint8_t declaration[4 + sizeof(uuid128_t)] = {ch.properties, 0x00, static_cast<uint8_t>(value_handle),
                                                      static_cast<uint8_t>(value_handle >> 8)};
        size_t declaration_size = 4;
        if (ch.uuid_size == 2) {
            declaration[4] = static_cast<uint8_t>(uuid.val.val16);
            declaration[5] = static_cast<uint8_t>(uuid.val.val16 >> 8);
            declaration_size += 2;
        } else {
            memcpy(declaration + 4, &uuid.val.val128, sizeof(uuid128_t));
            declaration_size += sizeof(uuid128_t);
        }
        add_attribute(service->service_handler, static_cast<uint16_t>(h + 1), ble_uuid16(kDeclarationUuid),
                      kReadOnly, declaration, declaration_size);
        ch.value_handle = value_handle;

        add_attribute(service->service_handler, value_handle, uuid, ch.properties, ch.value, ch.value_size);
        map_handle(w, {value_handle, false, ch.properties, i, service->hooks, service->context});
        h = value_handle;

        ch.cccd_handle = 0;
        if ((ch.properties & kNotifyOrIndicate) != 0) {
            const uint16_t cccd = static_cast<uint16_t>(value_handle + 1);
            const uint8_t zeros[2] = {};
            add_attribute(service->service_handler, cccd, ble_uuid16(kCccdUuid), kReadWrite, zeros,
                          sizeof zeros);
            ch.cccd_handle = cccd;
            map_handle(w, {cccd, true, ch.properties, i, service->hooks, service->context});
            h = cccd;
        }
    }
    return true;
}

bool ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value) {
    BleWorker* w = ble_worker_instance;
    if (w == nullptr) return false;
    if (data_size == 0) return true;
    vexa_check(data != nullptr);
    uint8_t properties = 0;
    if (const BleServiceEntry* entry = ble_worker_find_entry(w, handle)) properties = entry->properties;
    bool connected;
    uint32_t epoch;
    uint8_t address[RSI_DEV_ADDR_LEN];
    {
        VexaCriticalGuard guard;
        connected = w->connected;
        epoch = w->epoch;
        memcpy(address, w->remote_dev_address, sizeof address);
    }
    const bool indicate =
        connected && (cccd_value & kIndicationsOn) != 0 && (properties & BLE_CHAR_PROPERTY_INDICATE) != 0;
    const bool notify =
        connected && (cccd_value & kNotificationsOn) != 0 && (properties & BLE_CHAR_PROPERTY_NOTIFY) != 0;
    // The stack's value is the whole value whoever listens, so that a peer that reads it after the value
    // went out in parts reads what the host set, not the last part. For a listening peer it is stored
    // without the stack's own notification, which would carry only its first MTU - 3 bytes; the chunks
    // follow.
    const bool listening = indicate || notify;
    const uint16_t size = std::min<uint16_t>(data_size, RSI_DEV_ATT_LEN);
    const int32_t stored = listening ? rsi_ble_store_local_att_value(handle, size, data)
                                     : rsi_ble_set_local_att_value(handle, size, data);
    if (stored != 0) {
        log_send_fail(stored);
        return false;
    }
    if (!listening) return size == data_size;
    // Chunks of at most MTU - 3 bytes, so the stack never cuts one.
    const uint16_t chunk = std::clamp<uint16_t>(w->max_payload_size, 1, RSI_DEV_ATT_LEN);
    for (uint16_t offset = 0; offset < data_size; offset = static_cast<uint16_t>(offset + chunk)) {
        const uint16_t n = std::min<uint16_t>(chunk, static_cast<uint16_t>(data_size - offset));
        const uint8_t* part = data + offset;
        if (!indicate) {
            const int32_t status =
                send_in_buffer(w, epoch, [&] { return rsi_ble_notify_value(address, handle, n, part); });
            if (status != 0) {
                log_send_fail(status);
                return false;
            }
            continue;
        }
        if (w->epoch != epoch) return false;  // the link ended: the rest has nobody to go to
        const int32_t status =
            send_in_buffer(w, epoch, [&] { return rsi_ble_indicate_value(address, handle, n, part); });
        if (status != 0) {
            vexa_log_print_format(VexaLogLevelWarn, kTag, "Indicate fail %08lX", ble_worker_status(status));
            if (w->epoch == epoch) rsi_ble_disconnect(address);
            return false;
        }
        // Ends with the confirmation, or early when the disconnection gives the semaphore.
        if (vexa_semaphore_acquire(w->indication_sem, kConfirmationWait) != VexaStatusOk) {
            vexa_log_print_format(VexaLogLevelWarn, kTag, "Indication not confirmed: %04X", handle);
            rsi_ble_disconnect(address);
            return false;
        }
        if (w->epoch != epoch) return false;
    }
    return true;
}

void ble_worker_receive_confirm(uint16_t handle, uint8_t) {
    // The peer's Write Request is answered with the write response whatever its configuration: a
    // confirmation would answer an indication the peer never sent.
    answer_host(handle, true);
}

void ble_worker_receive_reject(uint16_t handle) {
    answer_host(handle, false);
}

}  // extern "C"
