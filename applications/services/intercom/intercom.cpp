#include "intercom.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "intercom_i.h"
#include "intercom_sync.h"
#include "vexa_hal_serial_control.h"

#define TAG "IntercomSrv"

namespace {

constexpr uint32_t intercom_baud_rate = 11250000;

// Milliseconds left of a wait that began at start; endless stays endless.
uint32_t intercom_time_left(uint32_t start, uint32_t timeout) {
    if (timeout == VexaWaitForever) {
        return VexaWaitForever;
    }
    const uint32_t elapsed = vexa_get_tick() - start;
    return elapsed >= timeout ? 0 : timeout - elapsed;
}

void intercom_tx_timer_callback(void* context) {
    intercom_set_status(static_cast<Intercom*>(context), IntercomStatusErrorTimeout);
}

// Interrupt context. The frame is free again at once, so a sender waiting for it runs next; the service
// thread only follows with the timer. After a terminal status the count is passed on by the senders
// instead (intercom_release_senders).
void intercom_serial_tx_callback(VexaHalSerialHandle* handle, VexaHalSerialTxEvent event, void* context) {
    (void)handle;
    if (event & VexaHalSerialTxEventComplete) {
        Intercom* intercom = static_cast<Intercom*>(context);
        intercom->tx_in_flight = false;
        if (!intercom->tx_halted) {
            vexa_check(vexa_semaphore_release(intercom->tx_semaphore) == VexaStatusOk);
        }
        vexa_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventFrameSent);
    }
}

// Keeps the transfer timer on the frame in flight: each frame gets its 1000 ms from when the service
// hears of it, and a frame that started and ended before that is never timed.
void intercom_tx_watch(Intercom* intercom) {
    bool in_flight;
    uint32_t started;
    {
        VexaCriticalGuard guard;
        in_flight = intercom->tx_in_flight;
        started = intercom->tx_started;
    }
    if (!in_flight) {
        vexa_event_loop_timer_stop(intercom->tx_timer);
    } else if (started != intercom->tx_timed) {
        intercom->tx_timed = started;
        vexa_event_loop_timer_start(intercom->tx_timer, INTERCOM_TX_TIMEOUT_MS);
    }
}

void intercom_status_callback(const void* value, void* context) {
    (void)value;
    vexa_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop,
                                     IntercomCustomEventStatusChanged);
}

// Nothing reaches the wire any more: every sender still waiting, for the peer or for the transmit frame
// (held for good by a transfer that never completed, or never freed by a failed handshake), is let go.
// Each one that takes the frame passes it on (intercom_tx_internal).
void intercom_release_senders(Intercom* intercom) {
    for (IntercomChannel& channel : intercom->channels) {
        intercom_channel_set_link_down(&channel);
    }
    vexa_semaphore_release(intercom->tx_semaphore);
}

[[noreturn]] void intercom_unrecoverable(Intercom* intercom) {
    intercom_release_senders(intercom);
    vexa_log_print_format(VexaLogLevelError, TAG, "Unrecoverable error encountered. Suspending service...");
    for (;;) {
        vexa_thread_suspend(vexa_thread_get_current_id());
    }
}

void intercom_handle_status(Intercom* intercom) {
    switch (intercom_get_status(intercom)) {
        case IntercomStatusUnknown:
            // Only the first pass of the loop sees Unknown: the handshake runs once.
            if (intercom_sync_serial(intercom->serial)) {
                vexa_check(vexa_semaphore_release(intercom->tx_semaphore) == VexaStatusOk);
                intercom_set_status(intercom, IntercomStatusOk);
            } else {
                intercom_set_status(intercom, IntercomStatusErrorSync);
            }
            break;
        case IntercomStatusOk:
            if (intercom->rx_thread == nullptr) {
                intercom_start_rx_thread(intercom);
            }
            break;
        case IntercomStatusErrorSync:
            vexa_log_print_format(VexaLogLevelError, TAG, "Failed to sync with the other side");
            intercom_unrecoverable(intercom);
        case IntercomStatusErrorFraming:
            vexa_log_print_format(VexaLogLevelError, TAG, "Corrupt frame received");
            intercom_dump_frame(&intercom->rx_frame);
            intercom_unrecoverable(intercom);
        case IntercomStatusErrorTimeout:
            vexa_log_print_format(VexaLogLevelError, TAG, "Other side is not responding");
            intercom_unrecoverable(intercom);
        default:
            vexa_crash("Invalid IntercomStatus value");
    }
}

void intercom_custom_event_callback(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if (events & IntercomCustomEventStatusChanged) {
        intercom_handle_status(intercom);
    }
    if (events & (IntercomCustomEventFrameSent | IntercomCustomEventDataAvailable)) {
        intercom_tx_watch(intercom);
    }
}

