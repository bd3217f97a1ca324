/**
 * @file api_lock.h
 * One request/response handshake between a caller and the thread that serves its request.
 *
 * The caller allocates a lock, puts a request carrying it on the handler's queue and waits; the handler
 * fills in the result and unlocks. The handler must not touch the request after unlocking: the caller's
 * stack frame and the lock may already be gone.
 */
#pragma once

#include "core/check.h"
#include "core/event_flag.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef VexaEventFlag* VexaApiLock;

#define VEXA_API_LOCK_EVENT (1U << 0)

/** A new lock, not yet answered. Thread context only. */
static inline VexaApiLock vexa_api_lock_alloc(void) {
    return vexa_event_flag_alloc();
}

/** Blocks until the handler has answered, then frees the lock. Thread context only. */
static inline void vexa_api_lock_wait_and_free(VexaApiLock lock) {
    uint32_t result = vexa_event_flag_wait(lock, VEXA_API_LOCK_EVENT, VexaFlagWaitAny, VexaWaitForever);
    vexa_check((result & VexaFlagError) == 0);
    vexa_event_flag_free(lock);
}

/** The handler's answer. Callable from threads and interrupt handlers. */
static inline void vexa_api_lock_unlock(VexaApiLock lock) {
    vexa_event_flag_set(lock, VEXA_API_LOCK_EVENT);
}

#ifdef __cplusplus
}
#endif
