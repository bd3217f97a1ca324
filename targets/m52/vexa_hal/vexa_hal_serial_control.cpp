/*
 * The serial-port owner. One service thread takes requests from a message queue and runs one
 * handler for each, so acquire, release, in-use queries and log routing never run at the same
 * time. Each public call builds a message whose input and output point at the caller's locals,
 * posts it and blocks on an api lock. The dispatcher unlocks it once the handler has filled the
 * output. All state lives in one heap object that init creates and publishes through a file-scope
 * pointer.
 */
#include "vexa_hal_serial_control.h"

#include <array>

#include "core/check.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/thread.h"

namespace {

// Posting waits forever, so a ninth waiting request blocks its caller until the dispatcher takes
// one.
constexpr uint32_t kQueueLength = 8;
constexpr size_t kStackSize = 512;
constexpr uint32_t kMinLogBaud = 9600;
// Narrower than the port's own upper limit; set_logging_config checks both ranges.
constexpr uint32_t kMaxLogBaud = 4000000;

struct VexaHalSerialControl {
    std::array<VexaHalSerialHandle, VexaHalSerialIdMax> handles;  // in_use: given to a user
    VexaMessageQueue* queue;
    VexaThread* thread;
    // Set at init, so the log starts with no port.
    VexaHalSerialId log_config_serial_id;  // VexaHalSerialIdMax: the log uses no port
    uint32_t log_config_serial_baud_rate;
    VexaLogHandler log_handler;       // registered while the log writes to a port
    VexaHalSerialHandle* log_serial;  // the port the log writes to now, or NULL
};

using VexaHalSerialControlCommandHandler = bool (*)(void* input, void* output);

// Null until vexa_hal_serial_control_init; each public call except the log callback checks it
// first.
VexaHalSerialControl* vexa_hal_serial_control;

// The log is a tenant of its port: its handle is never marked in use, and any user who acquires the
// port moves it out. The handler is removed through the log, under the log's lock, before the port is
// switched off, so no line is ever written to a port that is going away.
void move_log(VexaHalSerialHandle* handle) {
    VexaHalSerialControl& control = *vexa_hal_serial_control;
    if (control.log_serial != nullptr) {
        vexa_log_remove_handler(control.log_handler);
        vexa_hal_serial_deinit(control.log_serial);
        control.log_serial = nullptr;
    }
    if (handle != nullptr) {
        control.log_serial = handle;
        // The port is initialised before the handler is added, so the first line written finds it
        // ready. If handle is already the log's port, it is de-initialised above and initialised
        // again at the new rate.
        vexa_hal_serial_init(handle, control.log_config_serial_baud_rate);
        control.log_handler = VexaLogHandler{vexa_hal_serial_control_log_callback, handle};
        vexa_log_add_handler(control.log_handler);
    }
}

// Returning false clears running, but the dispatcher still drains the queued messages before its
// thread returns.
bool handle_stop(void*, void*) {
    return false;
}

bool handle_acquire(void* input, void* output) {
    VexaHalSerialControl& control = *vexa_hal_serial_control;
    const VexaHalSerialId id = *static_cast<VexaHalSerialId*>(input);
    VexaHalSerialHandle*& result = *static_cast<VexaHalSerialHandle**>(output);
    VexaHalSerialHandle& handle = control.handles[id];
    // A second acquire gets NULL and leaves the log where it is.
    if (handle.in_use) {
        result = nullptr;
        return true;
    }
    // Only the log's configured port is freed. The port is left de-initialised for the new owner.
    if (control.log_config_serial_id == id) move_log(nullptr);
    handle.in_use = true;
    result = &handle;
    return true;
}

bool handle_release(void* input, void*) {
    VexaHalSerialControl& control = *vexa_hal_serial_control;
    VexaHalSerialHandle* handle = static_cast<VexaHalSerialHandle*>(input);
    // Releasing a port nobody holds stops here.
    vexa_assert(handle->in_use);
    vexa_hal_serial_deinit(handle);
    handle->in_use = false;
    // Example: the log is configured for port 2 at 115,200 and the user of port 2 releases it. The
    // port is de-initialised, then move_log initialises it again at 115,200 and re-adds the
    // handler.
    if (control.log_config_serial_id == handle->id) move_log(handle);
    return true;
}

bool handle_is_in_use(void* input, void* output) {
    const VexaHalSerialId id = *static_cast<VexaHalSerialId*>(input);
    *static_cast<bool*>(output) = vexa_hal_serial_control->handles[id].in_use;
    return true;
}

bool handle_logging(void* input, void*) {
    VexaHalSerialControl& control = *vexa_hal_serial_control;
    const auto& config = *static_cast<VexaHalSerialControlMessageInputLogging*>(input);
    control.log_config_serial_id = config.id;
    control.log_config_serial_baud_rate = config.baud_rate;
    // The range test comes first, so an off id never indexes handles. The configuration is stored
    // either way, so a later release of a held port brings the log back.
    if (config.id >= VexaHalSerialIdMax || control.handles[config.id].in_use) {
        move_log(nullptr);
    } else {
        move_log(&control.handles[config.id]);
    }
    return true;
}

// In message type order.
constexpr VexaHalSerialControlCommandHandler vexa_hal_serial_control_handlers[] = {
    handle_stop, handle_acquire, handle_release, handle_is_in_use, handle_logging,
};

int32_t dispatcher(void*) {
    VexaHalSerialControl& control = *vexa_hal_serial_control;
    bool running = true;
    // The loop keeps going after Stop until the queue is empty, so every waiting requester is
    // still unlocked.
    while (running || vexa_message_queue_get_count(control.queue) > 0) {
        VexaHalSerialControlMessage message;
        vexa_check(vexa_message_queue_get(control.queue, &message, VexaWaitForever) == VexaStatusOk);
        // The type indexes the handler table, whose order must match the enum values 0 to 4.
        vexa_check(message.type <= VexaHalSerialControlMessageTypeLogging);
        running = vexa_hal_serial_control_handlers[message.type](message.input, message.output);
        // Unlocking after the handler guarantees the output is written before the requester reads
        // it.
        if (message.api_lock != nullptr) vexa_api_lock_unlock(message.api_lock);
    }
    return 0;
}

// Posts a request and waits for the owner's answer.
void request(VexaHalSerialControlMessageType type, void* input, void* output) {
    const VexaHalSerialControlMessage message{type, vexa_api_lock_alloc(), input, output};
    vexa_check(vexa_message_queue_put(vexa_hal_serial_control->queue, &message, VexaWaitForever) ==
               VexaStatusOk);
    vexa_api_lock_wait_and_free(message.api_lock);
}

}  // namespace

