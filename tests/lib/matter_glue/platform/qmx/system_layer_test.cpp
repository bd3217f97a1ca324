// System layer and clock: the layer's states, replacing and extending timers, the pool shared with
// scheduled work, the order of equal expiries, passes of at most 32 callbacks, a deadline across the
// tick wrap, and the real-time clock.
#include <gtest/gtest.h>

#include "PlatformManagerImpl.h"
#include "SystemLayerImplVexa.h"
#include "SystemTimeSupport.h"
#include "core/kernel.h"
#include "matter_test_support.h"
#include "vexa_sim.h"

namespace {

using chip::System::Layer;
using chip::System::LayerImplVexa;
using chip::System::SystemLayerImpl;
using chip::System::Clock::Timeout;

class SystemLayerTest : public ::testing::Test {
protected:
    void SetUp() override { matter_test::boot(); }
};

// Each fire: which timer (its state is an index) and when.
struct Fire {
    uintptr_t id;
    uint64_t at;
};
Fire fires[256];
size_t fire_count = 0;

void record(Layer*, void* state) {
    fires[fire_count++] = Fire{reinterpret_cast<uintptr_t>(state), matter_test::now_ms()};
}

void* id(uintptr_t n) {
    return reinterpret_cast<void*>(n);
}

TEST_F(SystemLayerTest, InitOnlyFromUninitializedAndAgainAfterShutdown) {
    LayerImplVexa& layer = SystemLayerImpl();
    CHIP_ERROR before_init[3];
    ASSERT_TRUE(vexa_sim::run_task([&] {
        before_init[0] = layer.StartTimer(Timeout(1), record, nullptr);
        before_init[1] = layer.ScheduleWork(record, nullptr);
        before_init[2] = layer.HandlePlatformTimer();
    }));
    for (const CHIP_ERROR& err : before_init) EXPECT_EQ(err, CHIP_ERROR_INCORRECT_STATE);

    EXPECT_EQ(layer.Init(), CHIP_NO_ERROR);
    EXPECT_EQ(layer.Init(), CHIP_ERROR_INCORRECT_STATE);
    EXPECT_TRUE(layer.IsInitialized());
    layer.Shutdown();
    EXPECT_FALSE(layer.IsInitialized());
    EXPECT_EQ(layer.Init(), CHIP_NO_ERROR);
}

TEST_F(SystemLayerTest, DestroyingALayerThatStillRunsEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(vexa_sim::run_task([] { LayerImplVexa never_started; }));
    EXPECT_EXIT(
        {
            vexa_sim::run_task([] {
                LayerImplVexa layer;
                (void)layer.Init();
            });
        },
        testing::ExitedWithCode(3), "VerifyOrDie failure at SystemLayerImplVexa.cpp");
}

class RunningStackTest : public SystemLayerTest {
protected:
    void SetUp() override {
        SystemLayerTest::SetUp();
        fire_count = 0;
        ASSERT_TRUE(vexa_sim::run_task([this] { stack_started_ms = matter_test::now_ms(); }));
        ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
        ASSERT_TRUE(vexa_sim::run_task([this] { stack_done_ms = matter_test::now_ms(); }));
    }
    // The start's first step, the key-value store, takes simulated time for its first NVM writes.
    uint64_t stack_started_ms = 0;
    uint64_t stack_done_ms = 0;
};

TEST_F(RunningStackTest, RestartingATimerReplacesIt) {
    // 200 ms from the restart, not 100 from the first start. The restart lies between the two readings
    // (a tick may fall between either and the restart), and the fire may come a tick late: the loop works
    // out its wait before it releases the lock and blocks, and a tick can come in between.
    uint64_t before = 0;
    uint64_t after = 0;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        EXPECT_EQ(SystemLayerImpl().StartTimer(Timeout(100), record, id(1)), CHIP_NO_ERROR);
        before = matter_test::now_ms();
        EXPECT_EQ(SystemLayerImpl().StartTimer(Timeout(200), record, id(1)), CHIP_NO_ERROR);
        after = matter_test::now_ms();
    }));
    vexa_sim::run_for(500);
    ASSERT_EQ(fire_count, 1u);
    EXPECT_GE(fires[0].at - before, 200u);
    EXPECT_LE(fires[0].at - after, 201u);
}

