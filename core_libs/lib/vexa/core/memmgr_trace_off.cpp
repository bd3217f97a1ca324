#include <stdint.h>

#include "core/memmgr_trace_i.h"

// No thread is ever traced: the allocator's path carries no bookkeeping.
namespace vexa::memmgr {

void trace_set_up() {}

void trace_allocated(void*, size_t) {}

void trace_released(void*) {}

bool trace_enable(VexaThreadId) {
    return false;
}

bool trace_disable(VexaThreadId) {
    return false;
}

size_t trace_thread_memory(VexaThreadId) {
    return SIZE_MAX;
}

}  // namespace vexa::memmgr
