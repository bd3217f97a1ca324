// Scheduling on the simulated core: pre-emption, deferred switches, delays and ticks, deletion,
// statistics and the deadlock report.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "death_test.h"
#include "queue.h"
#include "semphr.h"
#include "task.h"
#include "vexa_sim.h"

namespace {

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override {
        vexa_sim::power_on();
        vexa_sim::start_scheduler();
    }
};

// What woke a waiting task, for the table of pre-emption cases.
enum class Signal { Give, Send, Notify };

struct PreemptionCase {
    Signal signal;
    UBaseType_t waiter_priority;
    const char* order;  // s: signaller before, w: waiter woken, a: signaller after
};

class Preemption : public ::testing::TestWithParam<PreemptionCase> {};

std::string preemption_case_text(const PreemptionCase& c) {
    static const char* const signals[] = {"Give", "Send", "Notify"};
    return std::string(signals[static_cast<int>(c.signal)]) + "ToPriority" +
           std::to_string(c.waiter_priority);
}

std::string preemption_case_name(const ::testing::TestParamInfo<PreemptionCase>& info) {
    return preemption_case_text(info.param);
}

void PrintTo(const PreemptionCase& c, std::ostream* out) {
    *out << preemption_case_text(c);
}

TEST_P(Preemption, WakingAMoreUrgentTaskSwitchesAtOnce) {
    const PreemptionCase& c = GetParam();
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
    static StaticSemaphore_t semaphore_storage;
    static StaticQueue_t queue_storage;
    static uint8_t queue_items[4];
    SemaphoreHandle_t semaphore = xSemaphoreCreateBinaryStatic(&semaphore_storage);
    QueueHandle_t queue = xQueueCreateStatic(4, 1, queue_items, &queue_storage);
    std::string order;
    TaskHandle_t waiter = vexa_sim::spawn(
        "waiter",
        [&] {
            uint8_t item;
            switch (c.signal) {
                case Signal::Give:
                    xSemaphoreTake(semaphore, portMAX_DELAY);
                    break;
                case Signal::Send:
                    xQueueReceive(queue, &item, portMAX_DELAY);
                    break;
                case Signal::Notify:
                    xTaskNotifyWaitIndexed(1, 0, 0, nullptr, portMAX_DELAY);
                    break;
            }
            order += 'w';
        },
        c.waiter_priority);
    vexa_sim::run_for(5);
    vexa_sim::spawn(
        "signaller",
        [&] {
            order += 's';
            uint8_t item = 7;
            switch (c.signal) {
                case Signal::Give:
                    xSemaphoreGive(semaphore);
                    break;
                case Signal::Send:
                    xQueueSend(queue, &item, 0);
                    break;
                case Signal::Notify:
                    xTaskNotifyIndexed(waiter, 1, 1, eSetBits);
                    break;
            }
            order += 'a';
        },
        10);
    vexa_sim::run_for(10);
    EXPECT_EQ(c.order, order);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Preemption,
    ::testing::Values(PreemptionCase{Signal::Give, 20, "swa"}, PreemptionCase{Signal::Give, 10, "saw"},
                      PreemptionCase{Signal::Give, 5, "saw"}, PreemptionCase{Signal::Send, 20, "swa"},
                      PreemptionCase{Signal::Send, 10, "saw"}, PreemptionCase{Signal::Send, 5, "saw"},
                      PreemptionCase{Signal::Notify, 20, "swa"}, PreemptionCase{Signal::Notify, 10, "saw"},
                      PreemptionCase{Signal::Notify, 5, "saw"}),
    preemption_case_name);

