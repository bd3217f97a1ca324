// Heap benchmark: malloc/free pairs per second over a mixed-size workload, on the allocator alone and
// through malloc and free in a task on the simulated core, and the fragmentation that a fixed random
// workload leaves behind (largest free block against free bytes).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/memmgr.h"
#include "core/memmgr_heap_i.h"
#include "core_test_support.h"
#include "vexa_sim.h"

namespace {

constexpr size_t kRegionSize = 156556;
constexpr size_t kLiveSlots = 256;

alignas(8) uint8_t region[kRegionSize];

// Mostly small objects, some buffers, a few large ones: 70% 8-64 bytes, 25% 65-512, 5% 513-4096.
size_t draw_size(std::mt19937& random) {
    uint32_t kind = random() % 100;
    if (kind < 70) {
        return 8 + random() % 57;
    }
    if (kind < 95) {
        return 65 + random() % 448;
    }
    return 513 + random() % 3584;
}

struct Outcome {
    uint64_t pairs = 0;
    uint64_t refused = 0;
};

// The same workload through the C library in a task: scheduler suspension, routing and all.
Outcome run_malloc_workload(uint64_t steps, uint32_t seed) {
    std::mt19937 random(seed);
    void* slots[kLiveSlots] = {};
    Outcome outcome;
    for (uint64_t step = 0; step < steps; ++step) {
        void*& slot = slots[random() % kLiveSlots];
        if (slot != nullptr) {
            free(slot);
            slot = nullptr;
            ++outcome.pairs;
        } else {
            slot = malloc(draw_size(random));
        }
    }
    for (void* slot : slots) {
        free(slot);
    }
    return outcome;
}

// Each step frees a random occupied slot or fills a random empty one.
Outcome run_workload(vexa::memmgr::FirstFitHeap& heap, uint64_t steps, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<void*> slots(kLiveSlots, nullptr);
    Outcome outcome;
    for (uint64_t step = 0; step < steps; ++step) {
        void*& slot = slots[random() % kLiveSlots];
        if (slot != nullptr) {
            uint32_t released = 0;
            heap.release(slot, &released);
            slot = nullptr;
            ++outcome.pairs;
        } else {
            size_t size = draw_size(random);
            slot = heap.allocate(size);
            if (slot != nullptr) {
                heap.open_payload(slot, size);
            } else {
                ++outcome.refused;
            }
        }
    }
    return outcome;
}

}  // namespace

int main() {
    {
        vexa::memmgr::FirstFitHeap heap;
        heap.init(region, kRegionSize);
        constexpr uint64_t kSteps = 4'000'000;
        auto start = std::chrono::steady_clock::now();
        Outcome outcome = run_workload(heap, kSteps, 1);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("allocator alone: %llu allocate/release pairs in %.3f s = %.0f pairs/s (%llu refused)\n",
                    static_cast<unsigned long long>(outcome.pairs), seconds, outcome.pairs / seconds,
                    static_cast<unsigned long long>(outcome.refused));
    }
    {
        vexa::memmgr::FirstFitHeap heap;
        heap.init(region, kRegionSize);
        constexpr uint64_t kSteps = 100'000;
        Outcome outcome = run_workload(heap, kSteps, 42);
        std::vector<vexa::memmgr::FreeBlockInfo> blocks(4096);
        size_t count = heap.list_free_blocks(blocks.data(), blocks.size());
        std::printf(
            "fragmentation after %llu steps (seed 42, %llu refused): free %u bytes in %zu blocks, "
            "largest %u = %.1f%% of free\n",
            static_cast<unsigned long long>(kSteps), static_cast<unsigned long long>(outcome.refused),
            heap.free_bytes(), count, heap.max_free_block(),
            100.0 * heap.max_free_block() / heap.free_bytes());
    }
    {
        // The same steps through malloc/free in a task; the heap's own figures afterwards.
        core_test::boot(false);
        constexpr uint64_t kSteps = 4'000'000;
        Outcome outcome;
        double seconds = 0;
        size_t free_after = 0;
        vexa_sim::run_task(
            [&] {
                auto start = std::chrono::steady_clock::now();
                outcome = run_malloc_workload(kSteps, 1);
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                free_after = memmgr_get_free_heap();
            },
            600000);
        std::printf("malloc/free in a task: %llu pairs in %.3f s = %.0f pairs/s (heap free afterwards %zu)\n",
                    static_cast<unsigned long long>(outcome.pairs), seconds, outcome.pairs / seconds,
                    free_after);
    }
    return 0;
}
