// The lockstep harness: reset context, runs bounded by predicates and time, events on the simulated
// clock, and real-time mode with input from another host thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "cmsis_core.h"
#include "semphr.h"
#include "task.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"
#include "vexa_sim_cpu.h"

namespace {

TEST(Harness, ResetRunsMainAsFirmwareBeforeTheScheduler) {
    vexa_sim::power_on();
    bool in_firmware = false;
    BaseType_t state = -1;
    TaskHandle_t current = reinterpret_cast<TaskHandle_t>(1);
    vexa_sim::reset([&] {
        in_firmware = vexa_sim_in_firmware();
        state = xTaskGetSchedulerState();
        current = xTaskGetCurrentTaskHandle();
    });
    EXPECT_TRUE(in_firmware);
    EXPECT_EQ(taskSCHEDULER_NOT_STARTED, state);
    EXPECT_EQ(nullptr, current);
}

TEST(Harness, ResetReturnsPausedOnceMainStartsTheScheduler) {
    vexa_sim::power_on();
    static StaticTask_t storage;
    static StackType_t stack[512];
    static bool ran = false;
    bool after_start = false;
    vexa_sim::reset([&] {
        xTaskCreateStatic(
            [](void*) {
                ran = true;
                vTaskSuspend(nullptr);
            },
            "Init", 512, nullptr, 20, stack, &storage);
        vTaskStartScheduler();
        after_start = true;  // never: the scheduler does not return
    });
    EXPECT_FALSE(ran);
    EXPECT_EQ(taskSCHEDULER_RUNNING, xTaskGetSchedulerState());
    EXPECT_EQ(3U, uxTaskGetNumberOfTasks());
    vexa_sim::run_for(1);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(after_start);
}

TEST(Harness, RunUntilStopsWhenThePredicateHoldsOrTheTimeIsUp) {
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
    int stage = 0;
    vexa_sim::spawn("stages", [&] {
        vTaskDelay(5);
        stage = 1;
        vTaskDelay(100);
        stage = 2;
    });
    EXPECT_TRUE(vexa_sim::run_until([&] { return stage == 1; }, 1000));
    EXPECT_EQ(5U, vexa_sim::tick());
    EXPECT_FALSE(vexa_sim::run_until([&] { return stage == 2; }, 50));
    EXPECT_EQ(55U, vexa_sim::tick());
    EXPECT_EQ(55U, vexa_sim::now_ms());
    EXPECT_FALSE(vexa_sim::run_task([] { vTaskDelay(1000); }, 10));
}

void count_event(void* counter) {
    ++*static_cast<int*>(counter);
}

TEST(Harness, EventsRunInHostContextAtTheirSimulatedTime) {
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
    static int fired = 0;
    static bool host_context = false;
    static uint64_t fired_at = 0;
    uint64_t start = vexa_sim_now_cycles();
    vexa_sim_event_at(
        start + 7 * VEXA_SIM_CYCLES_PER_TICK,
        [](void*) {
            fired++;
            host_context = !vexa_sim_in_firmware();
            fired_at = vexa_sim_now_cycles();
        },
        nullptr);
    int cancelled = 0;
    uint32_t id = vexa_sim_event_at(start + 3 * VEXA_SIM_CYCLES_PER_TICK, count_event, &cancelled);
    vexa_sim_event_cancel(id);
    vexa_sim::run_for(6);
    EXPECT_EQ(0, fired);
    vexa_sim::run_for(2);
    EXPECT_EQ(1, fired);
    EXPECT_TRUE(host_context);
    EXPECT_EQ(start + 7 * VEXA_SIM_CYCLES_PER_TICK, fired_at);
    EXPECT_EQ(0, cancelled);
}

TEST(Harness, InterruptRaisedByAModelEventRunsAsFirmware) {
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
    static bool handler_in_firmware = false;
    static bool event_in_firmware = true;
    static uint64_t handled_at = 0;
    vexa_sim_vector_set(16 + 61, [] {
        handler_in_firmware = vexa_sim_in_firmware();
        handled_at = vexa_sim_now_cycles();
    });
    NVIC_SetPriority(static_cast<IRQn_Type>(61), 10);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(61));
    uint64_t at = vexa_sim_now_cycles() + 2500 * VEXA_SIM_CYCLES_PER_US;
    vexa_sim_event_at(
        at,
        [](void*) {
            event_in_firmware = vexa_sim_in_firmware();
            vexa_sim_irq_raise(61);
        },
        nullptr);
    vexa_sim::run_for(5);
    EXPECT_FALSE(event_in_firmware);
    EXPECT_TRUE(handler_in_firmware);
    EXPECT_EQ(at, handled_at);
}

