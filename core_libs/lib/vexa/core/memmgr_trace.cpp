#include <stdint.h>

#include <new>
#include <unordered_map>

#include "FreeRTOS.h"
#include "core/memmgr_i.h"
#include "core/memmgr_trace_i.h"
#include "task.h"

namespace {

// Live allocations of the traced threads: block payload to requested size, per thread.
using MemmgrHeapAllocDict = std::unordered_map<void*, size_t>;
using MemmgrHeapThreadDict = std::unordered_map<VexaThreadId, MemmgrHeapAllocDict>;

struct MemmgrTrace {
    // Built in place at set-up and never destroyed: its nodes live in the heap, which outlives every
    // static destructor.
    alignas(MemmgrHeapThreadDict) unsigned char thread_dict_storage[sizeof(MemmgrHeapThreadDict)];
    MemmgrHeapThreadDict* thread_dict = nullptr;
    // Non-zero while the tracing updates its own dictionaries, whose allocations are not traced.
    uint32_t memmgr_heap_thread_trace_depth = 0;
};

MemmgrTrace trace_state;

// The dictionary of a traced thread, or NULL.
MemmgrHeapAllocDict* thread_trace(VexaThreadId thread_id) {
    if (trace_state.thread_dict == nullptr) {
        return nullptr;
    }
    auto found = trace_state.thread_dict->find(thread_id);
    return found == trace_state.thread_dict->end() ? nullptr : &found->second;
}

// The dictionary of the calling task when it is traced and tracing is not already at work.
MemmgrHeapAllocDict* current_trace() {
    if (trace_state.thread_dict == nullptr || trace_state.memmgr_heap_thread_trace_depth != 0 ||
        trace_state.thread_dict->empty() || xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        return nullptr;
    }
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    return task == nullptr ? nullptr : thread_trace(task);
}

// Runs an update of the tracing dictionaries with their own allocations left out of the trace.
template <typename Update>
void untraced(Update update) {
    ++trace_state.memmgr_heap_thread_trace_depth;
    update();
    --trace_state.memmgr_heap_thread_trace_depth;
}

}  // namespace

namespace vexa::memmgr {

void trace_set_up() {
    trace_state.thread_dict = new (trace_state.thread_dict_storage) MemmgrHeapThreadDict();
}

void trace_allocated(void* payload, size_t size) {
    if (MemmgrHeapAllocDict* trace = current_trace()) {
        untraced([&] { (*trace)[payload] = size; });
    }
}

void trace_released(void* payload) {
    if (MemmgrHeapAllocDict* trace = current_trace()) {
        untraced([&] { trace->erase(payload); });
    }
}

bool trace_enable(VexaThreadId thread_id) {
    if (thread_trace(thread_id) != nullptr) {
        return false;
    }
    untraced([&] { trace_state.thread_dict->emplace(thread_id, MemmgrHeapAllocDict{}); });
    return true;
}

bool trace_disable(VexaThreadId thread_id) {
    if (thread_trace(thread_id) == nullptr) {
        return false;
    }
    untraced([&] { trace_state.thread_dict->erase(thread_id); });
    return true;
}

size_t trace_thread_memory(VexaThreadId thread_id) {
    const MemmgrHeapAllocDict* trace = thread_trace(thread_id);
    if (trace == nullptr) {
        return SIZE_MAX;
    }
    // A block freed by another thread is still listed here; its header tells.
    size_t total = 0;
    for (const auto& [block, size] : *trace) {
        if (is_live_block(block)) {
            total += size;
        }
    }
    return total;
}

}  // namespace vexa::memmgr
