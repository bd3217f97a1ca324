/**
 * @file semaphore.h
 * Counting semaphore (a maximum of 1 makes it binary). Acquire and release work in interrupt handlers
 * without waiting; an event loop can watch it.
 */
#pragma once

#include "core/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaSemaphore VexaSemaphore;

/** Allocates a semaphore holding initial_count of max_count. Crashes in an interrupt handler, for a
 * max_count of 0 and for initial_count above max_count. */
VexaSemaphore* vexa_semaphore_alloc(uint32_t max_count, uint32_t initial_count);

/** Frees a semaphore. Crashes in an interrupt handler and while an event loop watches it. */
void vexa_semaphore_free(VexaSemaphore* semaphore);

/** Takes one count, blocking up to timeout ticks (in an interrupt handler only timeout 0).
 * @return Ok; ErrorTimeout (timeout != 0) or ErrorResource (timeout 0) when none was left;
 *         ErrorParameter for a non-zero timeout in an interrupt handler */
VexaStatus vexa_semaphore_acquire(VexaSemaphore* semaphore, VexaWait timeout);

/** Gives one count, from a thread or an interrupt handler.
 * @return Ok; ErrorResource when already at max_count */
VexaStatus vexa_semaphore_release(VexaSemaphore* semaphore);

/** Counts available. */
uint32_t vexa_semaphore_get_count(VexaSemaphore* semaphore);

/** max_count minus the counts available. */
uint32_t vexa_semaphore_get_space(VexaSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