TEST(Harness, RealTimeFollowsTheHostClock) {
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::start_scheduler();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(vexa_sim::run_task([] { vTaskDelay(30); }, 1000));
    auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(wall.count(), 29);
    EXPECT_LT(wall.count(), 500);
}

TEST(Harness, LineRaisedFromAnotherHostThreadWakesTheIdleCore) {
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::start_scheduler();
    static bool handled = false;
    vexa_sim_vector_set(16 + 60, [] { handled = true; });
    NVIC_SetPriority(static_cast<IRQn_Type>(60), 10);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(60));
    vexa_sim_external_source_add();
    std::thread reader([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        vexa_sim_irq_raise(60);
    });
    EXPECT_TRUE(vexa_sim::run_until([] { return handled; }, 2000));
    reader.join();
    EXPECT_LT(vexa_sim::now_ms(), 1000U);
}

// Real time: host time in which the core did not run is left out of the device's clock, and said.
VexaSimLag noted_lag{};
void record_lag(void*, const VexaSimLag* lag) {
    noted_lag = *lag;
}

int64_t wall_ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

TEST(Harness, RealTimeLeavesOutTimeTheThreadHoldingTheCoreWasNotRun) {
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::start_scheduler();
    vexa_sim_on_lag(record_lag, nullptr);
    static TickType_t ticks = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(vexa_sim::run_task([] {
        TickType_t before = xTaskGetTickCount();
        {
            // The host does not run this thread for 300 ms while it holds the core.
            VexaSimHostScope host;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        vTaskDelay(1);
        ticks = xTaskGetTickCount() - before;
    }));
    EXPECT_GE(wall_ms_since(start), 300);
    EXPECT_LT(ticks, 100U);
    EXPECT_GE(noted_lag.largest_us, 250000U);
}

// A loaded host takes the core's thread off its CPU for a few milliseconds again and again: each gap is
// short, but together they are most of the host's time, and no more than a millisecond of each may
// reach the device's clock.
TEST(Harness, RealTimeLeavesOutManyShortGapsOfTheThreadHoldingTheCore) {
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::start_scheduler();
    static TickType_t ticks = 0;
    constexpr int kGaps = 100;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(vexa_sim::run_task(
        [] {
            TickType_t before = xTaskGetTickCount();
            for (int i = 0; i < kGaps; i++) {
                {
                    VexaSimHostScope host;
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
                (void)xTaskGetTickCount();
            }
            ticks = xTaskGetTickCount() - before;
        },
        20000));
    ASSERT_GE(wall_ms_since(start), 3 * kGaps);
    EXPECT_LT(ticks, static_cast<TickType_t>(2 * kGaps));
}

// The chip's cost of a piece of work is the core's own time, however the host's sleeps fall.
TEST(Harness, RealTimeBusyCostTakesItsTimeOnTheDevicesClock) {
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::start_scheduler();
    static TickType_t ticks = 0;
    ASSERT_TRUE(vexa_sim::run_task([] {
        TickType_t before = xTaskGetTickCount();
        vexa_sim_busy_cycles(50 * 1000 * VEXA_SIM_CYCLES_PER_US);
        ticks = xTaskGetTickCount() - before;
    }));
    EXPECT_GE(ticks, 50U);
    // Host time in which the thread does not run, in a step or between steps, is the cost's own; only
    // the tick handlers' run time adds to it, so twice the cost would be a fault.
    EXPECT_LT(ticks, 100U);
}

// The host keeps the thread off its CPU at every tick of the cost, in the tick's handler or in the
// controller's look after the tick: up to a millisecond of each such gap reaches the device's clock,
// and it is the cost's time, not more.
void host_gap() {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

enum class GapIn { TickHandler, ControllersLook };

class HarnessBusyGap : public ::testing::TestWithParam<GapIn> {};

TEST_P(HarnessBusyGap, RealTimeBusyCostIsNotStretchedByGapsBetweenItsSteps) {
    const GapIn gap = GetParam();
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::start_scheduler();
    if (gap == GapIn::TickHandler) {
        vexa_sim_vector_set(15, [] {
            {
                VexaSimHostScope host;
                host_gap();
            }
            xPortSysTickHandler();
        });
    }
    static std::atomic<bool> done{false};
    static TickType_t ticks = 0;
    vexa_sim::spawn("cost", [] {
        TickType_t before = xTaskGetTickCount();
        vexa_sim_busy_cycles(50 * 1000 * VEXA_SIM_CYCLES_PER_US);
        ticks = xTaskGetTickCount() - before;
        done = true;
    });
    ASSERT_TRUE(vexa_sim::run_until(
        [gap] {
            if (gap == GapIn::ControllersLook) host_gap();
            return done.load();
        },
        10000));
    EXPECT_GE(ticks, 49U);
    EXPECT_LT(ticks, 60U);
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessBusyGap,
                         ::testing::Values(GapIn::TickHandler, GapIn::ControllersLook),
                         [](const ::testing::TestParamInfo<GapIn>& info) {
                             return info.param == GapIn::TickHandler ? "InTheTickHandler"
                                                                     : "InTheControllersLook";
                         });

// A thread outside the core reads the clock while the core switches tasks, waits idle and loses host
// time again and again: every read is at least the one before it, for that reader and for the core.
TEST(Harness, RealTimeClockNeverStepsBackForAReaderOutsideTheCore) {
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::start_scheduler();
    static std::atomic<bool> done{false};
    static std::atomic<uint64_t> outside_reads{0};
    static std::atomic<uint64_t> outside_steps_back{0};
    static uint64_t core_steps_back = 0;
    std::thread reader([] {
        uint64_t last = vexa_sim_now_cycles();
        while (!done.load()) {
            const uint64_t t = vexa_sim_now_cycles();
            if (t < last) outside_steps_back++;
            last = std::max(last, t);
            outside_reads++;
        }
    });
    const auto peer = [] {
        for (;;) {
            vTaskDelay(1);
        }
    };
    vexa_sim::spawn("peer", peer, 16);
    ASSERT_TRUE(vexa_sim::run_task(
        [] {
            uint64_t last = vexa_sim_now_cycles();
            for (int i = 0; i < 2000; i++) {
                if (i % 20 == 0) {
                    // The host keeps the thread holding the core from running for a while.
                    VexaSimHostScope host;
                    std::this_thread::sleep_for(std::chrono::microseconds(1500));
                }
                taskYIELD();
                if (i % 100 == 0) vTaskDelay(1);
                const uint64_t t = vexa_sim_now_cycles();
                if (t < last) core_steps_back++;
                last = t;
            }
        },
        20000));
    done = true;
    reader.join();
    EXPECT_GT(outside_reads.load(), 1000U);
    EXPECT_EQ(0U, outside_steps_back.load());
    EXPECT_EQ(0U, core_steps_back);
}

// Inside a run the controller's looks at the core are the core's time, up to the lag limit each: a
// look that takes 0.6 ms of the host's time moves the device's clock by at least that, however loaded
// the host. The two tasks share their priority, so the core often pauses just after a switch.
TEST(Harness, RealTimeControllersLooksInsideARunCountAsTheCoresTime) {
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::start_scheduler();
    const auto busy = [] {
        for (;;) {
            taskYIELD();
        }
    };
    vexa_sim::spawn("busy 1", busy);
    vexa_sim::spawn("busy 2", busy);
    constexpr int kLooks = 200;
    const uint64_t before = vexa_sim::now_ms();
    int looks = 0;
    ASSERT_TRUE(vexa_sim::run_until(
        [&] {
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(600)) {
            }
            return ++looks == kLooks;
        },
        20000));
    EXPECT_GE(vexa_sim::now_ms() - before, static_cast<uint64_t>(kLooks * 6 / 10));
}

TEST(Harness, RealTimeIdleWaitStoppedPastItsDeadlineLeavesTheRestOut) {
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::start_scheduler();
    vexa_sim_on_lag(record_lag, nullptr);
    static TickType_t woke_after = 0;
    const pid_t test = getpid();
    // Stopped for 600 ms while the task waits 200 ms: the wait ends at its deadline, and the rest of the
    // stop is not device time.
    const pid_t stopper = fork();
    ASSERT_GE(stopper, 0);
    if (stopper == 0) {
        usleep(50000);
        kill(test, SIGSTOP);
        usleep(600000);
        kill(test, SIGCONT);
        _exit(0);
    }
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(vexa_sim::run_task([] {
        static StaticSemaphore_t storage;
        SemaphoreHandle_t never_given = xSemaphoreCreateBinaryStatic(&storage);
        TickType_t before = xTaskGetTickCount();
        (void)xSemaphoreTake(never_given, 200);
        woke_after = xTaskGetTickCount() - before;
    }));
    const int64_t wall = wall_ms_since(start);
    waitpid(stopper, nullptr, 0);
    ASSERT_GE(wall, 600) << "the process was not stopped";
    EXPECT_GE(woke_after, 200U);
    EXPECT_LT(woke_after, 250U);
    EXPECT_LT(vexa_sim::now_ms(), static_cast<uint64_t>(wall - 300));
    EXPECT_GE(noted_lag.largest_us, 300000U);
}

// A core thread that holds the core past the watchdog's time without reaching a switch point is a spin
// only when it runs all that time: the host not running it (it sleeps, or the whole process is
// stopped) is no spin, and the run goes on.
enum class HeldBy { ThreadNotRun, ProcessStopped };

// At most that much of the thread's CPU time, however loaded the host.
void compute_for(std::chrono::milliseconds wall) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < wall) {
    }
}