TEST_F(RunningStackTest, TimersAndPendingWorkShareThirtyTwoNodes) {
    // The hourly timer holds one node already.
    CHIP_ERROR timer_refused;
    CHIP_ERROR work_refused;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        for (uintptr_t n = 0; n < 20; ++n) {
            EXPECT_EQ(SystemLayerImpl().StartTimer(Timeout(1000), record, id(100 + n)), CHIP_NO_ERROR);
        }
        for (uintptr_t n = 0; n < 11; ++n) {
            EXPECT_EQ(SystemLayerImpl().ScheduleWork(record, id(200 + n)), CHIP_NO_ERROR);
        }
        timer_refused = SystemLayerImpl().StartTimer(Timeout(1000), record, id(300));
        work_refused = SystemLayerImpl().ScheduleWork(record, id(301));
        EXPECT_EQ(SystemLayerImpl().TimerPoolStats().inUse, 32u);
    }));
    EXPECT_EQ(timer_refused, CHIP_ERROR_NO_MEMORY);
    EXPECT_EQ(work_refused, CHIP_ERROR_NO_MEMORY);

    // Once the loop has run the work, its nodes are free again.
    ASSERT_TRUE(vexa_sim::run_until([] { return fire_count == 11; }, 100));
    CHIP_ERROR after;
    ASSERT_TRUE(
        matter_test::with_stack_lock([&] { after = SystemLayerImpl().ScheduleWork(record, id(302)); }));
    EXPECT_EQ(after, CHIP_NO_ERROR);
    EXPECT_FALSE(SystemLayerImpl().IsTimerActive(record, id(300)));
}

TEST_F(RunningStackTest, EqualExpiriesFireInStartOrderAndDelayZeroOnTheNextPass) {
    const uint64_t started = matter_test::now_ms();
    ASSERT_TRUE(matter_test::with_stack_lock([] {
        // Right after a tick, so all four see the same millisecond.
        vexa_delay_tick(1);
        EXPECT_EQ(SystemLayerImpl().StartTimer(Timeout(50), record, id(3)), CHIP_NO_ERROR);
        EXPECT_EQ(SystemLayerImpl().StartTimer(Timeout(50), record, id(1)), CHIP_NO_ERROR);
        EXPECT_EQ(SystemLayerImpl().StartTimer(Timeout(50), record, id(2)), CHIP_NO_ERROR);
        EXPECT_EQ(SystemLayerImpl().StartTimer(Timeout(0), record, id(9)), CHIP_NO_ERROR);
    }));
    vexa_sim::run_for(100);
    ASSERT_EQ(fire_count, 4u);
    EXPECT_EQ(fires[0].id, 9u);
    EXPECT_LE(fires[0].at - started, 2u);
    const uintptr_t order[] = {3, 1, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fires[i + 1].id, order[i]);
        EXPECT_EQ(fires[i + 1].at, fires[1].at);
    }
}

TEST_F(RunningStackTest, ExtendNeverShortensAndStartsATimerNotArmed) {
    struct Case {
        uintptr_t timer;
        uint32_t armed_ms;  // 0: not armed
        uint32_t extend_ms;
        CHIP_ERROR result;
        uint32_t fires_after_ms;
    };
    static const Case kCases[] = {
        {1, 100, 50, CHIP_NO_ERROR, 100},
        {2, 100, 200, CHIP_NO_ERROR, 200},
        {3, 0, 30, CHIP_NO_ERROR, 30},
        {4, 100, 0, CHIP_ERROR_INVALID_ARGUMENT, 100},
    };
    CHIP_ERROR results[4];
    uint64_t started = 0;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        vexa_delay_tick(1);
        started = matter_test::now_ms();
        for (const Case& c : kCases) {
            if (c.armed_ms != 0) (void)SystemLayerImpl().StartTimer(Timeout(c.armed_ms), record, id(c.timer));
        }
        for (size_t i = 0; i < 4; ++i) {
            results[i] =
                SystemLayerImpl().ExtendTimerTo(Timeout(kCases[i].extend_ms), record, id(kCases[i].timer));
        }
    }));
    vexa_sim::run_for(300);
    ASSERT_EQ(fire_count, 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i], kCases[i].result) << "timer " << kCases[i].timer;
        bool found = false;
        for (size_t f = 0; f < fire_count; ++f) {
            if (fires[f].id != kCases[i].timer) continue;
            found = true;
            EXPECT_EQ(fires[f].at - started, kCases[i].fires_after_ms) << "timer " << kCases[i].timer;
        }
        EXPECT_TRUE(found) << "timer " << kCases[i].timer;
    }
}

