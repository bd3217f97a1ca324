/**
 * @file event_flag.h
 * A word of 24 flags (bits 0-23) that threads wait on. Set and clear also work in interrupt handlers,
 * where the kernel's timer task carries them out a little later; waiting does not.
 */
#pragma once

#include "core/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaEventFlag VexaEventFlag;

/** Allocates an event flag with every flag clear. Crashes in an interrupt handler. */
VexaEventFlag* vexa_event_flag_alloc(void);

/** Frees an event flag. Crashes in an interrupt handler and while an event loop watches it. */
void vexa_event_flag_free(VexaEventFlag* flag);

/** Sets flags (bits above 23 crash).
 * @return from a thread, the flag word after the call (woken waiters may have cleared theirs); in an
 *         interrupt handler, flags once the set is handed to the timer task, VexaFlagErrorResource
 *         when that hand-over fails */
uint32_t vexa_event_flag_set(VexaEventFlag* flag, uint32_t flags);

/** Clears flags (bits above 23 crash).
 * @return the flag word before clearing; in an interrupt handler VexaFlagErrorResource when the
 *         hand-over to the timer task fails */
uint32_t vexa_event_flag_clear(VexaEventFlag* flag, uint32_t flags);

/** Blocks up to timeout ticks until any (VexaFlagWaitAny) or all (VexaFlagWaitAll) of flags are set,
 * then clears them unless VexaFlagNoClear is given. Crashes in an interrupt handler.
 * @return the flag word seen at the end of the wait (other flags included); VexaFlagErrorTimeout
 *         (timeout != 0) or VexaFlagErrorResource (timeout 0) when the condition was not met */
uint32_t vexa_event_flag_wait(VexaEventFlag* flag, uint32_t flags, uint32_t options, VexaWait timeout);

#ifdef __cplusplus
}
#endif
