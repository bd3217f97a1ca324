// A GATT service's host side: one pending host frame at a time in frame_buf, processed in the BLE
// service thread under service_lock, the characteristic data packs in both directions, and the hooks
// through which the BLE worker reaches the characteristics. Host input is checked whole before anything
// is stored, so a bad frame changes nothing.
#include "ble_service.h"

#include <stdlib.h>
#include <string.h>

#include <array>
#include <utility>

#include "ble_worker.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/string.h"

// Allocated zero-filled at start-up and never freed. The receive thread writes frame_buf and
// buffer_size while it holds frame_lock; every other field changes in the service thread, under
// service_lock once the service is allocated.
struct BleServiceObject {
    bool ready;  // registered; cleared by every recorded error
    const BleServiceDescriptor* config;
    BleCharacteristicObject** chars;  // char_count objects, indexed by intercom_index
    VexaMessageQueue* message_queue;  // the BLE service's queue of BleServiceMessage, shared by all services
    VexaMutex* service_lock;
    IntercomChannel* intercom_ch;
    VexaSemaphore* frame_lock;  // owns the one-slot input frame: held while a Frame message is queued
    size_t buffer_size;
    uint8_t* frame_buf;  // the pending input frame; grows, never shrinks
    // The frame being processed: frame_buf and work_buf trade places as processing begins, so the
    // input slot is free again while a long Update waits for the peer.
    size_t work_size;
    uint8_t* work_buf;
    // Every frame the service sends, apart from frame_buf: the receive thread may copy the next host
    // frame into frame_buf while a Run is being sent.
    size_t tx_size;
    uint8_t* tx_buf;
    VexaString* error;      // the last recorded error, sent with every Init and Update Response
    void* context;          // no service here is given one
    void* service_handler;  // the BLE stack's handle of the added service
    uint16_t handle;        // the service's first GATT handle
};

