#pragma once

// A bidirectional byte channel between two threads, made of two stream buffers, with two ends (sides).
// Each side sends, receives, can become a thread's standard input and output, and can be attached to
// an event loop that calls back when bytes arrive, when room frees up or when the other side is gone.
// Freeing the first side breaks the pipe; freeing the second releases everything.

#include <stddef.h>

#include "core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct PipeSide PipeSide;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* side, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* side, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* side, void* context);

// The buffer a side receives from.
typedef struct {
    size_t capacity;
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

// Both directions alike.
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);

// The same answer on both sides: Broken once either side was freed.
PipeState pipe_state(PipeSide* side);

// Frees one side, which must be detached. Either side may go first, from any thread.
void pipe_free(PipeSide* side);

// Blocks until all length bytes are sent or received; fewer only when the pipe is broken (a receiver
// still gets every byte sent before). Any thread, not an interrupt handler.
size_t pipe_send(PipeSide* side, const void* data, size_t length);
size_t pipe_receive(PipeSide* side, void* data, size_t length);

size_t pipe_bytes_available(PipeSide* side);
size_t pipe_spaces_available(PipeSide* side);
// Bytes this side sent that the other side has not read yet.
size_t pipe_bytes_unread(PipeSide* side);

// The calling thread's standard output goes to this side and its standard input comes from it.
void pipe_install_as_stdio(PipeSide* side);

// The callbacks' subscriptions live in loop, so the setters and detach run in its owner thread.
void pipe_attach_to_event_loop(PipeSide* side, VexaEventLoop* loop);
void pipe_detach_from_event_loop(PipeSide* side);

void pipe_set_callback_context(PipeSide* side, void* context);

// Replace the side's callback (NULL removes it). event holds only flags (VexaEventLoopEventFlagEdge for
// one call per change instead of one per pass while the condition holds). The side must be attached.
void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback,
                                    VexaEventLoopEvent event);
void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback,
                                   VexaEventLoopEvent event);
void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, VexaEventLoopEvent event);

#ifdef __cplusplus
}
#endif
