#pragma once

// One-shot and periodic timers of an event loop, run in the loop's owner thread. Every change (start,
// stop, free) is queued and applied by the loop at its next pass, so the calls are cheap and may be made
// from any callback of the same loop, the timer's own included. Intervals are in ticks (milliseconds).

#include <stdbool.h>
#include <stdint.h>

#include "core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaEventLoopTimer VexaEventLoopTimer;

typedef void (*VexaEventLoopTimerCallback)(void* context);

typedef enum {
    VexaEventLoopTimerTypeOnce = 0,
    VexaEventLoopTimerTypePeriodic = 1,
} VexaEventLoopTimerType;

// A new, inactive timer of loop. Owner thread only.
VexaEventLoopTimer* vexa_event_loop_timer_alloc(VexaEventLoop* loop, VexaEventLoopTimerCallback callback,
                                                VexaEventLoopTimerType type, void* context);

// (Re)starts the timer with interval, counted from the pass that applies the request. A periodic timer
// keeps the phase of its start and skips periods it missed; its interval must be at least 1 tick. Owner
// thread only.
void vexa_event_loop_timer_start(VexaEventLoopTimer* timer, uint32_t interval);

// Owner thread only.
void vexa_event_loop_timer_stop(VexaEventLoopTimer* timer);

// Ends the timer once the loop applies it; the timer must not be used afterwards. Owner thread only.
void vexa_event_loop_timer_free(VexaEventLoopTimer* timer);

// Whether the timer runs, as of the last request the loop applied. Any thread.
bool vexa_event_loop_timer_is_running(VexaEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