TEST_F(Scheduler, WaitersAreWokenByPriorityThenInArrivalOrder) {
    static StaticSemaphore_t storage;
    SemaphoreHandle_t semaphore = xSemaphoreCreateCountingStatic(10, 0, &storage);
    std::string order;
    const struct {
        const char* name;
        UBaseType_t priority;
    } waiters[] = {{"a", 5}, {"b", 20}, {"c", 12}, {"d", 20}, {"e", 12}};
    for (const auto& waiter : waiters) {
        vexa_sim::spawn(
            waiter.name,
            [&order, &semaphore, name = waiter.name] {
                xSemaphoreTake(semaphore, portMAX_DELAY);
                order += name;
            },
            waiter.priority);
        vexa_sim::run_for(1);
    }
    vexa_sim::spawn(
        "giver",
        [&] {
            for (int i = 0; i < 5; i++) {
                xSemaphoreGive(semaphore);
            }
        },
        1);
    vexa_sim::run_for(10);
    EXPECT_EQ("bdcea", order);
}

enum class Deferral { CriticalSection, SchedulerSuspended };

class DeferredSwitch : public ::testing::TestWithParam<Deferral> {};

void PrintTo(Deferral deferral, std::ostream* out) {
    *out << (deferral == Deferral::CriticalSection ? "CriticalSection" : "SchedulerSuspended");
}

TEST_P(DeferredSwitch, WakeInsideHappensAtTheOutermostEnd) {
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
    std::string order;
    BaseType_t resumed = pdFALSE;
    TaskHandle_t urgent = vexa_sim::spawn(
        "urgent",
        [&] {
            xTaskNotifyWait(0, 0, nullptr, portMAX_DELAY);
            order += 'U';
        },
        20);
    vexa_sim::run_for(1);
    vexa_sim::spawn(
        "low",
        [&] {
            if (GetParam() == Deferral::CriticalSection) {
                taskENTER_CRITICAL();
                taskENTER_CRITICAL();
                xTaskNotifyGive(urgent);
                order += 'a';
                taskEXIT_CRITICAL();
                order += 'b';
                taskEXIT_CRITICAL();
            } else {
                vTaskSuspendAll();
                vTaskSuspendAll();
                xTaskNotifyGive(urgent);
                order += 'a';
                EXPECT_EQ(pdFALSE, xTaskResumeAll());
                order += 'b';
                resumed = xTaskResumeAll();
            }
            order += 'c';
        },
        5);
    vexa_sim::run_for(5);
    EXPECT_EQ("abUc", order);
    if (GetParam() == Deferral::SchedulerSuspended) {
        EXPECT_EQ(pdTRUE, resumed);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeferredSwitch,
                         ::testing::Values(Deferral::CriticalSection, Deferral::SchedulerSuspended),
                         [](const ::testing::TestParamInfo<Deferral>& info) {
                             return info.param == Deferral::CriticalSection ? "CriticalSection"
                                                                            : "SchedulerSuspended";
                         });

TEST_F(Scheduler, ResumeAllWithNothingToSwitchReportsNoSwitch) {
    BaseType_t resumed = pdTRUE;
    BaseType_t state_inside = -1;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        vTaskSuspendAll();
        state_inside = xTaskGetSchedulerState();
        resumed = xTaskResumeAll();
    }));
    EXPECT_EQ(taskSCHEDULER_SUSPENDED, state_inside);
    EXPECT_EQ(pdFALSE, resumed);
    EXPECT_EQ(taskSCHEDULER_RUNNING, xTaskGetSchedulerState());
}

TEST_F(Scheduler, TicksWhileSuspendedAreCountedAtResume) {
    TickType_t inside = 0;
    TickType_t after = 0;
    TickType_t before = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        before = xTaskGetTickCount();
        vTaskSuspendAll();
        for (int i = 0; i < 5000; i++) {
            vexa_sim_switch_point();  // 1 us each in virtual time
        }
        inside = xTaskGetTickCount();
        xTaskResumeAll();
        after = xTaskGetTickCount();
    }));
    EXPECT_EQ(before, inside);
    EXPECT_EQ(before + 5, after);
}

