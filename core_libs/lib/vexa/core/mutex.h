/**
 * @file mutex.h
 * Mutex with priority inheritance, normal or recursive. Not usable from interrupt handlers, except the
 * owner query.
 */
#pragma once

#include "core/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t VexaMutexType;
enum {
    VexaMutexTypeNormal = 0,
    VexaMutexTypeRecursive = 1,
};

typedef struct VexaMutex VexaMutex;

/** Allocates a free mutex. Crashes in an interrupt handler and for an unknown type. */
VexaMutex* vexa_mutex_alloc(VexaMutexType type);

/** Frees a mutex. Crashes in an interrupt handler and while an event loop watches it. */
void vexa_mutex_free(VexaMutex* mutex);

/** Takes the mutex (a recursive one nests in its owner), blocking up to timeout ticks.
 * @return Ok; ErrorTimeout (timeout != 0) or ErrorResource (timeout 0) when not taken; ErrorISR in
 *         an interrupt handler */
VexaStatus vexa_mutex_acquire(VexaMutex* mutex, VexaWait timeout);

/** Gives the mutex back (a recursive one un-nests once).
 * @return Ok; ErrorResource when the caller does not hold it; ErrorISR in an interrupt handler */
VexaStatus vexa_mutex_release(VexaMutex* mutex);

/** The holder of the mutex, NULL when free. Usable in interrupt handlers. */
VexaThreadId vexa_mutex_get_owner(VexaMutex* mutex);

#ifdef __cplusplus
}
#endif