int storm_runs = 0;
int runs_when_work_ran = -1;

void storm(Layer* layer, void*) {
    if (++storm_runs == 1) {
        // Work queued now runs when the loop next serves its queue, that is between two passes.
        (void)chip::DeviceLayer::PlatformMgr().ScheduleWork(
            [](intptr_t) { runs_when_work_ran = storm_runs; });
    }
    if (storm_runs < 100) (void)layer->StartTimer(Timeout(0), storm, nullptr);
}

TEST_F(RunningStackTest, CallbackStormRunsThirtyTwoPerPassAndGoesOnAtOnce) {
    uint64_t started = 0;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        started = matter_test::now_ms();
        (void)SystemLayerImpl().StartTimer(Timeout(10), storm, nullptr);
    }));
    ASSERT_TRUE(vexa_sim::run_until([] { return storm_runs == 100; }, 1000));
    EXPECT_EQ(runs_when_work_ran, 32);
    EXPECT_LE(matter_test::now_ms() - started, 12u);
}

TEST_F(RunningStackTest, RealTimeStartsAtTheYear2000WithTheStack) {
    vexa_sim::run_for(1234);
    chip::System::Clock::Milliseconds64 real{};
    chip::System::Clock::Microseconds64 micro{};
    CHIP_ERROR real_result;
    CHIP_ERROR micro_result;
    CHIP_ERROR unset_result;
    uint64_t monotonic = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        auto& clock = chip::System::SystemClock();
        real_result = clock.GetClock_RealTimeMS(real);
        monotonic = clock.GetMonotonicMilliseconds64().count();
        micro_result = clock.GetClock_RealTime(micro);
        (void)clock.SetClock_RealTime(clock.GetMonotonicMicroseconds64());
        chip::System::Clock::Milliseconds64 unset{};
        unset_result = clock.GetClock_RealTimeMS(unset);
    }));
    EXPECT_EQ(real_result, CHIP_NO_ERROR);
    // The real-time clock starts during the stack's start.
    EXPECT_GE(real.count(), 946'684'800'000u + monotonic - stack_done_ms);
    EXPECT_LE(real.count(), 946'684'800'000u + monotonic - stack_started_ms);
    EXPECT_GE(monotonic, 1234u);
    EXPECT_EQ(micro_result, CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
    EXPECT_EQ(unset_result, CHIP_ERROR_REAL_TIME_NOT_SYNCED);
}

class TickWrapTest : public ::testing::Test {
protected:
    // Room for the boot's start of the NVM service and the stack's start before the wrap.
    static constexpr uint32_t kStartTick = 0xFFFFFFFFu - 10000;
    void SetUp() override {
        matter_test::boot(kStartTick);
        fire_count = 0;
        ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
        uint64_t now = 0;
        ASSERT_TRUE(vexa_sim::run_task([&now] { now = matter_test::now_ms(); }));
        ASSERT_LT(now, 0x100000000u - 100);
        vexa_sim::run_for(static_cast<uint32_t>(0x100000000u - 100 - now));
    }
};

TEST_F(TickWrapTest, DeadlineAndMonotonicClockCarryOnAcrossTheWrap) {
    uint64_t started = 0;
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        started = matter_test::now_ms();
        EXPECT_EQ(SystemLayerImpl().StartTimer(Timeout(500), record, id(1)), CHIP_NO_ERROR);
    }));
    EXPECT_LT(started, 0x100000000u);
    vexa_sim::run_for(450);
    EXPECT_EQ(fire_count, 0u);
    vexa_sim::run_for(100);
    ASSERT_EQ(fire_count, 1u);
    EXPECT_GT(fires[0].at, 0x100000000u);
    EXPECT_EQ(fires[0].at - started, 500u);
}

}  // namespace