TEST_F(Scheduler, EqualPrioritiesShareTheCoreAtEachTick) {
    uint32_t rounds[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        vexa_sim::spawn(
            i == 0 ? "spin0" : "spin1",
            [&rounds, i] {
                for (;;) {
                    vexa_sim_switch_point();
                    rounds[i]++;
                }
            },
            8);
    }
    vexa_sim::run_for(20);
    // About 1000 rounds per tick each; neither starves the other.
    EXPECT_GT(rounds[0], 8000U);
    EXPECT_GT(rounds[1], 8000U);
}

TEST_F(Scheduler, YieldGoesBehindEqualTasks) {
    // The order of equal tasks is the plain schedule's; a seed's time slice may switch them anywhere.
    vexa_sim::without_jitter();
    std::string order;
    for (char name : std::string("xy")) {
        vexa_sim::spawn(
            std::string(1, name).c_str(),
            [&order, name] {
                for (int i = 0; i < 3; i++) {
                    order += name;
                    taskYIELD();
                }
            },
            9);
    }
    vexa_sim::run_for(1);
    EXPECT_EQ("xyxyxy", order);
}

TEST_F(Scheduler, DelaysCountTicks) {
    struct Case {
        TickType_t delay;
        TickType_t expected;
    };
    const Case cases[] = {{1, 1}, {7, 7}, {1000, 1000}};
    for (const Case& c : cases) {
        TickType_t elapsed = 0;
        ASSERT_TRUE(vexa_sim::run_task([&] {
            TickType_t start = xTaskGetTickCount();
            vTaskDelay(c.delay);
            elapsed = xTaskGetTickCount() - start;
        }));
        EXPECT_EQ(c.expected, elapsed) << "delay " << c.delay;
    }
}

TEST_F(Scheduler, DelayUntilKeepsAFixedPeriod) {
    std::vector<TickType_t> wakes;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        TickType_t last = xTaskGetTickCount();
        for (int i = 0; i < 3; i++) {
            vTaskDelay(3);  // work that takes a while
            vTaskDelayUntil(&last, 10);
            wakes.push_back(xTaskGetTickCount());
        }
    }));
    ASSERT_EQ(3U, wakes.size());
    EXPECT_EQ(wakes[0] + 10, wakes[1]);
    EXPECT_EQ(wakes[1] + 10, wakes[2]);
}

TEST_F(Scheduler, LongDelayInVirtualTimeCostsLittleWallTime) {
    bool done = false;
    vexa_sim::spawn("sleeper", [&] {
        vTaskDelay(120000);
        done = true;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(vexa_sim::run_until([&] { return done; }, 130000));
    auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Two minutes of virtual time would take two minutes if idle ticks were waited out; the bound leaves
    // room for a loaded machine and a sanitizer build.
    EXPECT_LT(wall.count(), 2000);
    EXPECT_GE(vexa_sim::tick(), 120000U);
}

TEST(SchedulerTickWrap, DelaysAndTimeOutsCrossTheWrap) {
    vexa_sim::power_on(vexa_sim::TimeMode::Virtual, 0xFFFFFFF0U);
    vexa_sim::start_scheduler();
    TickType_t woke_at = 0;
    BaseType_t early = pdTRUE;
    BaseType_t late = pdFALSE;
    TickType_t left = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        TimeOut_t timeout;
        TickType_t wait = 40;
        vTaskSetTimeOutState(&timeout);
        vTaskDelay(30);  // crosses 0xFFFFFFFF -> 0
        woke_at = xTaskGetTickCount();
        early = xTaskCheckForTimeOut(&timeout, &wait);
        left = wait;
        vTaskDelay(wait);
        late = xTaskCheckForTimeOut(&timeout, &wait);
    }));
    EXPECT_EQ(0xFFFFFFF0U + 30U, woke_at);
    EXPECT_EQ(pdFALSE, early);
    EXPECT_EQ(10U, left);
    EXPECT_EQ(pdTRUE, late);
}

