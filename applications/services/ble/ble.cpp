// The BLE service: system frames pass through a few inbox slots to the service thread, service frames
// to their service object's queue; connection reports from the worker are queued too, so that every
// reply and SetStatus is built and sent in "BleSrv" and the worker never waits on this service.
#include "ble.h"

#include <stdlib.h>
#include <string.h>

#include "ble_i.h"
#include "ble_worker.h"
#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

namespace {

constexpr const char* kTag = "BLE";
constexpr VexaWait kBleLockTimeoutMs = 100;

bool system_command_accepted(BleCommandCode command) {
    return command >= BleCommandInit && command < BleCommandCount && command != BleCommandSetStatus;
}

bool service_command_accepted(BleCommandCode command) {
    return command >= BleServiceCommandInit && command < BleServiceCommandCount;
}

bool frame_type_known(BleIntercomFrameType type) {
    return type == BleIntercomFrameTypeRequest || type == BleIntercomFrameTypeResponse;
}

void send_frame(Ble* ble, BleIntercomFrameGeneric* frame, BleIntercomFrameType type) {
    frame->header.source = BleIntercomFrameSourceSystem;
    frame->header.frame_type = type;
    frame->header.padding0 = 0;
    frame->header.padding1 = 0;
    const size_t size = sizeof(BleIntercomFrameHeader) + frame->header.data_size;
    vexa_check(frame->header.data_size <= BLE_INTERCOM_FRAME_DATA_MAX);
    const size_t sent = intercom_tx(ble->intercom_ch, frame, size, VexaWaitForever);
    // Only a link that has failed for good sends less.
    vexa_check(sent == size || sent == 0);
}

// The reply is the received frame changed in place.
bool reply(Ble* ble, BleIntercomFrameGeneric* frame, bool result) {
    frame->header.result = result ? 1 : 0;
    ble_command_response_process(frame, ble);
    return true;
}

bool reply_status(Ble* ble, BleIntercomFrameGeneric* frame, bool result) {
    frame->header.data_size = 1;
    frame->data[0] = ble->status;
    return reply(ble, frame, result);
}

BleServiceStatus status_when_not_connected() {
    return ble_worker_pairing_exists() ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
}

void ble_service_init_wait_callback(BleServiceObject*, bool, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    for (const BleServiceObject* service : ble->services) {
        if (!ble_service_is_ready(service)) return;
    }
    // An Enable may have come first; its status stands.
    if (ble->status == BleServiceStatusReset) ble->status = BleServiceStatusReady;
    ble_set_service_post_process_callback(ble, nullptr);
}

// ---- System commands (service thread, under ble_lock) ----

bool ble_command_init(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    if (!ble->initialized) {
        ble->initialized = ble_worker_init(ble_connection_changed_callback, ble);
        if (ble->initialized) ble_set_service_post_process_callback(ble, ble_service_init_wait_callback);
    }
    return reply(ble, frame, ble->initialized);
}

bool ble_command_enable(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    if (!ble->initialized) return reply_status(ble, frame, false);
    const bool started = ble_worker_start();
    // The thread runs even when advertising failed, so a Disable is owed either way.
    ble->enabled = true;
    if (started && ble->status != BleServiceStatusConnected) ble->status = status_when_not_connected();
    return reply_status(ble, frame, started);
}

bool ble_command_disable(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    if (!ble->initialized) return reply(ble, frame, false);
    if (ble->enabled) {
        ble_worker_stop();
        ble->enabled = false;
        ble->status = BleServiceStatusReady;
    }
    frame->header.data_size = 0;
    return reply(ble, frame, true);
}

bool ble_command_get_status(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    BleState state;
    state.status = ble->status;
    memcpy(state.remote_device_address, ble->remote_device_address, sizeof(state.remote_device_address));
    memcpy(frame->data, &state, sizeof(state));
    frame->header.data_size = sizeof(state);
    return reply(ble, frame, ble->initialized);
}

bool ble_command_forget_pairing(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    return reply(ble, frame, ble->initialized && ble_worker_forget_pairing());
}

bool ble_command_set_device_name(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    const bool terminated = memchr(frame->data, '\0', frame->header.data_size) != nullptr;
    if (!terminated) vexa_log_print_format(VexaLogLevelWarn, kTag, "Device name without terminator refused");
    const bool accepted = ble->initialized && terminated;
    if (accepted) ble_worker_set_name(reinterpret_cast<const char*>(frame->data));
    return reply(ble, frame, accepted);
}

// The host's answers to our commands carry nothing to act on.
bool ble_command_response_ignored(BleIntercomFrameGeneric*, void*) {
    return true;
}

constexpr BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},
    {ble_command_init, ble_command_response_ignored},
    {ble_command_enable, ble_command_response_ignored},
    {ble_command_disable, ble_command_response_ignored},
    {ble_command_get_status, ble_command_response_ignored},
    {nullptr, nullptr},
    {ble_command_forget_pairing, ble_command_response_ignored},
    {ble_command_set_device_name, ble_command_response_ignored},
};

