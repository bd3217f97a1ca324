#include "vexa_hal_memory.h"

#include <array>

#include "core/check.h"

// The linker's heap section: its start, and its size as the address of an absolute symbol.
extern "C" char __heap_start__[];
extern "C" char __heap_size__[];

namespace {

const std::array<VexaHalMemoryRegion, 1> memory_regions{{
    {__heap_start__, reinterpret_cast<size_t>(__heap_size__)},
}};

}  // namespace

void vexa_hal_memory_init(void) {}

const VexaHalMemoryRegion* vexa_hal_memory_get_region(uint32_t index) {
    vexa_check(index < memory_regions.size());
    return &memory_regions[index];
}

void* vexa_hal_memory_alloc(size_t) {
    return nullptr;
}

size_t vexa_hal_memory_get_free(void) {
    return 0;
}

size_t vexa_hal_memory_max_pool_block(void) {
    return 0;
}

VexaHalMemoryHeapTrackMode vexa_hal_memory_get_heap_track_mode(void) {
    return VexaHalMemoryHeapTrackModeNone;
}
