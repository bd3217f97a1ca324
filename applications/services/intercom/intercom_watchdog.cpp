#include "intercom_watchdog.h"

#include "core/check.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/record.h"
#include "intercom_i.h"

#define TAG "IntercomWatchdog"

namespace {

constexpr uint32_t intercom_watchdog_timeout_ms = 900;
// Lets the frame dump leave the log port before the crash.
constexpr uint32_t intercom_watchdog_crash_delay_ms = 100;
constexpr uint32_t intercom_watchdog_queue_depth = 4;

}  // namespace

typedef uint8_t IntercomWatchdogEvent;
enum {
    IntercomWatchdogEventArm = 0,
    IntercomWatchdogEventDisarm = 1,
    IntercomWatchdogEventMax = 2,
};

struct IntercomWatchdog {
    VexaEventLoop* event_loop;
    VexaMessageQueue* queue;  // IntercomWatchdogEvent; applied in order, so the last one queued wins
    VexaEventLoopTimer* timer;
};

namespace {

void intercom_watchdog_put(IntercomWatchdog* watchdog, IntercomWatchdogEvent event) {
    vexa_check(watchdog != nullptr);
    vexa_check(vexa_message_queue_put(watchdog->queue, &event, VexaWaitForever) == VexaStatusOk);
}

void intercom_watchdog_expired(void* context) {
    (void)context;
    vexa_log_print_format(VexaLogLevelError, TAG, "Stop condition reached");
    // The frame whose handling took too long.
    Intercom* intercom = static_cast<Intercom*>(vexa_record_open(INTERCOM_RECORD));
    intercom_dump_frame(&intercom->rx_frame);
    vexa_delay_ms(intercom_watchdog_crash_delay_ms);
    vexa_crash("Stop condition reached");
}

void intercom_watchdog_queue_callback(VexaEventLoopObject object, void* context) {
    IntercomWatchdog* watchdog = static_cast<IntercomWatchdog*>(context);
    vexa_check(object == static_cast<VexaEventLoopObject>(watchdog->queue));
    IntercomWatchdogEvent event;
    while (vexa_message_queue_get(watchdog->queue, &event, 0) == VexaStatusOk) {
        switch (event) {
            case IntercomWatchdogEventArm:
                vexa_event_loop_timer_start(watchdog->timer, intercom_watchdog_timeout_ms);
                break;
            case IntercomWatchdogEventDisarm:
                vexa_event_loop_timer_stop(watchdog->timer);
                break;
            default:
                vexa_crash("Invalid IntercomWatchdogEvent value");
        }
    }
}

}  // namespace

int32_t intercom_watchdog_srv(void* arg) {
    (void)arg;
    IntercomWatchdog* watchdog = new IntercomWatchdog{};
    watchdog->event_loop = vexa_event_loop_alloc();
    watchdog->queue = vexa_message_queue_alloc(intercom_watchdog_queue_depth, sizeof(IntercomWatchdogEvent));
    watchdog->timer = vexa_event_loop_timer_alloc(watchdog->event_loop, intercom_watchdog_expired,
                                                  VexaEventLoopTimerTypeOnce, nullptr);
    vexa_event_loop_subscribe_message_queue(watchdog->event_loop, watchdog->queue, VexaEventLoopEventIn,
                                            intercom_watchdog_queue_callback, watchdog);
    vexa_record_create(INTERCOM_WATCHDOG_RECORD, watchdog);
    vexa_event_loop_run(watchdog->event_loop);
    vexa_crash(nullptr);
}

void intercom_watchdog_arm(IntercomWatchdog* watchdog) {
    intercom_watchdog_put(watchdog, IntercomWatchdogEventArm);
}

void intercom_watchdog_disarm(IntercomWatchdog* watchdog) {
    intercom_watchdog_put(watchdog, IntercomWatchdogEventDisarm);
}