// ---- Service thread ----

// Moves the oldest waiting system frame into the mailbox and frees its slot; false when none waits.
bool take_system_frame(Ble* ble) {
    const uint32_t tail = ble->inbox_tail;
    if (__atomic_load_n(&ble->inbox_head, __ATOMIC_ACQUIRE) == tail) return false;
    const BleIntercomFrameGeneric& slot = ble->inbox[tail % BLE_SYSTEM_FRAME_SLOTS];
    memcpy(&ble->mailbox, &slot, sizeof(BleIntercomFrameHeader) + slot.header.data_size);
    __atomic_store_n(&ble->inbox_tail, tail + 1, __ATOMIC_RELEASE);
    vexa_semaphore_release(ble->mailbox_lock);
    return true;
}

// The events of several frames may arrive as one: every waiting frame is handled, in arrival order.
void ble_custom_event_callback(uint32_t events, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    if ((events & BleEventTypeFrameReceived) == 0) return;
    while (take_system_frame(ble)) {
        if (vexa_mutex_acquire(ble->ble_lock, kBleLockTimeoutMs) != VexaStatusOk) {
            ++ble->lost;
            vexa_log_print_format(VexaLogLevelWarn, kTag, "Unable to lock BLE");
            continue;
        }
        ble_command_engine_run(ble->engine, ble_command_preprocess(ble, events), ble);
        vexa_mutex_release(ble->ble_lock);
    }
}

void ble_message_queue_callback(VexaEventLoopObject, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    BleServiceMessage message;
    if (vexa_message_queue_get(ble->message_queue, &message, 0) != VexaStatusOk) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Unable to get message from queue!");
        return;
    }
    const bool result = ble_service_process(message.service, message.kind);
    if (ble->service_post_process_callback != nullptr)
        ble->service_post_process_callback(message.service, result, ble);
}

void ble_connection_queue_callback(VexaEventLoopObject, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    BleConnectionReport report;
    if (vexa_message_queue_get(ble->connection_queue, &report, 0) != VexaStatusOk) return;
    if (vexa_mutex_acquire(ble->ble_lock, VexaWaitForever) != VexaStatusOk) return;
    // After a Disable the worker may still report the link it dropped; the status stays Ready then.
    if (report.connected) {
        ble->status = BleServiceStatusConnected;
    } else if (ble->enabled) {
        ble->status = status_when_not_connected();
    }
    memcpy(ble->remote_device_address, report.address, sizeof(ble->remote_device_address));
    BleIntercomFrameGeneric* frame = &ble->report;
    memset(&frame->header, 0, sizeof(frame->header));
    frame->header.command = BleCommandSetStatus;
    frame->header.result = 1;
    frame->header.data_size = sizeof(BleState);
    BleState state;
    state.status = ble->status;
    memcpy(state.remote_device_address, report.address, sizeof(state.remote_device_address));
    memcpy(frame->data, &state, sizeof(state));
    ble_command_request_process(frame, ble);
    vexa_mutex_release(ble->ble_lock);
}

void drop(Ble* ble, const char* format, unsigned value) {
    ++ble->dropped;
    vexa_log_print_format(VexaLogLevelWarn, kTag, format, value);
}

// A system frame into the next free slot, waiting at most BLE_RX_WAIT_MS for one.
bool put_system_frame(Ble* ble, const BleIntercomFrameGeneric* frame, size_t size) {
    if (vexa_semaphore_acquire(ble->mailbox_lock, BLE_RX_WAIT_MS) != VexaStatusOk) return false;
    const uint32_t head = ble->inbox_head;
    memcpy(&ble->inbox[head % BLE_SYSTEM_FRAME_SLOTS], frame, size);
    __atomic_store_n(&ble->inbox_head, head + 1, __ATOMIC_RELEASE);
    vexa_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
    return true;
}

void lose(Ble* ble, const char* what, unsigned value) {
    ++ble->lost;
    vexa_log_print_format(VexaLogLevelWarn, kTag, "Channel Ble: %s %u lost, no free slot in %u ms", what,
                          value, unsigned{BLE_RX_WAIT_MS});
}

}  // namespace

void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback) {
    vexa_check(ble != nullptr);
    ble->service_post_process_callback = callback;
}

bool ble_command_request_process(BleIntercomFrameGeneric* frame, void* context) {
    send_frame(static_cast<Ble*>(context), frame, BleIntercomFrameTypeRequest);
    return true;
}

bool ble_command_response_process(BleIntercomFrameGeneric* frame, void* context) {
    send_frame(static_cast<Ble*>(context), frame, BleIntercomFrameTypeResponse);
    return true;
}