// Set by the parked task's code after its suspend, or by a destructor of its frame.
struct ParkedFlags {
    bool ran_on = false;
    bool destructor_ran = false;
};

struct SetOnDestruction {
    bool* flag;
    ~SetOnDestruction() { *flag = true; }
};

TEST_F(Scheduler, DeletingAParkedTaskEndsItWithoutRunningItsCode) {
    ParkedFlags flags;
    static StaticTask_t storage;
    static StackType_t stack[256];
    TaskHandle_t parked = xTaskCreateStatic(
        [](void* parameter) {
            ParkedFlags* flags = static_cast<ParkedFlags*>(parameter);
            SetOnDestruction guard{&flags->destructor_ran};
            vTaskSuspend(nullptr);
            flags->ran_on = true;
            vTaskSuspend(nullptr);
        },
        "parked", 256, &flags, 12, stack, &storage);
    EXPECT_EQ(reinterpret_cast<TaskHandle_t>(&storage), parked);
    vexa_sim::run_for(2);
    UBaseType_t before = uxTaskGetNumberOfTasks();
    EXPECT_EQ(eSuspended, eTaskGetState(parked));
    ASSERT_TRUE(vexa_sim::run_task([&] { vTaskDelete(parked); }));
    EXPECT_EQ(before - 1, uxTaskGetNumberOfTasks());
    EXPECT_EQ(eDeleted, eTaskGetState(parked));
    // The storage is free again: a new task on it runs normally.
    bool second = false;
    xTaskCreateStatic(
        [](void* flag) {
            *static_cast<bool*>(flag) = true;
            vTaskSuspend(nullptr);
        },
        "again", 256, &second, 12, stack, &storage);
    vexa_sim::run_for(2);
    EXPECT_TRUE(second);
    EXPECT_FALSE(flags.ran_on);
    EXPECT_FALSE(flags.destructor_ran);
}

TEST_F(Scheduler, DeletingATaskPreemptedInsideAKernelCall) {
    // The ending task wakes its reaper, which is more urgent, and is deleted before it gets back.
    static StaticQueue_t queue_storage;
    static uint8_t items[4 * sizeof(TaskHandle_t)];
    QueueHandle_t reaper_queue = xQueueCreateStatic(4, sizeof(TaskHandle_t), items, &queue_storage);
    bool ran_on = false;
    vexa_sim::spawn(
        "reaper",
        [&] {
            TaskHandle_t ending;
            xQueueReceive(reaper_queue, &ending, portMAX_DELAY);
            vTaskDelete(ending);
        },
        20);
    vexa_sim::spawn(
        "ending",
        [&] {
            TaskHandle_t me = xTaskGetCurrentTaskHandle();
            xQueueSend(reaper_queue, &me, portMAX_DELAY);
            ran_on = true;
            vTaskSuspend(nullptr);
        },
        10);
    UBaseType_t before = uxTaskGetNumberOfTasks();
    vexa_sim::run_for(5);
    EXPECT_FALSE(ran_on);
    EXPECT_EQ(before - 2, uxTaskGetNumberOfTasks());
}

TEST_F(Scheduler, TestThreadCanSuspendAndDeleteTheTaskItPaused) {
    uint32_t busy_rounds = 0;
    uint32_t other_rounds = 0;
    TaskHandle_t busy = vexa_sim::spawn(
        "busy",
        [&] {
            for (;;) {
                vexa_sim_switch_point();
                busy_rounds++;
            }
        },
        10);
    vexa_sim::spawn(
        "other",
        [&] {
            for (;;) {
                vTaskDelay(1);
                other_rounds++;
            }
        },
        5);
    vexa_sim::run_for(3);
    ASSERT_EQ(busy, xTaskGetCurrentTaskHandle());  // paused in the middle of its loop
    EXPECT_EQ(0U, other_rounds);
    vTaskSuspend(busy);
    uint32_t at_suspend = busy_rounds;
    vexa_sim::run_for(3);
    EXPECT_EQ(at_suspend, busy_rounds);
    EXPECT_GE(other_rounds, 2U);
    vTaskResume(busy);
    vexa_sim::run_for(2);
    EXPECT_GT(busy_rounds, at_suspend);
    ASSERT_EQ(busy, xTaskGetCurrentTaskHandle());
    vTaskDelete(busy);
    uint32_t at_delete = busy_rounds;
    uint32_t other_at_delete = other_rounds;
    vexa_sim::run_for(5);
    EXPECT_EQ(at_delete, busy_rounds);
    EXPECT_GT(other_rounds, other_at_delete);
}

