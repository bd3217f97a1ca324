/**
 * @file stream_buffer_i.h
 * Private to the core library: not for use outside it.
 * What the event loop needs to watch a stream buffer: In while any byte is stored (whatever the trigger
 * level), Out while there is room.
 */
#pragma once

#include "core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const VexaEventLoopContract vexa_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