class HarnessStallWatch : public ::testing::TestWithParam<HeldBy> {};

TEST_P(HarnessStallWatch, HoldingTheCoreWithoutRunningIsNoSpin) {
    static HeldBy held;
    held = GetParam();
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::start_scheduler();
    static bool returned = false;
    ASSERT_TRUE(vexa_sim::run_task([] {
        VexaSimHostScope host;
        if (held == HeldBy::ThreadNotRun) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        } else {
            // Computes for 0.3 s, through a stop of the process for 1.5 s, and 0.3 s on.
            compute_for(std::chrono::milliseconds(300));
            const pid_t test = getpid();
            const pid_t stopper = fork();
            if (stopper == 0) {
                kill(test, SIGSTOP);
                usleep(1500000);
                kill(test, SIGCONT);
                _exit(0);
            }
            while (waitpid(stopper, nullptr, WNOHANG) == 0) {
            }
            compute_for(std::chrono::milliseconds(300));
        }
        returned = true;
    }));
    EXPECT_TRUE(returned);
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessStallWatch,
                         ::testing::Values(HeldBy::ThreadNotRun, HeldBy::ProcessStopped),
                         [](const ::testing::TestParamInfo<HeldBy>& info) {
                             return info.param == HeldBy::ThreadNotRun ? "ThreadNotRun" : "ProcessStopped";
                         });