TEST_F(Scheduler, SuspendedTaskRunsAgainAfterResume) {
    int steps = 0;
    TaskHandle_t task = vexa_sim::spawn("stepper", [&] {
        steps++;
        vTaskSuspend(nullptr);
        steps++;
    });
    vexa_sim::run_for(3);
    EXPECT_EQ(1, steps);
    ASSERT_TRUE(vexa_sim::run_task([&] { vTaskResume(task); }));
    vexa_sim::run_for(1);
    EXPECT_EQ(2, steps);
}

TEST_F(Scheduler, SystemStateListsEveryTask) {
    TaskHandle_t worker = vexa_sim::spawn(
        "worker", [] { vTaskDelay(portMAX_DELAY); }, 7, 2048);
    vexa_sim::run_for(1);
    std::vector<TaskStatus_t> status(uxTaskGetNumberOfTasks());
    uint32_t total = 0;
    UBaseType_t count = uxTaskGetSystemState(status.data(), status.size(), &total);
    ASSERT_EQ(3U, count);
    EXPECT_EQ(0U, uxTaskGetSystemState(status.data(), 2, nullptr));
    bool seen_idle = false;
    bool seen_timer = false;
    for (const TaskStatus_t& s : status) {
        if (std::string(s.pcTaskName) == "(-_-)") {
            seen_idle = true;
            EXPECT_EQ(xTaskGetIdleTaskHandle(), s.xHandle);
            EXPECT_EQ(0U, s.uxCurrentPriority);
        } else if (std::string(s.pcTaskName) == "TimersSrv") {
            seen_timer = true;
            EXPECT_EQ(30U, s.uxCurrentPriority);
            EXPECT_EQ(eBlocked, s.eCurrentState);
        } else {
            EXPECT_EQ(worker, s.xHandle);
            EXPECT_STREQ("worker", s.pcTaskName);
            EXPECT_EQ(eBlocked, s.eCurrentState);
            EXPECT_EQ(7U, s.uxBasePriority);
            // end - start + 4 is the stack size in bytes.
            EXPECT_EQ(2048, reinterpret_cast<uint8_t*>(s.pxEndOfStack) -
                                reinterpret_cast<uint8_t*>(s.pxStackBase) + 4);
        }
    }
    EXPECT_TRUE(seen_idle);
    EXPECT_TRUE(seen_timer);
}

TEST_F(Scheduler, IdleIsCreditedWithSkippedTime) {
    vexa_sim::run_for(1000);
    std::vector<TaskStatus_t> status(uxTaskGetNumberOfTasks());
    uint32_t total = 0;
    uxTaskGetSystemState(status.data(), status.size(), &total);
    for (const TaskStatus_t& s : status) {
        if (s.xHandle == xTaskGetIdleTaskHandle()) {
            // One second at 180 MHz, nearly all of it idle.
            EXPECT_GT(s.ulRunTimeCounter, 179000000U);
            EXPECT_LE(s.ulRunTimeCounter, total);
        }
    }
    EXPECT_GE(total, 180000000U);
}

// A frame of its own: inlined into the task's, a sanitizer marks the bottom of the joint frame on entry,
// so the deep use would show before it happens.
[[gnu::noinline]] void touch_deep_stack() {
    volatile uint8_t deep[16384];
    for (auto& b : deep) {
        b = 1;
    }
}

