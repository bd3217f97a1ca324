// mbedTLS after the SDK's set-up: its allocations come from the firmware heap, and a zero-length request
// (a zero-length field in host data) gets NULL instead of the heap's malloc(0) crash.
#include "sl_mbedtls.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/memmgr.h"
#include "core_test_support.h"
#include "mbedtls/platform.h"
#include "primitive_test_support.h"
#include "vexa_sim.h"

TEST(SlMbedtls, CallocHookTakesTheHeapAndRefusesZeroBytes) {
    core_test::boot(true, [] { core_test::start_reaper(); });
    void* zero_count = reinterpret_cast<void*>(1);
    void* zero_size = reinterpret_cast<void*>(1);
    bool zeroed = false;
    size_t free_before = 0, free_during = 0, free_after = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        core_test::run_as_thread([&] {
            sl_mbedtls_init();
            zero_count = mbedtls_calloc(0, 16);
            zero_size = mbedtls_calloc(16, 0);
            free_before = memmgr_get_free_heap();
            auto* block = static_cast<uint8_t*>(mbedtls_calloc(4, 8));
            free_during = memmgr_get_free_heap();
            zeroed = true;
            for (int i = 0; i < 32; i++) zeroed = zeroed && block[i] == 0;
            mbedtls_free(block);
            free_after = memmgr_get_free_heap();
        });
    }));
    EXPECT_EQ(nullptr, zero_count);
    EXPECT_EQ(nullptr, zero_size);
    EXPECT_TRUE(zeroed);
    EXPECT_LT(free_during, free_before);
    EXPECT_EQ(free_before, free_after);
}