extern "C" {

void vexa_hal_serial_control_init(void) {
    vexa_check(vexa_hal_serial_control == nullptr);
    auto* control = new VexaHalSerialControl{};
    // Each handle's id equals its index, which release relies on to check the pointer.
    for (uint8_t id = 0; id < VexaHalSerialIdMax; ++id) control->handles[id].id = id;
    control->queue = vexa_message_queue_alloc(kQueueLength, sizeof(VexaHalSerialControlMessage));
    control->thread = vexa_thread_alloc_service("SerialControlDriver", kStackSize, dispatcher, nullptr);
    vexa_thread_set_priority(control->thread, VexaThreadPriorityHighest);
    control->log_config_serial_id = VexaHalSerialIdMax;
    // The pointer is published before the thread starts, because the dispatcher dereferences it at
    // once.
    vexa_hal_serial_control = control;
    vexa_thread_start(control->thread);
}

VexaHalSerialHandle* vexa_hal_serial_control_acquire(VexaHalSerialId id) {
    vexa_check(vexa_hal_serial_control != nullptr);
    vexa_check(id < VexaHalSerialIdMax);
    VexaHalSerialHandle* handle = nullptr;
    request(VexaHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void vexa_hal_serial_control_release(VexaHalSerialHandle* handle) {
    vexa_check(vexa_hal_serial_control != nullptr);
    // The handle must be this owner's own array element, not a copy of one.
    vexa_check(handle != nullptr && handle->id < VexaHalSerialIdMax &&
               handle == &vexa_hal_serial_control->handles[handle->id]);
    request(VexaHalSerialControlMessageTypeRelease, handle, nullptr);
}

bool vexa_hal_serial_control_is_in_use(VexaHalSerialId id) {
    vexa_check(vexa_hal_serial_control != nullptr);
    vexa_check(id < VexaHalSerialIdMax);
    bool in_use = false;
    request(VexaHalSerialControlMessageTypeIsInUse, &id, &in_use);
    return in_use;
}

void vexa_hal_serial_control_set_logging_config(VexaHalSerialId id, uint32_t baud_rate) {
    // VexaHalSerialIdMax is accepted here and means off.
    vexa_check(id <= VexaHalSerialIdMax);
    vexa_check(baud_rate >= kMinLogBaud && baud_rate <= kMaxLogBaud);
    // Before init the call returns, and the configuration is not kept.
    if (vexa_hal_serial_control == nullptr) return;
    // Off has no port whose range could be asked.
    if (id != VexaHalSerialIdMax) {
        vexa_check(vexa_hal_serial_is_baud_rate_supported(&vexa_hal_serial_control->handles[id], baud_rate));
    }
    VexaHalSerialControlMessageInputLogging input{id, baud_rate};
    request(VexaHalSerialControlMessageTypeLogging, &input, nullptr);
}

void vexa_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    if (size == 0) return;
    // With VexaWaitForever the write spins in the logging thread until every byte is in the
    // transmit FIFO.
    vexa_hal_serial_tx(static_cast<VexaHalSerialHandle*>(context), data, size, VexaWaitForever);
}

}  // extern "C"
