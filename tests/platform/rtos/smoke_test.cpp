/*
 * Smoke tests of the simulated kernel: one passes a value through a queue from a delayed sender
 * task to a receiver blocked with no time limit. The other checks that a long sleep advances
 * simulated ticks without costing comparable wall-clock time.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "queue.h"
#include "vexa_sim.h"

TEST(Smoke, TwoTasksPingPong)
{
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
    static StaticQueue_t qs;
    static uint8_t qstore[4 * sizeof(int)];
    QueueHandle_t q = xQueueCreateStatic(4, sizeof(int), qstore, &qs);
    int got = 0;
    vexa_sim::spawn("rx", [&] {
        int v;
        xQueueReceive(q, &v, portMAX_DELAY);
        got = v;
    });
    vexa_sim::spawn("tx", [&] {
        // The sender's 10-tick delay is why at least 10 ticks must have passed once the value
        // arrives.
        vTaskDelay(10);
        int v = 42;
        xQueueSend(q, &v, 0);
    });
    EXPECT_TRUE(vexa_sim::run_until([&] { return got == 42; }, 1000));
    EXPECT_GE(vexa_sim::tick(), 10U);
}

TEST(Smoke, LongDelayIsCheap)
{
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
    bool done = false;
    vexa_sim::spawn("sleeper", [&] {
        // A 120000-tick sleep must finish in under 100 ms of real time, and the tick count must
        // end exactly on the wake-up tick.
        vTaskDelay(120000);
        done = true;
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(vexa_sim::run_until([&] { return done; }, 200000));
    auto wall = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count(), 100);
    EXPECT_EQ(120000U, vexa_sim::tick());
}