namespace {

constexpr const char* kTag = "BleServiceBase";
constexpr const char* kTagReady = "BleService917";
constexpr VexaWait kEnqueueTimeoutMs = 100;
constexpr size_t kEntryHeaderSize = sizeof(BleCharacteristicDataHeader);

const char* name_of(const BleServiceObject* service) {
    return service->config->name;
}

void grow(uint8_t** buffer, size_t* capacity, size_t size) {
    if (*capacity >= size) return;
    *buffer = static_cast<uint8_t*>(realloc(*buffer, size));
    vexa_check(*buffer != nullptr);
    *capacity = size;
}

bool put_in_queue(BleServiceObject* service, BleServiceMessageKind kind, VexaWait wait_ms) {
    const BleServiceMessage message{service, kind};
    return vexa_message_queue_put(service->message_queue, &message, wait_ms) == VexaStatusOk;
}

void release_frame(BleServiceObject* service) {
    if (vexa_semaphore_release(service->frame_lock) != VexaStatusOk)
        vexa_log_print_format(VexaLogLevelWarn, kTag, "%s - frame unlock failed", name_of(service));
}

void send_response(BleServiceObject* service, BleCommandCode command, bool result) {
    const char* text = vexa_string_get_cstr(service->error);
    ble_service_prepare_send_intercom_frame(service, BleIntercomFrameTypeResponse, command, result,
                                            static_cast<uint32_t>(strlen(text)), text);
}

// Calls visit(characteristic, entry) for each entry of a pack already checked.
template <typename Visit>
void for_each_entry(BleServiceObject* service, const BleIntercomServiceData* pack, Visit visit) {
    const uint8_t* at = pack->chars_config;
    for (uint8_t i = 0; i < pack->char_count; ++i) {
        const auto* entry = reinterpret_cast<const BleCharacteristicData*>(at);
        visit(service->chars[entry->header.index], entry);
        at += kEntryHeaderSize + entry->header.data_size;
    }
}

void store_entry(BleCharacteristicObject* characteristic, const BleCharacteristicData* entry) {
    ble_characteristic_set_data_from_remote(characteristic, entry->data, entry->header.data_size);
}

// Stores a pack's values and passes each to the peer at once, as an Update does. A value the stack
// refused, or did not take whole, is recorded as the error and makes the result false.
bool store_and_send(BleServiceObject* service, const BleIntercomServiceData* pack) {
    bool sent = true;
    for_each_entry(
        service, pack,
        [service, &sent](BleCharacteristicObject* characteristic, const BleCharacteristicData* entry) {
            store_entry(characteristic, entry);
            const uint16_t handle = ble_characteristic_get_handle(characteristic);
            // Not registered yet: the value becomes the attribute's at registration.
            if (handle == 0) return;
            const uint8_t size = ble_characteristic_get_data_size(characteristic);
            const uint8_t* value = ble_characteristic_get_data(characteristic);
            if (!ble_worker_send(handle, size, value, ble_characteristic_get_cccd_value(characteristic))) {
                ble_service_set_error(service, "Failed to send %s",
                                      ble_characteristic_get_config(characteristic)->name);
                sent = false;
            }
        });
    return sent;
}

// Until its Init has registered it, a service takes nothing but an Init: its values have no capacity
// to hold them to and no handle to go to, and the peer cannot have written.
bool registered(const BleServiceObject* service) {
    return service->handle != 0;
}

bool execute_init(BleServiceObject* service, uint32_t data_size, const uint8_t* data) {
    const auto* pack = reinterpret_cast<const BleIntercomServiceData*>(data);
    // Registered already: its handles are set for good, so a later Init only brings new values.
    const bool known = registered(service);
    if (data_size == 0) {
        ble_service_set_error(service, "Empty init data");
    } else if (!ble_service_check_intercom_service_data(service, pack, data_size)) {
        ble_service_set_error(service, "Invalid init data");
    } else if (known) {
        service->ready = store_and_send(service, pack);
    } else {
        ble_service_parse_intercom_service_data(service, pack, nullptr);
        if (ble_service_register(service)) {
            service->ready = true;
        } else {
            ble_service_set_error(service, "Failed to register service");
        }
    }
    vexa_log_print_format(VexaLogLevelInfo, kTagReady, "%s - %s", name_of(service),
                          service->ready ? "Ready" : "Not ready");
    send_response(service, BleServiceCommandInit, service->ready);
    return true;
}

bool execute_update_request(BleServiceObject* service, uint32_t data_size, const uint8_t* data) {
    const auto* pack = reinterpret_cast<const BleIntercomServiceData*>(data);
    bool result = false;
    if (data_size == 0) {
        ble_service_set_error(service, "Empty data");
    } else if (!ble_service_check_intercom_service_data(service, pack, data_size)) {
        ble_service_set_error(service, "Invalid data");
    } else {
        result = store_and_send(service, pack);
    }
    send_response(service, BleServiceCommandUpdate, result);
    return true;
}

// The characteristic whose peer write an Update Response answers: its first entry's, whole inside the
// data, with an index of this service and the value the peer wrote, which the characteristic holds
// until a newer write replaces it. So a late answer never confirms a newer write. NULL otherwise.
BleCharacteristicObject* answered_characteristic(const BleServiceObject* service, uint32_t data_size,
                                                 const uint8_t* data) {
    const auto* pack = reinterpret_cast<const BleIntercomServiceData*>(data);
    if (data_size < 1 + kEntryHeaderSize || pack->char_count == 0) return nullptr;
    const auto* entry = reinterpret_cast<const BleCharacteristicData*>(pack->chars_config);
    const uint8_t length = entry->header.data_size;
    if (entry->header.index >= service->config->char_count || length == 0 ||
        data_size - 1 - kEntryHeaderSize < length) {
        return nullptr;
    }
    BleCharacteristicObject* characteristic = service->chars[entry->header.index];
    if (characteristic->data_size != length || memcmp(characteristic->data, entry->data, length) != 0)
        return nullptr;
    return characteristic;
}

bool execute_update_response(BleServiceObject* service, bool accepted, uint32_t data_size,
                             const uint8_t* data) {
    BleCharacteristicObject* characteristic = answered_characteristic(service, data_size, data);
    if (characteristic == nullptr) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "%s - update response answers no peer write",
                              name_of(service));
        return true;
    }
    const uint16_t handle = ble_characteristic_get_handle(characteristic);
    if (accepted) {
        ble_worker_receive_confirm(handle, ble_characteristic_get_cccd_value(characteristic));
    } else {
        ble_worker_receive_reject(handle);
    }
    return true;
}