Intercom* intercom_alloc(void) {
    Intercom* intercom = new Intercom{};
    intercom->event_loop = vexa_event_loop_alloc();
    intercom->tx_semaphore = vexa_semaphore_alloc(1, 0);
    intercom->tx_timer = vexa_event_loop_timer_alloc(intercom->event_loop, intercom_tx_timer_callback,
                                                     VexaEventLoopTimerTypeOnce, intercom);

    intercom->serial = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart0);
    vexa_check(intercom->serial != nullptr);
    intercom->state = vexa_state_alloc(sizeof(IntercomStatus));
    vexa_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback, intercom);

    vexa_hal_serial_init(intercom->serial, intercom_baud_rate);
    vexa_hal_serial_set_hw_flow_control(intercom->serial, VexaHalSerialHwFlowControlRtsCts);
    vexa_hal_serial_set_tx_callback(intercom->serial, intercom_serial_tx_callback, intercom);

    for (IntercomChannel& channel : intercom->channels) {
        intercom_channel_init(&channel, intercom);
    }
    intercom_channel_set_callback(&intercom->channels[IntercomChannelIdMeta], intercom_meta_rx_callback,
                                  intercom);

    // A subscriber is called once at once, so the loop's first pass sees Unknown and runs the handshake.
    intercom_set_status(intercom, IntercomStatusUnknown);
    vexa_state_subscribe(intercom->state, intercom_status_callback, intercom);

    vexa_record_create(INTERCOM_RECORD, intercom);
    return intercom;
}

}  // namespace

int32_t intercom_srv(void* arg) {
    (void)arg;
    Intercom* intercom = intercom_alloc();
    vexa_event_loop_run(intercom->event_loop);
    vexa_crash(nullptr);
}

void intercom_set_status(Intercom* intercom, IntercomStatus status) {
    IntercomStatus* value = static_cast<IntercomStatus*>(vexa_state_acquire(intercom->state));
    // An error is terminal: a second failure (a late transfer timeout after a corrupt frame) must not
    // replace the first.
    if (!intercom_status_is_terminal(*value)) {
        *value = status;
        if (intercom_status_is_terminal(status)) {
            // Before anyone hears of it: no further frame is started.
            VexaCriticalGuard guard;
            intercom->tx_halted = true;
        }
    }
    vexa_state_release(intercom->state);
}

size_t intercom_tx_internal(Intercom* intercom, IntercomChannelId channel_id, const void* data,
                            size_t data_size, uint32_t timeout_ticks) {
    if (vexa_semaphore_acquire(intercom->tx_semaphore, timeout_ticks) != VexaStatusOk) {
        return 0;
    }
    // Once the link has failed the count may come while the last frame is still on the wire, which
    // must not be written. The flag only ever turns true; a failure during the build is caught below,
    // where the look is taken together with the start.
    bool halted = __atomic_load_n(&intercom->tx_halted, __ATOMIC_RELAXED);
    const size_t count = halted ? 0 : intercom_build_frame(&intercom->tx_frame, channel_id, data, data_size);
    if (!halted) {
        VexaCriticalGuard guard;
        halted = intercom->tx_halted;
        if (!halted) {
            intercom->tx_in_flight = true;
            intercom->tx_started++;
            vexa_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
                                   sizeof intercom->tx_frame);
        }
    }
    if (halted) {
        // Nothing reaches the wire any more: this sender is told so at once, and the frame goes on to
        // the next one waiting.
        vexa_semaphore_release(intercom->tx_semaphore);
        return 0;
    }
    vexa_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
    return count;
}

IntercomChannel* intercom_channel_open(Intercom* instance, IntercomChannelId channel_id,
                                       IntercomRxCallback callback, void* context) {
    vexa_check(instance != nullptr);
    vexa_check(channel_id < IntercomChannelIdMeta);
    IntercomChannel* channel = &instance->channels[channel_id];
    intercom_channel_set_callback(channel, callback, context);
    intercom_channel_send_ready(channel);
    return channel;
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout) {
    vexa_check(channel != nullptr);
    vexa_check(data != nullptr);
    vexa_check(data_size != 0);
    const uint32_t start = vexa_get_tick();
    if (!intercom_channel_await_peer_ready(channel, timeout)) {
        return 0;
    }
    Intercom* intercom = channel->intercom;
    const IntercomChannelId channel_id = static_cast<IntercomChannelId>(channel - intercom->channels);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < data_size) {
        const size_t count = intercom_tx_internal(intercom, channel_id, bytes + sent, data_size - sent,
                                                  intercom_time_left(start, timeout));
        if (count == 0) {
            break;
        }
        sent += count;
    }
    return sent;
}

IntercomStatus intercom_get_status(const Intercom* instance) {
    IntercomStatus status;
    vexa_state_get(instance->state, &status);
    return status;
}

VexaState* intercom_get_state(const Intercom* instance) {
    vexa_check(instance != nullptr);
    return instance->state;
}
