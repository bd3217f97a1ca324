// The application core's random-number generator: one register read per 4 bytes in memory order, the
// generator running only inside a fill, and its clock switched on once.
#include "vexa_hal_random.h"

#include <gtest/gtest.h>

#include "core/kernel.h"
#include "core/log.h"
#include "crypto_test_support.h"
#include "primitive_test_support.h"
#include "vexa_chip_rng.h"
#include "vexa_sim.h"

namespace {

using crypto_test::Bytes;

class Random : public ::testing::Test {
protected:
    void SetUp() override {
        core_test::boot(true, [] {
            vexa_log_set_level(VexaLogLevelDebug);
            vexa_hal_random_init();
        });
    }
};

TEST_F(Random, FillReadsOneWordPerFourBytesAndUsesTheFirstBytesOfTheLast) {
    Bytes eight(8), five(5, 0xEE), nothing(1, 0xEE);
    uint32_t reads_for_five = 0, reads_for_nothing = 0;
    vexa_chip_rng_seed(7);
    ASSERT_TRUE(vexa_sim::run_task([&] { vexa_hal_random_fill_buf(eight.data(), 8); }));
    vexa_chip_rng_seed(7);
    ASSERT_TRUE(vexa_sim::run_task([&] {
        uint32_t before = vexa_chip_rng_running_reads();
        vexa_hal_random_fill_buf(five.data(), 5);
        reads_for_five = vexa_chip_rng_running_reads() - before;
        before = vexa_chip_rng_reads();
        vexa_hal_random_fill_buf(nothing.data(), 0);
        reads_for_nothing = vexa_chip_rng_reads() - before;
    }));
    EXPECT_EQ(2u, reads_for_five);
    EXPECT_EQ(Bytes(eight.begin(), eight.begin() + 5), five);
    EXPECT_EQ(0u, reads_for_nothing);
    EXPECT_EQ(Bytes(1, 0xEE), nothing);
    EXPECT_FALSE(vexa_chip_rng_running());
    EXPECT_TRUE(crypto_test::log_has("Initializing RNG"));
}

// Two tasks of one priority fill at once; each fill spans several ticks, so time slicing would hand the
// core over mid-fill, yet no read finds the generator stopped.
TEST_F(Random, OverlappingFillsNeverReadAStoppedGenerator) {
    Bytes first(8000), second(8000);
    uint32_t stopped_reads = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        const uint32_t stopped_before = vexa_chip_rng_reads() - vexa_chip_rng_running_reads();
        vexa_sim::spawn(
            "Filler", [&] { vexa_hal_random_fill_buf(second.data(), second.size()); }, 16);
        vexa_hal_random_fill_buf(first.data(), first.size());
        vexa_delay_tick(20);
        stopped_reads = vexa_chip_rng_reads() - vexa_chip_rng_running_reads() - stopped_before;
    }));
    EXPECT_EQ(0u, stopped_reads);
    EXPECT_NE(first, second);
}

TEST(RandomInit, SecondInitCrashes) {
    core_test::expect_crash([] { vexa_hal_random_init(); }, "vexa_check failed",
                            [] { vexa_hal_random_init(); });
}

}  // namespace