bool execute_run(BleServiceObject* service) {
    size_t size = 0;
    BleIntercomServiceData* pack = ble_service_create_intercom_service_data_pack(service, true, &size);
    if (size <= BLE_INTERCOM_FRAME_DATA_MAX) {
        ble_service_prepare_send_intercom_frame(service, BleIntercomFrameTypeRequest, BleServiceCommandUpdate,
                                                true, static_cast<uint32_t>(size), pack);
    } else {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "%s - %lu bytes of values do not fit a frame",
                              name_of(service), static_cast<unsigned long>(size));
    }
    free(pack);
    return false;
}

bool process_pending_frame(BleServiceObject* service) {
    // The receive thread touches frame_buf only once it holds frame_lock, which the queued Frame
    // message holds now.
    std::swap(service->frame_buf, service->work_buf);
    std::swap(service->buffer_size, service->work_size);
    release_frame(service);
    const auto* header = reinterpret_cast<const BleIntercomFrameHeader*>(service->work_buf);
    const uint8_t* data = service->work_buf + sizeof(BleIntercomFrameHeader);
    bool result = false;
    if (header->command != BleServiceCommandInit && !registered(service)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "%s - command %u before Init dropped", name_of(service),
                              unsigned{header->command});
    } else if (header->result == 0) {
        ble_service_set_error(service, "Error, frame_type: %d, cmd: %d,", int{header->frame_type},
                              int{header->command});
        // The host refused a value a peer wrote: the peer hears of it now, not at its time-out.
        if (header->command == BleServiceCommandUpdate && header->frame_type == BleIntercomFrameTypeResponse)
            execute_update_response(service, false, header->data_size, data);
    } else {
        result =
            ble_service_target_execute(service, header->frame_type, header->command, header->data_size, data);
    }
    return result;
}

// ---- The worker's hooks ("BleWorker"); context is the service ----

// Runs visit on the characteristic at index under its service's lock; nothing when the lock fails.
template <typename Visit>
void under_lock(void* context, uint16_t index, Visit visit) {
    auto* service = static_cast<BleServiceObject*>(context);
    BleCharacteristicObject* characteristic = ble_service_get_characteristic(service, index);
    if (!ble_service_lock(service)) return;
    visit(characteristic);
    ble_service_unlock(service);
}

// Only a characteristic that holds a value has a capacity for the peer's.
bool fits(const BleCharacteristicObject* characteristic, size_t size) {
    return characteristic->data != nullptr && ble_characteristic_accepts_size(characteristic, size);
}

bool hook_accepts(void* context, uint16_t index, size_t size) {
    bool accepted = false;
    under_lock(context, index,
               [&](BleCharacteristicObject* characteristic) { accepted = fits(characteristic, size); });
    return accepted;
}

bool hook_store(void* context, uint16_t index, const uint8_t* data, uint8_t size) {
    bool stored = false;
    under_lock(context, index, [&](BleCharacteristicObject* characteristic) {
        stored = fits(characteristic, size);
        if (stored) ble_characteristic_set_data(characteristic, data, size);
    });
    return stored;
}

void hook_pass_on(void* context) {
    ble_service_enqueue_run(static_cast<BleServiceObject*>(context));
}