BleIntercomFrameGeneric* ble_command_preprocess(Ble* ble, uint32_t) {
    return &ble->mailbox;
}

// Runs on the link's receive thread, whose watchdog allows 900 ms a frame: every limit is checked on the
// payload itself before a byte is copied, and a frame that finds no free slot within BLE_RX_WAIT_MS is
// dropped and counted, so the thread is back for the link's next frame at once.
void ble_backend_intercom_rx_callback(const void* data, size_t size, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    if (size < sizeof(BleIntercomFrameHeader) || size >= BLE_INTERCOM_FRAME_SIZE_LIMIT) {
        drop(ble, "Frame of %u bytes dropped", static_cast<unsigned>(size));
        return;
    }
    const auto* frame = static_cast<const BleIntercomFrameGeneric*>(data);
    const BleIntercomFrameHeader& header = frame->header;
    if (header.data_size != size - sizeof(BleIntercomFrameHeader)) {
        drop(ble, "Frame of %u bytes with a wrong data size dropped", static_cast<unsigned>(size));
        return;
    }
    if (!frame_type_known(header.frame_type)) {
        drop(ble, "Frame of type %u dropped", header.frame_type);
        return;
    }
    if (header.source == BleIntercomFrameSourceSystem) {
        if (!system_command_accepted(header.command)) {
            drop(ble, "System command %u dropped", header.command);
            return;
        }
        if (!put_system_frame(ble, frame, size)) lose(ble, "system command", header.command);
        return;
    }
    if (header.source != BleIntercomFrameSourceService) {
        drop(ble, "Frame from source %u dropped", header.source);
        return;
    }
    if (header.service_index >= BleServiceIndexCount) {
        drop(ble, "Frame for service %u dropped", header.service_index);
        return;
    }
    if (!service_command_accepted(header.command)) {
        drop(ble, "Service command %u dropped", header.command);
        return;
    }
    // The channel opens before the service objects exist.
    BleServiceObject* service = __atomic_load_n(&ble->services[header.service_index], __ATOMIC_ACQUIRE);
    if (service == nullptr) {
        drop(ble, "Frame for service %u before start dropped", header.service_index);
        return;
    }
    if (!ble_service_process_mailbox(service, frame, BLE_RX_WAIT_MS))
        lose(ble, "frame for service", header.service_index);
}

void ble_connection_changed_callback(void* ctx, bool connected, const uint8_t* remote_dev_address) {
    Ble* ble = static_cast<Ble*>(ctx);
    vexa_check(ble != nullptr);
    vexa_check(remote_dev_address != nullptr);
    BleConnectionReport report;
    report.connected = connected;
    memcpy(report.address, remote_dev_address, sizeof(report.address));
    // Never waits: the service thread may be joining the worker right now.
    if (vexa_message_queue_put(ble->connection_queue, &report, 0) != VexaStatusOk)
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Connection report lost");
}

int32_t ble_srv(void*) {
    Ble* ble = static_cast<Ble*>(calloc(1, sizeof(Ble)));
    ble->status = BleServiceStatusReset;
    ble->event_loop = vexa_event_loop_alloc();
    ble->mailbox_lock = vexa_semaphore_alloc(BLE_SYSTEM_FRAME_SLOTS, BLE_SYSTEM_FRAME_SLOTS);
    ble->ble_lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    ble->message_queue = vexa_message_queue_alloc(BLE_SERVICE_QUEUE_DEPTH, sizeof(BleServiceMessage));
    ble->connection_queue = vexa_message_queue_alloc(BLE_CONNECTION_QUEUE_DEPTH, sizeof(BleConnectionReport));
    ble->engine = ble_command_engine_alloc(ble_commands, BleCommandCount, nullptr, nullptr);
    vexa_event_loop_set_custom_event_callback(ble->event_loop, ble_custom_event_callback, ble);
    vexa_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue, VexaEventLoopEventIn,
                                            ble_message_queue_callback, ble);
    vexa_event_loop_subscribe_message_queue(ble->event_loop, ble->connection_queue, VexaEventLoopEventIn,
                                            ble_connection_queue_callback, ble);
    auto* intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    ble->intercom_ch =
        intercom_channel_open(intercom, IntercomChannelIdBle, ble_backend_intercom_rx_callback, ble);
    for (uint8_t i = 0; i < BleServiceIndexCount; ++i) {
        BleServiceObject* service =
            ble_service_alloc(&service_config[i], ble->message_queue, ble->intercom_ch);
        __atomic_store_n(&ble->services[i], service, __ATOMIC_RELEASE);
    }
    ble->error = vexa_string_alloc();
    vexa_record_create(RECORD_BLE, ble);
    vexa_event_loop_run(ble->event_loop);
    return 0;
}
