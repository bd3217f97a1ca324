#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "intercom_i.h"
#include "intercom_watchdog.h"

#define TAG "IntercomChannel"

namespace {

constexpr size_t intercom_rx_stack_size = 2048;
// A frame whose first bytes have arrived must be whole within this, well inside the watchdog's 900 ms:
// a host that stops mid-frame (a stray byte, a reset) is a link error, not a receiver that hangs.
constexpr uint32_t intercom_rx_frame_rest_timeout_ms = 500;

void intercom_serial_rx_callback(VexaHalSerialHandle* handle, VexaHalSerialRxEvent event, void* context) {
    (void)handle;
    if (event & VexaHalSerialRxEventData) {
        vexa_thread_flags_set(static_cast<VexaThreadId>(context), IntercomRxThreadFlagFrameReceived);
    }
}

// Runs in whichever thread changes the status, with the status held: it only asks the receive thread
// to stop, and the thread parks itself where it is safe to.
void intercom_rx_status_callback(const void* value, void* context) {
    if (*static_cast<const IntercomStatus*>(value) != IntercomStatusOk) {
        vexa_thread_flags_set(vexa_thread_get_id(static_cast<VexaThread*>(context)),
                              IntercomRxThreadFlagStop);
    }
}

// The watchdog is disarmed first: the device keeps running without a link instead of ending 900 ms later.
[[noreturn]] void intercom_rx_park(IntercomWatchdog* watchdog) {
    intercom_watchdog_disarm(watchdog);
    for (;;) {
        vexa_thread_suspend(vexa_thread_get_current_id());
    }
}

}  // namespace

// False for an invalid frame: the link has failed, and the frame stays as it is for the service's dump.
bool intercom_rx_dispatch(Intercom* intercom) {
    const IntercomFrame* frame = &intercom->rx_frame;
    if (!intercom_frame_is_valid(frame)) {
        intercom_set_status(intercom, IntercomStatusErrorFraming);
        return false;
    }
    // Host input: an id outside the table must not index it.
    if (frame->channel_id >= IntercomChannelIdMax) {
        vexa_log_print_format(VexaLogLevelWarn, TAG, "Frame on channel %u dropped: no such channel",
                              static_cast<unsigned>(frame->channel_id));
        return true;
    }
    intercom_channel_call_callback(&intercom->channels[frame->channel_id], frame);
    return true;
}

namespace {

void intercom_rx_start(Intercom* intercom) {
    vexa_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                 sizeof intercom->rx_frame);
}

int32_t intercom_rx_srv(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    // The channels' callbacks run here and log; none may wait long for the log.
    vexa_log_bound_this_threads_wait();
    vexa_hal_serial_set_rx_callback(intercom->serial, intercom_serial_rx_callback,
                                    vexa_thread_get_current_id());
    IntercomWatchdog* watchdog = static_cast<IntercomWatchdog*>(vexa_record_open(INTERCOM_WATCHDOG_RECORD));
    bool frame_begun = false;  // bytes of the next frame were already waiting
    intercom_rx_start(intercom);
    for (;;) {
        const uint32_t flags = vexa_thread_flags_wait(
            IntercomRxThreadFlagFrameReceived | IntercomRxThreadFlagStop, VexaFlagWaitAny,
            frame_begun ? intercom_rx_frame_rest_timeout_ms : VexaWaitForever);
        if (flags == VexaFlagErrorTimeout) {
            vexa_log_print_format(VexaLogLevelError, TAG, "Incomplete frame received");
            intercom_set_status(intercom, IntercomStatusErrorFraming);
            intercom_rx_park(watchdog);
        }
        vexa_check(!(flags & VexaFlagError));
        if (flags & IntercomRxThreadFlagStop) {
            intercom_rx_park(watchdog);
        }
        intercom_watchdog_arm(watchdog);
        if (!intercom_rx_dispatch(intercom)) {
            intercom_rx_park(watchdog);
        }
        // The next frame is taken only once the last callback has returned; until then the flow control
        // holds the host back. Whether it has begun is read first, as the transfer empties the FIFO; the
        // watchdog follows the start, so the host waits for one step less. A failure published meanwhile
        // ends the next wait at once.
        frame_begun = vexa_hal_serial_rx_available(intercom->serial);
        intercom_rx_start(intercom);
        if (frame_begun) {
            intercom_watchdog_arm(watchdog);
        } else {
            intercom_watchdog_disarm(watchdog);
        }
    }
}

}  // namespace

void intercom_start_rx_thread(Intercom* intercom) {
    VexaThread* thread =
        vexa_thread_alloc_service("IntercomRxSrv", intercom_rx_stack_size, intercom_rx_srv, intercom);
    intercom->rx_thread = thread;
    vexa_state_subscribe(intercom->state, intercom_rx_status_callback, thread);
    vexa_thread_start(thread);
}