void hook_set_cccd(void* context, uint16_t index, uint8_t value) {
    under_lock(context, index, [value](BleCharacteristicObject* characteristic) {
        ble_characteristic_set_cccd_value(characteristic, value);
    });
}

constexpr BleWorkerServiceHooks kWorkerHooks = {hook_accepts, hook_store, hook_pass_on, hook_set_cccd};

}  // namespace

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* config, VexaMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch) {
    vexa_check(config != nullptr);
    vexa_check(message_queue != nullptr);
    vexa_check(intercom_ch != nullptr);
    auto* service = static_cast<BleServiceObject*>(calloc(1, sizeof(BleServiceObject)));
    service->config = config;
    service->message_queue = message_queue;
    service->intercom_ch = intercom_ch;
    service->error = vexa_string_alloc();
    service->frame_lock = vexa_semaphore_alloc(1, 1);
    service->service_lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    if (config->char_count > 0) {
        service->chars = static_cast<BleCharacteristicObject**>(
            calloc(config->char_count, sizeof(BleCharacteristicObject*)));
        for (uint8_t i = 0; i < config->char_count; ++i) {
            const BleCharacteristicDescriptor* row = &config->char_descriptors[i];
            vexa_check(row->intercom_index < config->char_count);
            vexa_check(service->chars[row->intercom_index] == nullptr);
            service->chars[row->intercom_index] = ble_characteristic_alloc(row);
        }
    }
    return service;
}

bool ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameGeneric* frame,
                                 VexaWait wait_ms) {
    vexa_check(service != nullptr);
    vexa_check(frame != nullptr);
    const uint32_t data_size = frame->header.data_size;
    if (data_size > BLE_INTERCOM_FRAME_DATA_MAX) return false;
    const size_t size = sizeof(BleIntercomFrameHeader) + data_size;
    const uint32_t start = vexa_get_tick();
    if (vexa_semaphore_acquire(service->frame_lock, wait_ms) != VexaStatusOk) return false;
    grow(&service->frame_buf, &service->buffer_size, size);
    memcpy(service->frame_buf, frame, size);
    // The queue has room for every service's pending frame and the one Run; should a put still fail,
    // the frame is given up so that the service's next frame is taken again.
    const uint32_t spent = vexa_get_tick() - start;
    if (put_in_queue(service, BleServiceMessageFrame, spent < wait_ms ? wait_ms - spent : 0)) return true;
    release_frame(service);
    return false;
}

bool ble_service_process(BleServiceObject* service, BleServiceMessageKind kind) {
    vexa_check(service != nullptr);
    vexa_check(kind == BleServiceMessageFrame || kind == BleServiceMessageRun);
    if (!ble_service_lock(service)) {
        // The frame is not processed, but the input slot must not stay taken for good.
        if (kind == BleServiceMessageFrame) release_frame(service);
        return false;
    }
    const bool result = kind == BleServiceMessageFrame
                            ? process_pending_frame(service)
                            : ble_service_target_execute(service, BleIntercomFrameTypeRequest,
                                                         BleServiceCommandRun, 0, nullptr);
    ble_service_unlock(service);
    return result;
}

void ble_service_enqueue_run(BleServiceObject* service) {
    vexa_check(service != nullptr);
    if (!put_in_queue(service, BleServiceMessageRun, kEnqueueTimeoutMs))
        vexa_log_print_format(VexaLogLevelWarn, kTag, "%s - unable to enqueue for processing",
                              name_of(service));
}

