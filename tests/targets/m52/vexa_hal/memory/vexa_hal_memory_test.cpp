// The board's memory description: one heap region of the device's size, mapped where 32-bit bus
// addresses reach it, and no pool.
#include "vexa_hal_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core_test_support.h"
#include "death_test.h"
#include "vexa_sim.h"

namespace {

TEST(VexaHalMemoryTest, HeapRegionIsTheDevicesSizeBelowFourGigabytes) {
    const VexaHalMemoryRegion* region = vexa_hal_memory_get_region(VexaHalMemoryRegionIdHeap);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->size_bytes, 156556u);
    auto start = reinterpret_cast<uintptr_t>(region->start);
    EXPECT_NE(start, 0u);
    EXPECT_LT(start + region->size_bytes, uint64_t{1} << 32);
}

TEST(VexaHalMemoryTest, ThereIsNoPoolAndNoHeapTracking) {
    EXPECT_EQ(vexa_hal_memory_alloc(16), nullptr);
    EXPECT_EQ(vexa_hal_memory_get_free(), 0u);
    EXPECT_EQ(vexa_hal_memory_max_pool_block(), 0u);
    EXPECT_EQ(vexa_hal_memory_get_heap_track_mode(), VexaHalMemoryHeapTrackModeNone);
    vexa_hal_memory_init();
}

TEST(VexaHalMemoryTest, AnyOtherRegionCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            core_test::LogCapture::instance().echo(true);
            core_test::boot();
            vexa_sim::run_task([] { vexa_hal_memory_get_region(1); });
        },
        vexa_test::halted(), "vexa_check failed");
}

}  // namespace
