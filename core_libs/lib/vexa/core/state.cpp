#include "core/state.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/list_i.h"
#include "core/mutex.h"
#include "task.h"

// A subscriber that blocks this long while the state is locked crashes the next user.
#define VEXA_STATE_LOCK_TIMEOUT_MS 5000U

// One heap block: this header, then item_size bytes of value, 8-byte aligned like every heap block.
struct alignas(8) VexaState {
    VexaMutex* mutex;
    VexaList sub_list;  // oldest first
    size_t item_size;
};

struct VexaStateSub {
    VexaState* state;
    VexaStateCallback callback;
    void* context;
    VexaListNode node;
};

namespace {

uint8_t* state_item(VexaState* state) {
    return reinterpret_cast<uint8_t*>(state + 1);
}

void state_lock(VexaState* state) {
    vexa_check(vexa_mutex_acquire(state->mutex, vexa_ms_to_ticks(VEXA_STATE_LOCK_TIMEOUT_MS)) ==
               VexaStatusOk);
}

void state_unlock(VexaState* state) {
    vexa_check(vexa_mutex_release(state->mutex) == VexaStatusOk);
}

}  // namespace

VexaState* vexa_state_alloc(size_t item_size) {
    vexa_check(item_size > 0);
    vexa_check(item_size <= SIZE_MAX - sizeof(VexaState));
    VexaState* state = static_cast<VexaState*>(calloc(1, sizeof(VexaState) + item_size));
    state->mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
    vexa_list_init(&state->sub_list);
    state->item_size = item_size;
    return state;
}

void* vexa_state_acquire(VexaState* state) {
    vexa_check(state);
    state_lock(state);
    return state_item(state);
}

void vexa_state_release(VexaState* state) {
    vexa_check(state);
    // Only the thread that acquired may release: anyone else would tell subscribers a half-written value.
    vexa_check(vexa_mutex_get_owner(state->mutex) == static_cast<VexaThreadId>(xTaskGetCurrentTaskHandle()));
    for (VexaListNode* node = vexa_list_front(&state->sub_list); node;
         node = vexa_list_next(&state->sub_list, node)) {
        VexaStateSub* sub = vexa_list_entry(node, VexaStateSub, node);
        sub->callback(state_item(state), sub->context);
    }
    state_unlock(state);
}

VexaStateSub* vexa_state_subscribe(VexaState* state, VexaStateCallback callback, void* context) {
    vexa_check(state);
    vexa_check(callback);
    VexaStateSub* sub = static_cast<VexaStateSub*>(calloc(1, sizeof(VexaStateSub)));
    sub->state = state;
    sub->callback = callback;
    sub->context = context;

    state_lock(state);
    vexa_list_push_back(&state->sub_list, &sub->node);
    callback(state_item(state), context);
    state_unlock(state);
    return sub;
}

void vexa_state_unsubscribe(VexaStateSub* sub) {
    vexa_check(sub);
    VexaState* state = sub->state;
    state_lock(state);
    vexa_list_unlink(&sub->node);
    state_unlock(state);
    free(sub);
}

void vexa_state_get(VexaState* state, void* item_out) {
    vexa_check(state);
    vexa_check(item_out);
    state_lock(state);
    memcpy(item_out, state_item(state), state->item_size);
    state_unlock(state);
}