bool ble_service_register(BleServiceObject* service) {
    vexa_check(service != nullptr);
    const BleServiceDescriptor* config = service->config;
    auto* chars = static_cast<BleWorkerCharacteristic*>(
        calloc(config->char_count > 0 ? config->char_count : 1, sizeof(BleWorkerCharacteristic)));
    vexa_check(chars != nullptr);
    for (uint8_t i = 0; i < config->char_count; ++i) {
        BleCharacteristicObject* characteristic = service->chars[i];
        const BleCharacteristicDescriptor* row = ble_characteristic_get_config(characteristic);
        chars[i].uuid = reinterpret_cast<const uint8_t*>(&row->uuid);
        chars[i].uuid_size = row->uuid_size;
        chars[i].properties = row->char_properties;
        chars[i].value_size = ble_characteristic_get_data_size(characteristic);
        chars[i].value = ble_characteristic_get_data(characteristic);
    }
    BleWorkerService request{};
    request.uuid = reinterpret_cast<const uint8_t*>(&config->uuid);
    request.uuid_size = config->uuid_size;
    request.char_count = config->char_count;
    request.chars = chars;
    request.hooks = &kWorkerHooks;
    request.context = service;
    const bool added = ble_worker_register_service(&request);
    if (added) {
        service->service_handler = request.service_handler;
        service->handle = request.handle;
        for (uint8_t i = 0; i < config->char_count; ++i) {
            ble_characteristic_set_handle(service->chars[i], chars[i].value_handle);
            if (chars[i].cccd_handle != 0)
                ble_characteristic_set_cccd_handle(service->chars[i], chars[i].cccd_handle);
        }
    }
    free(chars);
    return added;
}

bool ble_service_lock(BleServiceObject* service) {
    vexa_check(service != nullptr);
    if (vexa_mutex_acquire(service->service_lock, VexaWaitForever) == VexaStatusOk) return true;
    vexa_log_print_format(VexaLogLevelWarn, kTag, "%s - service lock failed", name_of(service));
    return false;
}

void ble_service_unlock(BleServiceObject* service) {
    vexa_check(service != nullptr);
    if (vexa_mutex_release(service->service_lock) != VexaStatusOk)
        vexa_log_print_format(VexaLogLevelWarn, kTag, "%s - service unlock failed", name_of(service));
}

bool ble_service_is_ready(const BleServiceObject* service) {
    vexa_check(service != nullptr);
    return service->ready;
}

uint16_t ble_service_get_handle(const BleServiceObject* service) {
    vexa_check(service != nullptr);
    return service->handle;
}

BleCharacteristicObject* ble_service_get_characteristic(const BleServiceObject* service, uint16_t index) {
    vexa_check(service != nullptr);
    vexa_check(index < service->config->char_count);
    return service->chars[index];
}

void ble_service_set_error(BleServiceObject* service, const char* format, ...) {
    vexa_check(service != nullptr);
    va_list arguments;
    va_start(arguments, format);
    vexa_string_vprintf(service->error, format, arguments);
    va_end(arguments);
    service->ready = false;
}

void ble_service_prepare_send_intercom_frame(BleServiceObject* service, BleIntercomFrameType frame_type,
                                             BleCommandCode command, bool result, uint32_t data_size,
                                             const void* data) {
    vexa_check(service != nullptr);
    const size_t size = sizeof(BleIntercomFrameHeader) + data_size;
    vexa_check(data_size <= BLE_INTERCOM_FRAME_DATA_MAX);
    grow(&service->tx_buf, &service->tx_size, size);
    BleIntercomFrameHeader header{};
    header.source = BleIntercomFrameSourceService;
    header.frame_type = frame_type;
    header.command = command;
    header.service_index = service->config->index;
    header.result = result ? 1 : 0;
    header.data_size = data_size;
    memcpy(service->tx_buf, &header, sizeof(header));
    if (data_size > 0) memcpy(service->tx_buf + sizeof(header), data, data_size);
    const size_t sent = intercom_tx(service->intercom_ch, service->tx_buf, size, VexaWaitForever);
    // Only a link that has failed for good sends less.
    vexa_check(sent == size || sent == 0);
}

