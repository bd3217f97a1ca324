#pragma once

// Private to the core library: not for use outside it.
// The heap's per-thread allocation trace, as the heap sees it: a store of live blocks per traced thread.
// Builds choose the store (the VEXA_HEAP_THREAD_TRACE option): the dictionaries of memmgr_trace.cpp, or
// memmgr_trace_off.cpp, which traces no thread and keeps its bookkeeping off the allocator's path. Every
// call runs with the scheduler suspended, from the heap only.

#include <stddef.h>

#include "core/thread.h"

namespace vexa::memmgr {

// Once, at the heap's set-up.
void trace_set_up();
// A block handed out to, or given back by, the calling task; nothing when that task is not traced.
void trace_allocated(void* payload, size_t size);
void trace_released(void* payload);
// Starts an empty record for thread; false when it is traced already or the build traces nothing.
bool trace_enable(VexaThreadId thread_id);
// Drops the thread's record; false when it is not traced.
bool trace_disable(VexaThreadId thread_id);
// The recorded sizes of the thread's blocks that are still allocated; SIZE_MAX when it is not traced.
size_t trace_thread_memory(VexaThreadId thread_id);

}  // namespace vexa::memmgr
