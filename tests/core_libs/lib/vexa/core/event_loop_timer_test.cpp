#include "core/event_loop_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "events_test_support.h"

namespace {

// Fire times of every timer, in ticks since the loop started, in firing order: (timer id, tick).
struct Fire {
    int id;
    uint32_t at;
};

struct Clock {
    VexaEventLoop* loop;
    uint32_t start;
    Fire fires[32];
    int count;
};

Clock clock_;

void record(int id) {
    if (clock_.count < 32) {
        clock_.fires[clock_.count++] = {id, vexa_get_tick() - clock_.start};
    }
}

struct Timed {
    int id = 0;
    VexaEventLoopTimer* timer = nullptr;
    void (*then)(Timed* self) = nullptr;  // runs in the callback after the fire was recorded, if set
    int fired = 0;
    bool running_at_end = false;  // as the loop left it when it stopped
};

void timed_callback(void* context) {
    Timed* timed = static_cast<Timed*>(context);
    timed->fired++;
    record(timed->id);
    if (timed->then) {
        timed->then(timed);
    }
}

void stop_callback(void*) {
    record(0);
    vexa_event_loop_stop(clock_.loop);
}

// Runs a loop in a VexaThread: setup makes the timers, the loop stops at stop_at, then every timer is
// freed and the loop with them; the heap must be back where it was.
void run_loop(uint32_t stop_at, const std::function<void(VexaEventLoop*)>& setup,
              std::vector<Timed*> timers) {
    clock_ = {};
    long delta = -1;
    ASSERT_TRUE(core_test::run_thread([&] {
        size_t before = memmgr_get_free_heap();
        clock_.loop = vexa_event_loop_alloc();
        VexaEventLoopTimer* stop =
            vexa_event_loop_timer_alloc(clock_.loop, stop_callback, VexaEventLoopTimerTypeOnce, nullptr);
        vexa_event_loop_timer_start(stop, stop_at);
        setup(clock_.loop);
        clock_.start = vexa_get_tick();
        vexa_event_loop_run(clock_.loop);
        vexa_event_loop_timer_free(stop);
        for (Timed* timed : timers) {
            timed->running_at_end = vexa_event_loop_timer_is_running(timed->timer);
            vexa_event_loop_timer_free(timed->timer);
        }
        vexa_event_loop_free(clock_.loop);
        delta = static_cast<long>(before) - static_cast<long>(memmgr_get_free_heap());
    }));
    EXPECT_EQ(delta, 0);
}

std::string fires() {
    std::string text;
    for (int i = 0; i < clock_.count; i++) {
        text +=
            (i ? " " : "") + std::to_string(clock_.fires[i].id) + "@" + std::to_string(clock_.fires[i].at);
    }
    return text;
}

VexaEventLoopTimer* make(VexaEventLoop* loop, Timed* timed, VexaEventLoopTimerType type) {
    timed->timer = vexa_event_loop_timer_alloc(loop, timed_callback, type, timed);
    return timed->timer;
}

class EventLoopTimerTest : public ::testing::Test {
protected:
    void SetUp() override { core_test::boot_with_reaper(); }
};

void stall_350(void*) {
    vexa_delay_tick(350);
}

TEST_F(EventLoopTimerTest, PeriodicTimerHeldUpFiresOnceThenKeepsThePhaseOfItsStart) {
    Timed periodic = {1};
    run_loop(550,
             [&](VexaEventLoop* loop) {
                 vexa_event_loop_timer_start(make(loop, &periodic, VexaEventLoopTimerTypePeriodic), 100);
                 // Runs in the first pass, right after the start was applied, and holds the loop up.
                 vexa_event_loop_pend_callback(loop, stall_350, nullptr);
             },
             {&periodic});
    EXPECT_EQ(fires(), "1@350 1@400 1@500 0@550");
}

TEST_F(EventLoopTimerTest, OneShotFiresOnceAndZeroIntervalFiresOnTheNextPass) {
    Timed once = {1};
    Timed zero = {2};
    run_loop(100,
             [&](VexaEventLoop* loop) {
                 vexa_event_loop_timer_start(make(loop, &once, VexaEventLoopTimerTypeOnce), 30);
                 vexa_event_loop_timer_start(make(loop, &zero, VexaEventLoopTimerTypeOnce), 0);
             },
             {&once, &zero});
    EXPECT_EQ(fires(), "2@0 1@30 0@100");
    EXPECT_FALSE(once.running_at_end);
}

Timed* second_of_pair;

void start_then_stop(Timed* self) {
    (void)self;
    vexa_event_loop_timer_start(second_of_pair->timer, 5);
    vexa_event_loop_timer_stop(second_of_pair->timer);
}

TEST_F(EventLoopTimerTest, StartThenStopInOneCallbackNeverFiresAndStopThenStartRunsTheNewInterval) {
    Timed trigger = {1, nullptr, start_then_stop};
    Timed never = {2};
    Timed restarted = {3};
    second_of_pair = &never;
    run_loop(100,
             [&](VexaEventLoop* loop) {
                 vexa_event_loop_timer_start(make(loop, &trigger, VexaEventLoopTimerTypeOnce), 10);
                 make(loop, &never, VexaEventLoopTimerTypeOnce);
                 vexa_event_loop_timer_start(make(loop, &restarted, VexaEventLoopTimerTypePeriodic), 10);
                 vexa_event_loop_timer_stop(restarted.timer);
                 vexa_event_loop_timer_start(restarted.timer, 40);
             },
             {&trigger, &never, &restarted});
    EXPECT_EQ(fires(), "1@10 3@40 3@80 0@100");
    EXPECT_FALSE(never.running_at_end);
}

Timed* restart_target;
bool running_after_start;

void restart_other(Timed* self) {
    (void)self;
    vexa_event_loop_timer_start(restart_target->timer, 30);
    // Still running on its first start: the restart is applied in the loop's next pass.
    running_after_start = vexa_event_loop_timer_is_running(restart_target->timer);
}

TEST_F(EventLoopTimerTest, RestartingARunningTimerCountsFromThePassThatAppliesIt) {
    Timed restarter = {1, nullptr, restart_other};
    Timed target = {2};
    restart_target = &target;
    running_after_start = false;
    bool running_before_applied = true;
    run_loop(100,
             [&](VexaEventLoop* loop) {
                 vexa_event_loop_timer_start(make(loop, &restarter, VexaEventLoopTimerTypeOnce), 20);
                 vexa_event_loop_timer_start(make(loop, &target, VexaEventLoopTimerTypeOnce), 25);
                 running_before_applied = vexa_event_loop_timer_is_running(target.timer);
             },
             {&restarter, &target});
    EXPECT_EQ(fires(), "1@20 2@50 0@100");
    EXPECT_FALSE(running_before_applied);
    EXPECT_TRUE(running_after_start);
}

void stop_self(Timed* self) {
    vexa_event_loop_timer_stop(self->timer);
}

void restart_self_twice(Timed* self) {
    if (self->fired < 3) {
        vexa_event_loop_timer_start(self->timer, 15);
    }
}

TEST_F(EventLoopTimerTest, TimerStoppingItselfStaysStoppedAndOneShotRestartingItselfRunsAgain) {
    Timed stopper = {1, nullptr, stop_self};
    Timed again = {2, nullptr, restart_self_twice};
    run_loop(100,
             [&](VexaEventLoop* loop) {
                 vexa_event_loop_timer_start(make(loop, &stopper, VexaEventLoopTimerTypePeriodic), 20);
                 vexa_event_loop_timer_start(make(loop, &again, VexaEventLoopTimerTypeOnce), 10);
             },
             {&stopper, &again});
    EXPECT_EQ(fires(), "2@10 1@20 2@25 2@40 0@100");
    EXPECT_FALSE(stopper.running_at_end);
}

void pend_marker(Timed* self) {
    (void)self;
    vexa_event_loop_pend_callback(
        clock_.loop, [](void*) { record(9); }, nullptr);
}

TEST_F(EventLoopTimerTest, TimersOfOneDeadlineFireInStartOrderOnePerPassWithOtherWorkBetween) {
    Timed first = {1, nullptr, pend_marker};
    Timed second = {2};
    Timed third = {3};
    run_loop(100,
             [&](VexaEventLoop* loop) {
                 vexa_event_loop_timer_start(make(loop, &second, VexaEventLoopTimerTypeOnce), 10);
                 vexa_event_loop_timer_start(make(loop, &third, VexaEventLoopTimerTypeOnce), 10);
                 // Started last but with a request applied first: a restart re-queues it at the back.
                 vexa_event_loop_timer_start(make(loop, &first, VexaEventLoopTimerTypeOnce), 10);
                 vexa_event_loop_timer_start(second.timer, 10);
                 vexa_event_loop_timer_start(third.timer, 10);
             },
             {&first, &second, &third});
    EXPECT_EQ(fires(), "1@10 9@10 2@10 3@10 0@100");
}

class EventLoopTimerWrapTest : public ::testing::Test {
protected:
    void SetUp() override { core_test::boot_with_reaper_at(0xFFFFFFFFU - 40); }
};

TEST_F(EventLoopTimerWrapTest, DeadlinesSurviveTheWrapOfTheTickCounter) {
    Timed periodic = {1};
    Timed once = {2};
    run_loop(130,
             [&](VexaEventLoop* loop) {
                 vexa_event_loop_timer_start(make(loop, &periodic, VexaEventLoopTimerTypePeriodic), 30);
                 vexa_event_loop_timer_start(make(loop, &once, VexaEventLoopTimerTypeOnce), 100);
             },
             {&periodic, &once});
    EXPECT_EQ(fires(), "1@30 1@60 1@90 2@100 1@120 0@130");
}

std::function<void()> with_loop(void (*body)(VexaEventLoop* loop)) {
    return [body] { body(vexa_event_loop_alloc()); };
}

void nop(void*) {}

const core_test::CrashCase kTimerBreaches[] = {
    {"PeriodicWithIntervalZero", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_timer_start(
             vexa_event_loop_timer_alloc(loop, nop, VexaEventLoopTimerTypePeriodic, nullptr), 0);
     }),
     "vexa_check failed"},
    {"TypeAbovePeriodic", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_timer_alloc(loop, nop, static_cast<VexaEventLoopTimerType>(2), nullptr);
     }),
     "vexa_check failed"},
    {"AllocWithoutCallback", with_loop([](VexaEventLoop* loop) {
         vexa_event_loop_timer_alloc(loop, nullptr, VexaEventLoopTimerTypeOnce, nullptr);
     }),
     "vexa_check failed"},
    {"AllocWithoutLoop", with_loop([](VexaEventLoop*) {
         vexa_event_loop_timer_alloc(nullptr, nop, VexaEventLoopTimerTypeOnce, nullptr);
     }),
     "vexa_check failed"},
    {"StartAfterFree", with_loop([](VexaEventLoop* loop) {
         VexaEventLoopTimer* timer =
             vexa_event_loop_timer_alloc(loop, nop, VexaEventLoopTimerTypeOnce, nullptr);
         vexa_event_loop_timer_free(timer);
         vexa_event_loop_timer_start(timer, 1);
     }),
     "vexa_check failed"},
    {"StopWithoutTimer", with_loop([](VexaEventLoop*) { vexa_event_loop_timer_stop(nullptr); }),
     "vexa_check failed"},
    {"IsRunningWithoutTimer", with_loop([](VexaEventLoop*) { vexa_event_loop_timer_is_running(nullptr); }),
     "vexa_check failed"},
    {"StartFromAnotherThread", with_loop([](VexaEventLoop* loop) {
         static VexaEventLoopTimer* timer;
         timer = vexa_event_loop_timer_alloc(loop, nop, VexaEventLoopTimerTypeOnce, nullptr);
         std::function<void()> other = [] { vexa_event_loop_timer_start(timer, 1); };
         core_test::join_and_free(core_test::start_thread("Other", &other));
     }),
     "vexa_check failed"},
};

class EventLoopTimerBreachTest : public ::testing::TestWithParam<core_test::CrashCase> {};

TEST_P(EventLoopTimerBreachTest, Crashes) {
    core_test::expect_thread_crash(GetParam().body, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Contracts, EventLoopTimerBreachTest, ::testing::ValuesIn(kTimerBreaches),
                         core_test::crash_case_name);

}  // namespace