size_t ble_service_count_characteristics_and_size(const BleServiceObject* service, bool modified_only,
                                                  uint8_t* count) {
    vexa_check(service != nullptr);
    vexa_check(count != nullptr);
    size_t sum = 0;
    *count = 0;
    for (uint8_t i = 0; i < service->config->char_count; ++i) {
        const BleCharacteristicObject* characteristic = service->chars[i];
        if (modified_only && !ble_characteristic_is_modified(characteristic)) continue;
        sum += ble_characteristic_get_data_size(characteristic);
        ++*count;
    }
    return sum;
}

BleIntercomServiceData* ble_service_create_intercom_service_data_pack(BleServiceObject* service,
                                                                      bool modified_only, size_t* size) {
    vexa_check(service != nullptr);
    vexa_check(size != nullptr);
    uint8_t count = 0;
    const size_t sum = ble_service_count_characteristics_and_size(service, modified_only, &count);
    *size = 1 + sum + kEntryHeaderSize * count;
    auto* pack = static_cast<BleIntercomServiceData*>(malloc(*size));
    pack->char_count = count;
    uint8_t* at = pack->chars_config;
    for (uint8_t i = 0; i < service->config->char_count; ++i) {
        BleCharacteristicObject* characteristic = service->chars[i];
        if (modified_only && !ble_characteristic_is_modified(characteristic)) continue;
        at += ble_characteristic_fill_update_struct(characteristic,
                                                    reinterpret_cast<BleCharacteristicData*>(at));
    }
    return pack;
}

bool ble_service_check_intercom_service_data(const BleServiceObject* service,
                                             const BleIntercomServiceData* pack, size_t size) {
    vexa_check(service != nullptr);
    vexa_check(pack != nullptr);
    if (size < 1) return false;
    // Capacities as the entries before fix them: a characteristic's first value sizes its buffer.
    std::array<size_t, UINT8_MAX + 1> capacity{};
    for (uint8_t i = 0; i < service->config->char_count; ++i) {
        const BleCharacteristicObject* characteristic = service->chars[i];
        capacity[i] = characteristic->data != nullptr ? characteristic->max_data_size : 0;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pack);
    size_t at = 1;
    for (uint8_t i = 0; i < pack->char_count; ++i) {
        if (size - at < kEntryHeaderSize) return false;
        const uint8_t index = bytes[at];
        const uint8_t length = bytes[at + 1];
        at += kEntryHeaderSize;
        if (size - at < length) return false;
        if (index >= service->config->char_count || length == 0) return false;
        if (capacity[index] == 0) capacity[index] = length;
        if (length > capacity[index]) return false;
        at += length;
    }
    return true;
}

bool ble_service_parse_intercom_service_data(BleServiceObject* service, const BleIntercomServiceData* pack,
                                             BleParseIntercomServiceDataCharacteristicExtraAction action) {
    vexa_check(service != nullptr);
    vexa_check(pack != nullptr);
    for_each_entry(service, pack,
                   [action](BleCharacteristicObject* characteristic, const BleCharacteristicData* entry) {
                       store_entry(characteristic, entry);
                       if (action != nullptr) action(characteristic);
                   });
    return true;
}

bool ble_service_target_execute(BleServiceObject* service, BleIntercomFrameType frame_type,
                                BleCommandCode command, uint32_t data_size, const uint8_t* data) {
    vexa_check(service != nullptr);
    switch (command) {
        case BleServiceCommandInit:
            if (frame_type != BleIntercomFrameTypeRequest) return false;
            return execute_init(service, data_size, data);
        case BleServiceCommandUpdate:
            if (frame_type == BleIntercomFrameTypeRequest)
                return execute_update_request(service, data_size, data);
            return execute_update_response(service, true, data_size, data);
        case BleServiceCommandRun:
            return execute_run(service);
        default:
            vexa_log_print_format(VexaLogLevelWarn, kTag, "%s - command %u not accepted", name_of(service),
                                  unsigned{command});
            return false;
    }
}
