// The encoder driver's state machine and delta rule, with the board turning the knob.
#include "vexa_hal_qei.h"

#include <gtest/gtest.h>

#include <vector>

#include "death_test.h"
#include "hal_test_support.h"
#include "vexa_chip_encoder.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"

using namespace hal_test;

namespace {

// Filled in the interrupt, so no allocation there.
int16_t delta_log[64];
size_t delta_count;
void* seen_context;

void on_delta(int16_t delta, void* context) {
    if (delta_count < 64) delta_log[delta_count++] = delta;
    seen_context = context;
}

std::vector<int> reported() {
    return std::vector<int>(delta_log, delta_log + delta_count);
}

int context_tag;

class HalQei : public ::testing::Test {
protected:
    void SetUp() override {
        boot([] { vexa_hal_resources_init_early(); });
        in_task([] {
            vexa_hal_interrupt_init();
            vexa_hal_qei_init();
            vexa_hal_qei_set_delta_pos_callback(on_delta, &context_tag);
        });
    }

    static uint32_t counter() { return rd(VEXA_CHIP_QEI_BASE + VEXA_CHIP_QEI_POSITION_CNT); }
};

TEST_F(HalQei, FirstMovementAfterRestReportsTheFullCountThenStopsAndRearms) {
    vexa_chip_encoder_turn(3, 0);
    vexa_sim::run_for(1);
    EXPECT_EQ(reported(), std::vector<int>{3});
    EXPECT_EQ(seen_context, &context_tag);
    EXPECT_EQ(vexa_hal_qei_get_state(), HalQeiStateStart);

    // A period without change reports nothing, and the stop clears the counter.
    vexa_sim::run_for(30);
    EXPECT_EQ(reported(), std::vector<int>{3});
    EXPECT_EQ(vexa_hal_qei_get_state(), HalQeiStateIDLE);
    EXPECT_EQ(counter(), 0u);

    vexa_chip_encoder_turn(2, 0);
    vexa_sim::run_for(1);
    EXPECT_EQ(reported(), (std::vector<int>{3, 2}));
}

TEST_F(HalQei, BackwardStepFromZeroIsMinusOne) {
    vexa_chip_encoder_turn(-1, 0);
    vexa_sim::run_for(1);
    EXPECT_EQ(reported(), std::vector<int>{-1});
    vexa_sim::run_for(30);
    EXPECT_EQ(counter(), 0u);
    vexa_chip_encoder_turn(-4, 0);
    vexa_sim::run_for(1);
    EXPECT_EQ(reported(), (std::vector<int>{-1, -4}));
}

TEST_F(HalQei, SlowTurnIsReportedOncePerMeasurementPeriodWithNothingLost) {
    // 25 edges 2 ms apart: the first at once, then the movement of each 10 ms period.
    vexa_chip_encoder_turn(25, 2000);
    vexa_sim::run_for(5);
    EXPECT_EQ(delta_log[0], 1);
    EXPECT_EQ(vexa_hal_qei_get_state(), HalQeiStateStart);
    vexa_sim::run_for(20);
    EXPECT_EQ(vexa_hal_qei_get_state(), HalQeiStateRotation);
    EXPECT_GE(delta_count, 3u);
    vexa_sim::run_for(100);
    int total = 0;
    for (int d : reported()) total += d;
    EXPECT_EQ(total, 25);
    EXPECT_LE(delta_count, 7u);
    EXPECT_EQ(vexa_hal_qei_get_state(), HalQeiStateIDLE);
}

TEST_F(HalQei, NullCallbackCrashes) {
    EXPECT_EXIT(in_task([] { vexa_hal_qei_set_delta_pos_callback(nullptr, nullptr); }), vexa_test::halted(),
                "VexaHalQei callback pointer NULL");
}

}  // namespace
