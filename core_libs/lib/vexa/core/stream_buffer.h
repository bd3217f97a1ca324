/**
 * @file stream_buffer.h
 * Byte stream between one writer and one reader, with a trigger level: a blocked reader wakes once
 * that many bytes are stored. Send and receive also work in interrupt handlers, without waiting; an
 * event loop can watch it.
 */
#pragma once

#include <stddef.h>

#include "core/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaStreamBuffer VexaStreamBuffer;

/** Allocates an empty stream buffer that holds exactly size bytes, in one heap block. Crashes for a size
 * of 0; a trigger_level of 0 counts as 1 and one above size crashes. */
VexaStreamBuffer* vexa_stream_buffer_alloc(size_t size, size_t trigger_level);

/** Frees a stream buffer. Crashes while an event loop watches it. */
void vexa_stream_buffer_free(VexaStreamBuffer* stream);

/** Copies up to length bytes in. From a thread, blocks up to timeout ticks until there is room for all
 * of them (or for a full buffer's worth), then writes what fits; in an interrupt handler writes what
 * fits at once.
 * @return the bytes written */
size_t vexa_stream_buffer_send(VexaStreamBuffer* stream, const void* data, size_t length, VexaWait timeout);

/** Copies up to length bytes out. From a thread, blocks up to timeout ticks while the buffer is empty
 * (a blocked reader wakes at the trigger level); in an interrupt handler never waits.
 * @return the bytes read, 0 on timeout */
size_t vexa_stream_buffer_receive(VexaStreamBuffer* stream, void* data, size_t length, VexaWait timeout);

/** Bytes stored. */
size_t vexa_stream_buffer_bytes_available(VexaStreamBuffer* stream);

/** Bytes of free room. */
size_t vexa_stream_buffer_spaces_available(VexaStreamBuffer* stream);

/** Empties the buffer. @return Ok; VexaStatusError (and nothing changes) while a task is blocked on it */
VexaStatus vexa_stream_buffer_reset(VexaStreamBuffer* stream);

#ifdef __cplusplus
}
#endif
