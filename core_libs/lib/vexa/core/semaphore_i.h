/**
 * @file semaphore_i.h
 * Private to the core library: not for use outside it.
 * What the event loop needs to watch a semaphore: In while a count is available, Out while there is
 * room to release.
 */
#pragma once

#include "core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const VexaEventLoopContract vexa_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
