/**
 * @file message_queue.h
 * Queue of a fixed number of fixed-size messages, copied in and out. Threads and interrupt handlers
 * (without waiting) may put and get; an event loop can watch it.
 *
 * Interrupt context here means an interrupt handler, or interrupts masked after the scheduler started.
 */
#pragma once

#include <stddef.h>

#include "core/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaMessageQueue VexaMessageQueue;

/** Allocates an empty queue of msg_count messages of msg_size bytes, in one heap block. Crashes in
 * interrupt context and when either argument is 0. */
VexaMessageQueue* vexa_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);

/** Frees a queue. Crashes in interrupt context and while an event loop watches it. */
void vexa_message_queue_free(VexaMessageQueue* queue);

/** Copies msg_size bytes from message to the back, blocking up to timeout ticks for room (interrupt
 * context: timeout must be 0).
 * @return Ok; ErrorTimeout (timeout != 0) or ErrorResource (timeout 0) when full; ErrorParameter for
 *         a NULL message or a non-zero timeout in interrupt context */
VexaStatus vexa_message_queue_put(VexaMessageQueue* queue, const void* message, VexaWait timeout);

/** Copies the oldest message out to message, blocking up to timeout ticks; results as for put. */
VexaStatus vexa_message_queue_get(VexaMessageQueue* queue, void* message, VexaWait timeout);

/** Messages waiting. */
uint32_t vexa_message_queue_get_count(VexaMessageQueue* queue);

/** Free message slots. */
uint32_t vexa_message_queue_get_space(VexaMessageQueue* queue);

/** Discards every message. @return Ok; ErrorISR in interrupt context */
VexaStatus vexa_message_queue_reset(VexaMessageQueue* queue);

#ifdef __cplusplus
}
#endif
