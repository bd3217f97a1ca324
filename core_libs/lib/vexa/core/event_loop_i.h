#pragma once

// Private to the core library: not for use outside it.
// What the event loop shares with its timers: the loop object itself, the wake-up bits and the steps
// of a pass that the timers implement.

#include <stddef.h>
#include <stdint.h>

#include "core/common.h"
#include "core/critical.h"
#include "core/event_loop.h"
#include "core/list_i.h"

// Bits of the owner's notification slot that wake the loop.
typedef uint8_t VexaEventLoopFlag;
enum : VexaEventLoopFlag {
    VexaEventLoopFlagEvent = 1,
    VexaEventLoopFlagStop = 2,
    VexaEventLoopFlagTimer = 4,
    VexaEventLoopFlagPending = 8,
    VexaEventLoopFlagCustom = 16,
    VexaEventLoopFlagAll = 0x1F,
};

#define VEXA_EVENT_LOOP_WAIT_FOREVER 0xFFFFFFFFU

struct VexaEventLoopPendingQueueItem {
    VexaEventLoopPendingCallback callback;
    void* context;
    VexaEventLoopPendingQueueItem* next;
};

struct VexaEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;  // start of the current interval
    VexaEventLoopTickCallback callback;
    void* callback_context;
};

struct VexaEventLoopCustom {
    uint32_t events;  // gathered, not yet delivered; changed only in the critical section
    VexaEventLoopCustomCallback callback;
    void* context;
};

// object address -> subscription, sorted by address for a binary search.
struct VexaEventLoopTreeEntry {
    VexaEventLoopObject object;
    VexaEventLoopItem* item;
};
struct VexaEventLoopTree {
    VexaEventLoopTreeEntry* entries;
    size_t size;
    size_t capacity;
};

struct VexaEventLoop {
    VexaThreadId thread_id;
    volatile VexaEventLoopState state;
    VexaEventLoopItem* volatile current_item;  // whose callback is running, else NULL
    VexaEventLoopTree tree;
    VexaList waiting_list;  // ready subscriptions, in arrival order; touched only in the critical section
    VexaList timer_list;    // active timers, by remaining time; owner thread only
    VexaList timer_queue;   // timers with a pending request, FIFO; owner thread only
    VexaEventLoopPendingQueueItem* pending_head;  // owner thread only
    VexaEventLoopPendingQueueItem* pending_tail;
    VexaEventLoopTick tick;
    VexaEventLoopCustom custom;
};

// Crashes unless loop is set and the caller is its owner thread (an interrupt handler is no thread,
// whichever task it interrupted).
void vexa_event_loop_check_owner(VexaEventLoop* loop);

// Sets wake-up bits in the owner's slot; from an interrupt handler with a context switch on exit when
// the owner is more urgent.
void vexa_event_loop_notify(VexaEventLoop* loop, uint32_t flags);

// The timer steps of a pass (event_loop_timer.cpp).
uint32_t vexa_event_loop_get_timer_wait_time(VexaEventLoop* loop);
void vexa_event_loop_process_timer_queue(VexaEventLoop* loop);
bool vexa_event_loop_process_expired_timers(VexaEventLoop* loop);
