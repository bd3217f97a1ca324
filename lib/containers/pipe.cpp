#include "pipe.h"

#include <stdint.h>
#include <stdlib.h>

#include <atomic>

#include "core/check.h"
#include "core/critical.h"
#include "core/semaphore.h"
#include "core/stream_buffer.h"
#include "core/thread.h"

// How long one blocking step of send or receive waits before it looks at the pipe's state again.
#define PIPE_STATE_CHECK_PERIOD 100U

// Common to both sides; released with the second.
struct PipeShared {
    VexaSemaphore* instance_count;       // Alice's: 1 while the pipe is whole, taken by the first free
    VexaSemaphore* bobs_instance_count;  // Bob's twin, so that each side can watch its own for breakage
    std::atomic<bool> force_broken;
    int sides_alive;  // changed only inside the critical section of a free
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    VexaStreamBuffer* sending;  // the other side's receiving buffer
    VexaStreamBuffer* receiving;
    VexaEventLoop* event_loop;  // NULL while detached
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    VexaWait state_check_period;
};

namespace {

PipeSide* pipe_side_alloc(PipeRole role, PipeShared* shared, VexaStreamBuffer* sending,
                          VexaStreamBuffer* receiving) {
    PipeSide* side = static_cast<PipeSide*>(calloc(1, sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = PIPE_STATE_CHECK_PERIOD;
    return side;
}

bool pipe_is_broken(PipeSide* side) {
    return pipe_state(side) == PipeStateBroken;
}

VexaSemaphore* pipe_own_instance(PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count : side->shared->bobs_instance_count;
}

// The three callbacks share one type.
using PipeSideCallback = void (*)(PipeSide* side, void* context);

// Called by the side's subscription; the stored callback may have been cleared meanwhile.
template <PipeSideCallback PipeSide::*Slot>
void pipe_on_event(VexaEventLoopObject object, void* context) {
    (void)object;
    PipeSide* side = static_cast<PipeSide*>(context);
    if (side->*Slot) {
        (side->*Slot)(side, side->callback_context);
    }
}

// Removes the subscription of object from the side's loop, if there is one.
void pipe_unsubscribe(PipeSide* side, VexaEventLoopObject object) {
    if (vexa_event_loop_is_subscribed(side->event_loop, object)) {
        vexa_event_loop_unsubscribe(side->event_loop, object);
    }
}

// What the three setters share: check, drop the old subscription, store, and subscribe the watched
// object anew for direction when the callback is set.
template <PipeSideCallback PipeSide::*Slot, typename Object>
void pipe_set_callback(PipeSide* side, PipeSideCallback callback, VexaEventLoopEvent event, Object* object,
                       VexaEventLoopEvent direction,
                       void (*subscribe)(VexaEventLoop*, Object*, VexaEventLoopEvent,
                                         VexaEventLoopEventCallback, void*)) {
    vexa_check(side->event_loop);
    vexa_check((event & VexaEventLoopEventMask) == 0);
    pipe_unsubscribe(side, object);
    side->*Slot = callback;
    if (callback) {
        subscribe(side->event_loop, object, event | direction, pipe_on_event<Slot>, side);
    }
}

void pipe_stdout_write(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

// The pipe's reads block until the bytes come or the pipe breaks; the stdio timeout does not apply.
size_t pipe_stdin_read(char* buffer, size_t size, VexaWait timeout, void* context) {
    (void)timeout;
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

}  // namespace

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    VexaStreamBuffer* to_bob = vexa_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    VexaStreamBuffer* to_alice = vexa_stream_buffer_alloc(alice.capacity, alice.trigger_level);

    PipeShared* shared = static_cast<PipeShared*>(calloc(1, sizeof(PipeShared)));
    shared->instance_count = vexa_semaphore_alloc(1, 1);
    shared->bobs_instance_count = vexa_semaphore_alloc(1, 1);
    shared->force_broken = false;
    shared->sides_alive = 2;

    PipeSideBundle bundle;
    bundle.alices_side = pipe_side_alloc(PipeRoleAlice, shared, to_bob, to_alice);
    bundle.bobs_side = pipe_side_alloc(PipeRoleBob, shared, to_alice, to_bob);
    return bundle;
}

PipeState pipe_state(PipeSide* side) {
    vexa_check(side);
    PipeShared* shared = side->shared;
    if (shared->force_broken || vexa_semaphore_get_count(shared->instance_count) != 1) {
        return PipeStateBroken;
    }
    return PipeStateOpen;
}

void pipe_free(PipeSide* side) {
    vexa_check(side);
    vexa_check(side->event_loop == nullptr);
    PipeShared* shared = side->shared;

    // The decision which free is the last is one critical section, and the first free touches nothing
    // shared after it. A lock could not give that: the survivor, woken by the broken notification, may
    // free its side, and the lock with it, while the first is still inside the lock's release.
    // The first free takes both counts from 1 to 0, which wakes the survivor's broken subscription once
    // the section ends; at the second they are empty already and the takes fail harmlessly.
    bool last;
    {
        VexaCriticalGuard guard;
        vexa_semaphore_acquire(shared->instance_count, 0);
        vexa_semaphore_acquire(shared->bobs_instance_count, 0);
        last = --shared->sides_alive == 0;
    }

    if (last) {
        vexa_stream_buffer_free(side->sending);
        vexa_stream_buffer_free(side->receiving);
        vexa_semaphore_free(shared->instance_count);
        vexa_semaphore_free(shared->bobs_instance_count);
        free(shared);
    }
    free(side);
}

size_t pipe_send(PipeSide* side, const void* data, size_t length) {
    vexa_check(side);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    // Nobody will read what a broken pipe takes, so nothing is counted as sent once it is broken.
    while (sent < length && !pipe_is_broken(side)) {
        sent += vexa_stream_buffer_send(side->sending, bytes + sent, length - sent, side->state_check_period);
    }
    return sent;
}

size_t pipe_receive(PipeSide* side, void* data, size_t length) {
    vexa_check(side);
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while (received < length) {
        size_t step = vexa_stream_buffer_receive(side->receiving, bytes + received, length - received,
                                                 side->state_check_period);
        received += step;
        // Short only once the buffer is empty: bytes sent just before the peer went away are still read.
        if (step == 0 && pipe_is_broken(side) && vexa_stream_buffer_bytes_available(side->receiving) == 0) {
            break;
        }
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* side) {
    vexa_check(side);
    return vexa_stream_buffer_bytes_available(side->receiving);
}

size_t pipe_spaces_available(PipeSide* side) {
    vexa_check(side);
    return vexa_stream_buffer_spaces_available(side->sending);
}

size_t pipe_bytes_unread(PipeSide* side) {
    vexa_check(side);
    return vexa_stream_buffer_bytes_available(side->sending);
}

void pipe_install_as_stdio(PipeSide* side) {
    vexa_check(side);
    vexa_thread_set_stdout_callback(pipe_stdout_write, side);
    vexa_thread_set_stdin_callback(pipe_stdin_read, side);
}

void pipe_attach_to_event_loop(PipeSide* side, VexaEventLoop* loop) {
    vexa_check(side);
    vexa_check(loop);
    vexa_check(side->event_loop == nullptr);
    side->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* side) {
    vexa_check(side);
    vexa_check(side->event_loop);
    pipe_unsubscribe(side, side->receiving);
    pipe_unsubscribe(side, side->sending);
    pipe_unsubscribe(side, pipe_own_instance(side));
    side->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* side, void* context) {
    vexa_check(side);
    side->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback,
                                    VexaEventLoopEvent event) {
    vexa_check(side);
    pipe_set_callback<&PipeSide::on_data_arrived>(side, callback, event, side->receiving,
                                                  VexaEventLoopEventIn,
                                                  vexa_event_loop_subscribe_stream_buffer);
}

void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback,
                                   VexaEventLoopEvent event) {
    vexa_check(side);
    pipe_set_callback<&PipeSide::on_space_freed>(side, callback, event, side->sending, VexaEventLoopEventOut,
                                                 vexa_event_loop_subscribe_stream_buffer);
}

void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, VexaEventLoopEvent event) {
    vexa_check(side);
    pipe_set_callback<&PipeSide::on_pipe_broken>(side, callback, event, pipe_own_instance(side),
                                                 VexaEventLoopEventOut, vexa_event_loop_subscribe_semaphore);
}
