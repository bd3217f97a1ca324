#pragma once

// The per-thread reactor. One thread owns one loop and sleeps in it until a subscribed queue, stream
// buffer or semaphore becomes ready, a timer expires, a pending callback or timer request was queued,
// custom event bits were set, or the loop was asked to stop. Callbacks always run in the owner thread.
//
// Only the owner thread may subscribe, unsubscribe, pend callbacks, run or free the loop (any other
// caller crashes); custom events and stop may come from any thread or interrupt handler.

#include <stdbool.h>
#include <stdint.h>

#include "core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaMessageQueue VexaMessageQueue;
typedef struct VexaStreamBuffer VexaStreamBuffer;
typedef struct VexaSemaphore VexaSemaphore;

typedef struct VexaEventLoop VexaEventLoop;

typedef enum {
    VexaEventLoopStateStopped = 0,
    VexaEventLoopStateRunning = 1,
} VexaEventLoopState;

typedef enum {
    VexaEventLoopProcessStatusComplete = 0,
    VexaEventLoopProcessStatusIncomplete = 1,
    VexaEventLoopProcessStatusFreeLater = 2,
} VexaEventLoopProcessStatus;

// Called with the subscribed object; a level subscription is called again while the object stays ready.
typedef void (*VexaEventLoopEventCallback)(VexaEventLoopObject object, void* context);
typedef void (*VexaEventLoopPendingCallback)(void* context);
// Gets every bit gathered since the last call (possibly 0).
typedef void (*VexaEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*VexaEventLoopTickCallback)(void* context);

// A new, stopped loop owned by the calling VexaThread (other tasks crash). Clears the thread's
// event-loop notification slot and, when the thread has no signal callback, installs one that stops
// the loop on VexaSignalExit.
VexaEventLoop* vexa_event_loop_alloc(void);

// Owner only, while stopped, with no timer active and nothing waiting; every object must have been
// unsubscribed. Pending callbacks are dropped without running.
void vexa_event_loop_free(VexaEventLoop* loop);

// Serves subscriptions, timers, pending callbacks and custom events until stopped. Owner only; may be
// entered again after it returned.
void vexa_event_loop_run(VexaEventLoop* loop);

// Makes run return at its next wake-up; whatever else was signalled with it is dropped. Any thread or
// interrupt handler.
void vexa_event_loop_stop(VexaEventLoop* loop);

// Owner only. Bits gathered before the callback was set are delivered once it is.
void vexa_event_loop_set_custom_event_callback(VexaEventLoop* loop, VexaEventLoopCustomCallback callback,
                                               void* context);

// ORs events into the loop's gathered bits and wakes it (also for 0). Any thread or interrupt handler.
void vexa_event_loop_set_custom_event(VexaEventLoop* loop, uint32_t events);

// Runs callback(context) once, in the loop's next pass. Owner only.
void vexa_event_loop_pend_callback(VexaEventLoop* loop, VexaEventLoopPendingCallback callback, void* context);

// Subscribe object for event: VexaEventLoopEventIn or Out, optionally with FlagEdge (called once per
// change instead of while ready) and FlagOnce (unsubscribed before its one call). One subscription per
// object in a loop, and one per direction of an object in the whole system; owner only.
void vexa_event_loop_subscribe_message_queue(VexaEventLoop* loop, VexaMessageQueue* queue,
                                             VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                             void* context);
void vexa_event_loop_subscribe_stream_buffer(VexaEventLoop* loop, VexaStreamBuffer* stream,
                                             VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                             void* context);
void vexa_event_loop_subscribe_semaphore(VexaEventLoop* loop, VexaSemaphore* semaphore,
                                         VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                         void* context);

// Removes the object's subscription; from its own callback the item is freed once the callback returns.
// The object must be subscribed in this loop. Owner only.
void vexa_event_loop_unsubscribe(VexaEventLoop* loop, VexaEventLoopObject object);

// Owner only.
bool vexa_event_loop_is_subscribed(VexaEventLoop* loop, VexaEventLoopObject object);

// A periodic tick: callback every interval ticks (at least 1) in passes where no timer fired; missed ticks
// are caught up one per pass. Owner only.
void vexa_event_loop_tick_set(VexaEventLoop* loop, uint32_t interval, VexaEventLoopTickCallback callback,
                              void* context);

#ifdef __cplusplus
}
#endif
