#pragma once

// The board's memory: the one region the heap takes whole, and the never-freed pool (none on this
// board).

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

void vexa_hal_memory_init(void);
// The region of that index; any index but VexaHalMemoryRegionIdHeap crashes.
const VexaHalMemoryRegion* vexa_hal_memory_get_region(uint32_t index);
// This board has no pool: NULL, and 0 free bytes.
void* vexa_hal_memory_alloc(size_t size);
size_t vexa_hal_memory_get_free(void);
size_t vexa_hal_memory_max_pool_block(void);
VexaHalMemoryHeapTrackMode vexa_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
