/*
 * Backs the kernel's allocator entry points and the core's memory queries with one first-fit heap
 * over the board's heap region, which is set up on first use by an allocation or a trace enable.
 * Each heap operation runs with the scheduler suspended, so thread switches cannot interleave list
 * changes, and any call from an interrupt crashes before that. Refusals become crashes once the
 * suspension has ended: a NULL allocation, a misaligned block, or a release the heap rejects. The
 * trace hooks hear of each successful allocation and release inside the same suspension.
 * Reallocation and zeroed allocation are built on the allocate and free entry points.
 */
#include "core/memmgr.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/board_hooks.h"
#include "core/check.h"
#include "core/context_i.h"
#include "core/memmgr_heap_i.h"
#include "core/memmgr_i.h"
#include "core/memmgr_trace_i.h"
#include "task.h"

using vexa::memmgr::FirstFitHeap;
using vexa::memmgr::FreeBlockInfo;
using vexa::memmgr::ReleaseResult;

namespace {

// The heap and the region it was built on. region stays NULL until set_up runs, and the total-size
// query asserts against that.
struct Memmgr {
    FirstFitHeap heap;
    const VexaHalMemoryRegion* region = nullptr;  // set on the first allocation
};

Memmgr heap_state;

// Free-block listing: how many (address, size) pairs are copied before printing.
constexpr size_t kListedFreeBlocks = 32;

// List work runs with task switches held off; interrupts stay on and never touch the heap.
class SchedulerSuspension {
public:
    SchedulerSuspension() { vTaskSuspendAll(); }
    ~SchedulerSuspension() { (void)xTaskResumeAll(); }
    SchedulerSuspension(const SchedulerSuspension&) = delete;
    SchedulerSuspension& operator=(const SchedulerSuspension&) = delete;
};

void crash_in_isr() {
    if (vexa_in_isr()) {
        vexa_crash("memmgt in ISR");
    }
}

// With the scheduler suspended.
void set_up() {
    // Builds the heap at most once; later calls find it already set up.
    if (heap_state.heap.is_set_up()) {
        return;
    }
    const VexaHalMemoryRegion* region = vexa_hal_memory_get_region(VexaHalMemoryRegionIdHeap);
    vexa_check(region != nullptr);
    vexa_check(heap_state.heap.init(region->start, region->size_bytes));
    heap_state.region = region;
    vexa::memmgr::trace_set_up();
}

const char* release_failure_message(ReleaseResult result) {
    // A pointer inside the region that is not a live block's payload reports as a kernel
    // assertion. Every other refusal uses the generic assert message. Ok is listed only so the
    // switch names each value.
    switch (result) {
        case ReleaseResult::NotAllocated:
            return "FreeRTOS Assert";
        case ReleaseResult::OutsideRegion:
        case ReleaseResult::BadSize:
        case ReleaseResult::Ok:
            break;
    }
    return VEXA_CRASH_MESSAGE_ASSERT;
}

}  // namespace

extern "C" void* pvPortMalloc(size_t size) {
    crash_in_isr();
    void* payload = nullptr;
    {
        SchedulerSuspension suspension;
        set_up();
        payload = heap_state.heap.allocate(size);
        if (payload != nullptr) {
            vexa::memmgr::trace_allocated(payload, size);
        }
    }
    // Checked after the scheduler runs again. A zero-size request and a failed fit both come back
    // NULL from the heap, and they are told apart only by size.
    if (payload == nullptr) {
        vexa_crash(size == 0 ? "malloc(0)" : "out of memory");
    }
    if (reinterpret_cast<uintptr_t>(payload) % vexa::memmgr::kAlignment != 0) {
        vexa_crash("FreeRTOS Assert");
    }
    // Zeroes and unpoisons only the requested bytes, outside the suspension. The block is already
    // marked allocated, so no other thread's list work reaches it.
    heap_state.heap.open_payload(payload, size);
    return payload;
}

extern "C" void vPortFree(void* pointer) {
    crash_in_isr();
    if (pointer == nullptr) {
        return;
    }
    // Stays OutsideRegion when the heap was never set up, so freeing any non-NULL pointer before
    // the first allocation crashes.
    ReleaseResult result = ReleaseResult::OutsideRegion;
    {
        SchedulerSuspension suspension;
        if (heap_state.heap.is_set_up()) {
            uint32_t released = 0;
            result = heap_state.heap.release(pointer, &released);
        }
        if (result == ReleaseResult::Ok) {
            vexa::memmgr::trace_released(pointer);
        }
    }
    if (result != ReleaseResult::Ok) {
        vexa_crash(release_failure_message(result));
    }
}

extern "C" size_t xPortGetTotalHeapSize(void) {
    return memmgr_get_total_heap();
}

extern "C" size_t xPortGetFreeHeapSize(void) {
    return memmgr_get_free_heap();
}

extern "C" size_t xPortGetMinimumEverFreeHeapSize(void) {
    return memmgr_get_minimum_free_heap();
}

size_t memmgr_get_total_heap(void) {
    vexa_assert(heap_state.region != nullptr);
    return heap_state.region->size_bytes;
}

