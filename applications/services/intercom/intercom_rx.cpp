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

bool intercom_rx_stop_requested(void) {
    const uint32_t flags =
        vexa_thread_flags_wait(IntercomRxThreadFlagStop, VexaFlagWaitAny | VexaFlagNoClear, 0);
    return !(flags & VexaFlagError) && (flags & IntercomRxThreadFlagStop);
}

// The watchdog is disarmed first: the device keeps running without a link instead of ending 900 ms later.
[[noreturn]] void intercom_rx_park(IntercomWatchdog* watchdog) {
    intercom_watchdog_disarm(watchdog);
    for (;;) {
        vexa_thread_suspend(vexa_thread_get_current_id());
    }
}

void intercom_rx_dispatch(Intercom* intercom) {
    const IntercomFrame* frame = &intercom->rx_frame;
    if (!intercom_frame_is_valid(frame)) {
        intercom_set_status(intercom, IntercomStatusErrorFraming);
        return;
    }
    // Host input: an id outside the table must not index it.
    if (frame->channel_id >= IntercomChannelIdMax) {
        vexa_log_print_format(VexaLogLevelWarn, TAG, "Frame on channel %u dropped: no such channel",
                              static_cast<unsigned>(frame->channel_id));
        return;
    }
    intercom_channel_call_callback(&intercom->channels[frame->channel_id], frame);
}

int32_t intercom_rx_srv(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    vexa_hal_serial_set_rx_callback(intercom->serial, intercom_serial_rx_callback,
                                    vexa_thread_get_current_id());
    IntercomWatchdog* watchdog = static_cast<IntercomWatchdog*>(vexa_record_open(INTERCOM_WATCHDOG_RECORD));
    bool frame_begun = false;  // bytes of the next frame were already waiting
    for (;;) {
        // The next frame is taken only once the last callback has returned; until then the flow control
        // holds the host back.
        vexa_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                     sizeof intercom->rx_frame);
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
        intercom_rx_dispatch(intercom);
        if (intercom_rx_stop_requested()) {
            intercom_rx_park(watchdog);
        }
        frame_begun = vexa_hal_serial_rx_available(intercom->serial);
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