// A task that spins without a switch point ends the run as the chip's watchdog would, in virtual time
// too, where the spin never moves the clock.
class HarnessStallWatchDeath : public ::testing::TestWithParam<vexa_sim::TimeMode> {};

TEST_P(HarnessStallWatchDeath, TaskThatSpinsEndsTheRunNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const vexa_sim::TimeMode mode = GetParam();
    EXPECT_EXIT(
        {
            vexa_sim::power_on(mode);
            vexa_sim::start_scheduler();
            vexa_sim::run_task(
                [] {
                    for (volatile bool spinning = true; spinning;) {
                    }
                },
                60000, 20);
        },
        ::testing::ExitedWithCode(VEXA_SIM_EXIT_HALT),
        "the core ran [0-9]+ ms without reaching a switch point, in task \"run_task\"");
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessStallWatchDeath,
                         ::testing::Values(vexa_sim::TimeMode::Virtual, vexa_sim::TimeMode::Real),
                         [](const ::testing::TestParamInfo<vexa_sim::TimeMode>& info) {
                             return info.param == vexa_sim::TimeMode::Virtual ? "VirtualTime" : "RealTime";
                         });

TEST(HarnessDeath, KernelCallFromAForeignHostThreadIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            vexa_sim::power_on();
            vexa_sim::start_scheduler();
            std::thread([] { xTaskGetTickCount(); }).join();
        },
        "does not hold the simulated core");
}

}  // namespace