size_t memmgr_get_free_heap(void) {
    return heap_state.heap.free_bytes();
}

size_t memmgr_get_minimum_free_heap(void) {
    return heap_state.heap.minimum_ever_free_bytes();
}

// Gives 0 before the first allocation instead of walking an unbuilt list.
size_t memmgr_heap_get_max_free_block(void) {
    SchedulerSuspension suspension;
    return heap_state.heap.is_set_up() ? heap_state.heap.max_free_block() : 0;
}

void memmgr_heap_printf_free_blocks(void) {
    // Printing allocates and may block, so it works on a copy taken in one go.
    FreeBlockInfo blocks[kListedFreeBlocks];
    size_t count = 0;
    {
        SchedulerSuspension suspension;
        if (heap_state.heap.is_set_up()) {
            count = heap_state.heap.list_free_blocks(blocks, kListedFreeBlocks);
        }
    }
    // count can exceed the copy, because list_free_blocks counts every free block. With 40 free
    // blocks, 32 lines print and then "... and 8 more".
    size_t listed = count < kListedFreeBlocks ? count : kListedFreeBlocks;
    for (size_t i = 0; i < listed; ++i) {
        printf("A %p S %lu\r\n", blocks[i].header, static_cast<unsigned long>(blocks[i].size));
    }
    if (count > listed) {
        printf("... and %lu more\r\n", static_cast<unsigned long>(count - listed));
    }
}

// Pool memory is never given back. When the pool has nothing, the fallback is an ordinary heap
// block.
void* memmgr_alloc_from_pool(size_t size) {
    void* block = vexa_hal_memory_alloc(size);
    return block != nullptr ? block : pvPortMalloc(size);
}

size_t memmgr_pool_get_free(void) {
    return vexa_hal_memory_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return vexa_hal_memory_max_pool_block();
}

void memmgr_heap_enable_thread_trace(VexaThreadId thread_id) {
    crash_in_isr();
    SchedulerSuspension suspension;
    // Enabling may come before any allocation, so the heap and its trace are set up first.
    set_up();
    vexa_check(vexa::memmgr::trace_enable(thread_id));
}

void memmgr_heap_disable_thread_trace(VexaThreadId thread_id) {
    crash_in_isr();
    SchedulerSuspension suspension;
    vexa_check(vexa::memmgr::trace_disable(thread_id));
}

size_t memmgr_heap_get_thread_memory(VexaThreadId thread_id) {
    crash_in_isr();
    SchedulerSuspension suspension;
    return vexa::memmgr::trace_thread_memory(thread_id);
}

void* memmgr_dependency_calloc(size_t count, size_t size) {
    // A zero factor gives NULL here, because allocate_zeroed would pass a product of 0 on to the
    // heap's malloc(0) crash.
    if (count == 0 || size == 0) {
        return nullptr;
    }
    return vexa::memmgr::allocate_zeroed(count, size);
}

namespace vexa::memmgr {

bool owns(const void* pointer) {
    return heap_state.heap.contains(pointer);
}

bool is_live_block(const void* payload) {
    return heap_state.heap.is_allocated(payload);
}

// Size 0 frees the block and returns NULL. Otherwise the new block is taken before the old one is
// released, and the smaller of the old capacity and size is copied. With an old capacity of 24 and
// a size of 40, 24 bytes move and the other 16 stay zero from pvPortMalloc.
void* reallocate(void* pointer, size_t size) {
    if (size == 0) {
        vPortFree(pointer);
        return nullptr;
    }
    if (pointer != nullptr && !heap_state.heap.is_allocated(pointer)) {
        vPortFree(pointer);  // not a live block: crashes with the release's own message
    }
    void* moved = pvPortMalloc(size);
    if (pointer != nullptr) {
        // Unpoisons the old block's whole payload, slack included, because its capacity can exceed
        // what was first requested.
        uint32_t capacity = heap_state.heap.expose_whole_payload(pointer);
        memcpy(moved, pointer, capacity < size ? capacity : size);
        vPortFree(pointer);
    }
    return moved;
}

// Each factor must fit 32 bits and so must their product: 65536 × 65537 overflows and crashes
// instead of wrapping to a small block. No zeroing is needed, since pvPortMalloc already
// zero-fills.
void* allocate_zeroed(size_t count, size_t size) {
    uint32_t product = 0;
    if (count > UINT32_MAX || size > UINT32_MAX ||
        __builtin_mul_overflow(static_cast<uint32_t>(count), static_cast<uint32_t>(size), &product)) {
        vexa_crash("out of memory");
    }
    return pvPortMalloc(product);
}

// Reads without suspending the scheduler. Before the heap is set up, total is 0 here, where
// memmgr_get_total_heap would crash.
void report_figures(size_t* total, size_t* free, size_t* minimum_ever_free) {
    *total = heap_state.region != nullptr ? heap_state.region->size_bytes : 0;
    *free = heap_state.heap.free_bytes();
    *minimum_ever_free = heap_state.heap.minimum_ever_free_bytes();
}

}  // namespace vexa::memmgr
