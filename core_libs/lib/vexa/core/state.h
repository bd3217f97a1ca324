#pragma once

// An observable value of fixed size. Writers change it in place between acquire and release; release
// tells every subscriber, oldest first, and a new subscriber is told the current value at once. The
// callbacks run in the writer's (or subscriber's) thread with the state locked, so they must not use
// the same state. A lock not obtained within 5000 ms crashes. Threads only.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaState VexaState;
typedef struct VexaStateSub VexaStateSub;

typedef void (*VexaStateCallback)(const void* value, void* context);

// A value of item_size (non-zero) zero bytes.
VexaState* vexa_state_alloc(size_t item_size);

// Locks the state and returns its value for changing in place; release must follow, in the same thread.
void* vexa_state_acquire(VexaState* state);
void vexa_state_release(VexaState* state);

// Appends the subscriber and calls it once with the current value. Returns the handle for unsubscribe.
VexaStateSub* vexa_state_subscribe(VexaState* state, VexaStateCallback callback, void* context);
void vexa_state_unsubscribe(VexaStateSub* sub);

// Copies the value to item_out.
void vexa_state_get(VexaState* state, void* item_out);

#ifdef __cplusplus
}
#endif
