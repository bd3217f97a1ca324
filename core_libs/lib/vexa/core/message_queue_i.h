/**
 * @file message_queue_i.h
 * Private to the core library: not for use outside it.
 * What the event loop needs to watch a message queue: In while messages wait, Out while slots are
 * free.
 */
#pragma once

#include "core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const VexaEventLoopContract vexa_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
