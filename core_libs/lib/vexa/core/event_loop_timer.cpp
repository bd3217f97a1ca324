#include "core/event_loop_timer.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/event_loop_i.h"
#include "task.h"

typedef uint8_t VexaEventLoopTimerRequest;
enum : VexaEventLoopTimerRequest {
    VexaEventLoopTimerRequestNone = 0,
    VexaEventLoopTimerRequestStart = 1,
    VexaEventLoopTimerRequestStop = 2,
    VexaEventLoopTimerRequestFree = 3,
};

struct VexaEventLoopTimer {
    VexaEventLoop* owner;
    VexaEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;          // the running period, taken from next_interval when a start is applied
    uint32_t start_time;        // tick at which the current period began
    uint32_t next_interval;     // given to the last start call
    VexaListNode timer_node;    // in the loop's timer_list while active
    VexaListNode request_node;  // in the loop's timer_queue while a request is pending
    VexaEventLoopTimerRequest request;
    volatile bool active;
    bool periodic;
};

namespace {

VexaEventLoopTimer* timer_of_list_node(VexaListNode* node) {
    return vexa_list_entry(node, VexaEventLoopTimer, timer_node);
}

VexaEventLoopTimer* timer_of_request_node(VexaListNode* node) {
    return vexa_list_entry(node, VexaEventLoopTimer, request_node);
}

void timer_check(VexaEventLoopTimer* timer) {
    vexa_check(timer);
    vexa_event_loop_check_owner(timer->owner);
}

// Unsigned arithmetic, so the deadline survives the wrap of the tick counter.
uint32_t timer_remaining(const VexaEventLoopTimer* timer, uint32_t now) {
    uint32_t elapsed = now - timer->start_time;
    return elapsed >= timer->interval ? 0 : timer->interval - elapsed;
}

// After the last timer that expires no later, scanning from the tail because new deadlines tend to be
// the latest; equal deadlines fire in insertion order.
void timer_insert(VexaEventLoop* loop, VexaEventLoopTimer* timer) {
    uint32_t now = xTaskGetTickCount();
    uint32_t remaining = timer_remaining(timer, now);

    VexaCriticalGuard guard;
    VexaListNode* position = vexa_list_back(&loop->timer_list);
    while (position && timer_remaining(timer_of_list_node(position), now) > remaining) {
        position = vexa_list_prev(&loop->timer_list, position);
    }
    vexa_list_insert_after(position ? position : &loop->timer_list.head, &timer->timer_node);
}

void timer_queue_request(VexaEventLoopTimer* timer, VexaEventLoopTimerRequest request) {
    VexaEventLoop* loop = timer->owner;
    if (timer->request != VexaEventLoopTimerRequestNone) {
        vexa_check(timer->request != VexaEventLoopTimerRequestFree);
        vexa_list_unlink(&timer->request_node);
    }
    timer->request = request;
    vexa_list_push_back(&loop->timer_queue, &timer->request_node);
    vexa_event_loop_notify(loop, VexaEventLoopFlagTimer);
}

}  // namespace

VexaEventLoopTimer* vexa_event_loop_timer_alloc(VexaEventLoop* loop, VexaEventLoopTimerCallback callback,
                                                VexaEventLoopTimerType type, void* context) {
    vexa_event_loop_check_owner(loop);
    vexa_check(callback);
    vexa_check(type <= VexaEventLoopTimerTypePeriodic);

    VexaEventLoopTimer* timer = static_cast<VexaEventLoopTimer*>(calloc(1, sizeof(VexaEventLoopTimer)));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == VexaEventLoopTimerTypePeriodic;
    return timer;
}

void vexa_event_loop_timer_start(VexaEventLoopTimer* timer, uint32_t interval) {
    timer_check(timer);
    // A period of 0 would never let the loop sleep, and divides by zero when it catches up.
    vexa_check(!timer->periodic || interval > 0);
    timer->next_interval = interval;
    timer_queue_request(timer, VexaEventLoopTimerRequestStart);
}

void vexa_event_loop_timer_stop(VexaEventLoopTimer* timer) {
    timer_check(timer);
    timer_queue_request(timer, VexaEventLoopTimerRequestStop);
}

void vexa_event_loop_timer_free(VexaEventLoopTimer* timer) {
    timer_check(timer);
    timer_queue_request(timer, VexaEventLoopTimerRequestFree);
}

bool vexa_event_loop_timer_is_running(VexaEventLoopTimer* timer) {
    vexa_check(timer);
    return timer->active;
}

uint32_t vexa_event_loop_get_timer_wait_time(VexaEventLoop* loop) {
    VexaEventLoopTimer* head = timer_of_list_node(vexa_list_front(&loop->timer_list));
    return head ? timer_remaining(head, xTaskGetTickCount()) : VEXA_EVENT_LOOP_WAIT_FOREVER;
}

void vexa_event_loop_process_timer_queue(VexaEventLoop* loop) {
    while (VexaEventLoopTimer* timer = timer_of_request_node(vexa_list_front(&loop->timer_queue))) {
        vexa_list_unlink(&timer->request_node);
        if (timer->active) {
            VexaCriticalGuard guard;
            vexa_list_unlink(&timer->timer_node);
        }
        switch (timer->request) {
            case VexaEventLoopTimerRequestStart:
                timer->active = true;
                timer->interval = timer->next_interval;
                timer->start_time = xTaskGetTickCount();
                timer->request = VexaEventLoopTimerRequestNone;
                timer_insert(loop, timer);
                break;
            case VexaEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = VexaEventLoopTimerRequestNone;
                break;
            case VexaEventLoopTimerRequestFree:
                free(timer);
                break;
            default:
                vexa_crash(VEXA_CRASH_MESSAGE_FATAL);
        }
    }
}

bool vexa_event_loop_process_expired_timers(VexaEventLoop* loop) {
    VexaEventLoopTimer* timer = timer_of_list_node(vexa_list_front(&loop->timer_list));
    if (timer == nullptr) {
        return false;
    }
    uint32_t now = xTaskGetTickCount();
    uint32_t elapsed = now - timer->start_time;
    if (elapsed < timer->interval) {
        return false;
    }
    // A pending stop or free wins: it is applied in the next pass and the timer does not fire.
    if (timer->request == VexaEventLoopTimerRequestStop || timer->request == VexaEventLoopTimerRequestFree) {
        return false;
    }

    {
        VexaCriticalGuard guard;
        vexa_list_unlink(&timer->timer_node);
    }
    if (timer->periodic) {
        // Whole periods only: the timer keeps the phase of its start and skips what it missed.
        timer->start_time += (elapsed / timer->interval) * timer->interval;
        timer_insert(loop, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}