TEST_F(Scheduler, StackHighWaterMarkFallsWithUseAndNeverRises) {
    UBaseType_t fresh = 0;
    UBaseType_t after_light = 0;
    UBaseType_t after_deep = 0;
    UBaseType_t after_return = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        fresh = uxTaskGetStackHighWaterMark(nullptr);
        volatile uint8_t light[256];
        for (auto& b : light) {
            b = 1;
        }
        after_light = uxTaskGetStackHighWaterMark(nullptr);
        touch_deep_stack();
        after_deep = uxTaskGetStackHighWaterMark(nullptr);
        after_return = uxTaskGetStackHighWaterMark(nullptr);
    }));
    // run_task's stack is 16384 bytes, 4096 words.
    EXPECT_LE(fresh, 4096U);
    EXPECT_GT(fresh, 3500U);
    EXPECT_LE(after_light, fresh);
    EXPECT_LT(after_deep, after_light);
    EXPECT_EQ(after_deep, after_return);
}

TEST_F(Scheduler, ThreadLocalPointersArePerTask) {
    int a = 0;
    int b = 0;
    TaskHandle_t first = vexa_sim::spawn("first", [] { vTaskSuspend(nullptr); });
    TaskHandle_t second = vexa_sim::spawn("second", [] { vTaskSuspend(nullptr); });
    vexa_sim::run_for(1);
    vTaskSetThreadLocalStoragePointer(first, 2, &a);
    vTaskSetThreadLocalStoragePointer(second, 2, &b);
    vTaskSetThreadLocalStoragePointer(second, 0, &a);
    EXPECT_EQ(&a, pvTaskGetThreadLocalStoragePointer(first, 2));
    EXPECT_EQ(&b, pvTaskGetThreadLocalStoragePointer(second, 2));
    EXPECT_EQ(&a, pvTaskGetThreadLocalStoragePointer(second, 0));
    EXPECT_EQ(nullptr, pvTaskGetThreadLocalStoragePointer(first, 1));
    EXPECT_STREQ("second", pcTaskGetName(second));
}

TEST(SchedulerDeath, DeadlockIsReportedWithEveryTask) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vexa_sim::power_on();
            vexa_sim::start_scheduler();
            static StaticSemaphore_t first_storage;
            static StaticSemaphore_t second_storage;
            static SemaphoreHandle_t first = xSemaphoreCreateMutexStatic(&first_storage);
            static SemaphoreHandle_t second = xSemaphoreCreateMutexStatic(&second_storage);
            vexa_sim::spawn("lock_ab", [] {
                xSemaphoreTake(first, portMAX_DELAY);
                vTaskDelay(5);
                xSemaphoreTake(second, portMAX_DELAY);
            });
            vexa_sim::spawn("lock_ba", [] {
                xSemaphoreTake(second, portMAX_DELAY);
                vTaskDelay(5);
                xSemaphoreTake(first, portMAX_DELAY);
            });
            vexa_sim_run_forever();
        },
        vexa_test::deadlocked(),
        "deadlock(.|\n)*\"\\(-_-\\)\" priority 0(.|\n)*\"TimersSrv\" priority 30 \\(base 30\\): blocked, "
        "waits for "
        "an item of queue(.|\n)*\"lock_ab\" priority 16 \\(base 16\\): blocked, waits for "
        "mutex(.|\n)*forever(.|\n)*"
        "\"lock_ba\"");
}

TEST(SchedulerDeath, BlockingWhileTheSchedulerIsSuspendedAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vexa_sim::power_on();
            vexa_sim::start_scheduler();
            vexa_sim::run_task([] {
                vTaskSuspendAll();
                vTaskDelay(1);
            });
        },
        vexa_test::halted(), "FreeRTOS Assert");
}

}  // namespace
