#pragma once

// What the core library asks of the board: the heap's region and the never-freed pool, the heap trace
// mode, the cycles spent in interrupts, exception names and the debug hook of the crash report, and the
// microsecond delay. The core declares them; the board's hardware layer defines them, and the final
// program links the two. Any context unless a call says otherwise; none blocks.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} VexaHalMemoryRegion;

enum {
    VexaHalMemoryRegionIdHeap = 0,
};

typedef uint8_t VexaHalMemoryHeapTrackMode;
enum {
    VexaHalMemoryHeapTrackModeNone = 0,
    VexaHalMemoryHeapTrackModeMain = 1,
    VexaHalMemoryHeapTrackModeTree = 2,
    VexaHalMemoryHeapTrackModeAll = 3,
};

// The region of that index; any index but VexaHalMemoryRegionIdHeap crashes.
const VexaHalMemoryRegion* vexa_hal_memory_get_region(uint32_t index);
// A block of the pool, never freed; NULL when the pool has no room (or the board has none).
void* vexa_hal_memory_alloc(size_t size);
// The pool's free bytes and its largest block that can still be allocated.
size_t vexa_hal_memory_get_free(void);
size_t vexa_hal_memory_max_pool_block(void);
// Which threads' allocations the heap traces from their start.
VexaHalMemoryHeapTrackMode vexa_hal_memory_get_heap_track_mode(void);

// Cycles spent in the board's interrupt handlers and the system tick since reset, modulo 2^32.
uint32_t vexa_hal_interrupt_get_time_in_isr_total(void);
// The name of an exception or interrupt by exception number, or NULL when it has none.
const char* vexa_hal_interrupt_get_name(uint8_t exception_number);

// Called by the crash report before the halt.
void vexa_hal_debug_enable(void);

// Spins until the time has passed, also with interrupts masked. The board states the largest count.
void vexa_hal_cortex_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
