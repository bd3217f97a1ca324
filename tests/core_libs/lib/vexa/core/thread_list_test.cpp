// Thread list: the figures of every task after a known load in virtual time, rows appearing and going,
// and the share arithmetic on chosen counters.
#include "core/thread_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/kernel.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "core/thread_list_i.h"
#include "core_test_support.h"
#include "primitive_test_support.h"
#include "task.h"
#include "vexa_chip_regs.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_interrupt.h"
#include "vexa_sim.h"

// The board's dispatcher of the encoder slot, installed in the vector table by the start-up code.
extern "C" void IRQ049_Handler(void);

namespace {

using core_test::CrashCase;

class ThreadListTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_test::boot(true, [] { core_test::start_reaper(); });
    }
};

// A copy of one row, taken in firmware and checked on the test thread.
struct Row {
    char name[VEXA_THREAD_LIST_TEXT_SIZE];
    char app_id[VEXA_THREAD_LIST_TEXT_SIZE];
    char state[16];
    VexaThreadPriority priority;
    uint32_t stack_size;
    uint32_t stack_min_free;
    size_t heap;
    float cpu;
};

struct Snapshot {
    Row rows[16];
    size_t size;
    float isr_time;

    const Row* find(const char* name) const {
        for (size_t i = 0; i < size; i++) {
            if (strcmp(rows[i].name, name) == 0) {
                return &rows[i];
            }
        }
        return nullptr;
    }
};

void take_snapshot(VexaThreadList* list, Snapshot* snapshot) {
    vexa_thread_enumerate(list);
    snapshot->size = vexa_thread_list_size(list);
    snapshot->isr_time = vexa_thread_list_get_isr_time(list);
    for (size_t i = 0; i < snapshot->size && i < std::size(snapshot->rows); i++) {
        VexaThreadListItem* item = vexa_thread_list_get_at(list, i);
        Row& row = snapshot->rows[i];
        strcpy(row.name, item->name);
        strcpy(row.app_id, item->app_id);
        strncpy(row.state, item->state, sizeof(row.state) - 1);
        row.priority = item->priority;
        row.stack_size = item->stack_size;
        row.stack_min_free = item->stack_min_free;
        row.heap = item->heap;
        row.cpu = item->cpu;
    }
}

// The interrupt of the encoder slot, whose handler spins for 1 ms.
constexpr auto kQeiLine = static_cast<IRQn_Type>(VEXA_CHIP_IRQ_QEI);

void spin_one_millisecond(void*) {
    vexa_hal_cortex_delay_us(1000);
}

// In every 10 ms "Busy" (priority 17) spins 3 ms and raises an interrupt whose handler spins 1 ms; the
// list is refreshed 1000 ms apart.
TEST_F(ThreadListTest, FiguresAfterAKnownLoad) {
    static Snapshot first, second;
    static uint32_t busy_stack_space = 0;
    ASSERT_TRUE(vexa_sim::run_task(
        [&] {
            vexa_sim_vector_set(16 + VEXA_CHIP_IRQ_QEI, IRQ049_Handler);
            vexa_hal_interrupt_set_isr(VexaHalInterruptIdQEI, spin_one_millisecond, nullptr);
            VexaThread* busy = vexa_thread_alloc_ex(
                "Busy", 2048,
                [](void*) -> int32_t {
                    for (;;) {
                        vexa_delay_us(3000);
                        NVIC_SetPendingIRQ(kQeiLine);
                        vTaskDelay(6);
                    }
                },
                nullptr);
            vexa_thread_set_priority(busy, 17);
            vexa_thread_start(busy);
            VexaThreadList* list = vexa_thread_list_alloc();
            vTaskDelay(100);
            take_snapshot(list, &first);
            vTaskDelay(1000);
            take_snapshot(list, &second);
            busy_stack_space = vexa_thread_get_stack_space(busy);
            vexa_thread_list_free(list);
        },
        5000, 20));

    for (size_t i = 0; i < first.size; i++) {
        EXPECT_EQ(first.rows[i].cpu, 0.0f) << first.rows[i].name << ": the first refresh has no history";
    }

    ASSERT_EQ(second.size, first.size);
    const Row* busy = second.find("Busy");
    const Row* idle = second.find("(-_-)");
    const Row* timers = second.find("TimersSrv");
    const Row* init = second.find("Init");
    ASSERT_TRUE(busy && idle && timers && init);

    // The run-time counters charge a handler's time to the task it interrupted, as on the device.
    EXPECT_NEAR(busy->cpu, 40.0f, 2.0f);
    EXPECT_NEAR(idle->cpu, 60.0f, 2.0f);
    float total = 0;
    for (size_t i = 0; i < second.size; i++) {
        total += second.rows[i].cpu;
    }
    EXPECT_NEAR(total, 100.0f, 1.0f);
    EXPECT_NEAR(second.isr_time, 0.1f, 0.01f);

    EXPECT_STREQ(busy->app_id, "unknown");
    EXPECT_STREQ(init->app_id, "driver");
    EXPECT_STREQ(idle->app_id, "system");
    EXPECT_EQ(busy->priority, 17);
    EXPECT_EQ(timers->priority, 30);
    EXPECT_EQ(busy->stack_size, 2048u);
    EXPECT_EQ(idle->stack_size, 2048u);
    EXPECT_EQ(busy->stack_min_free, busy_stack_space);
    EXPECT_GT(busy->stack_min_free, 0u);
    EXPECT_LT(busy->stack_min_free, 2048u);
    EXPECT_EQ(busy->heap, 0u);
    EXPECT_STREQ(idle->state, "Ready");
    EXPECT_STREQ(init->state, "Blocked");
}

TEST_F(ThreadListTest, IdleSystemIsAlmostAllIdle) {
    static Snapshot snapshot;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaThreadList* list = vexa_thread_list_alloc();
        vTaskDelay(10);  // a task that has never run has no share at the next refresh either
        vexa_thread_enumerate(list);
        vTaskDelay(500);
        take_snapshot(list, &snapshot);
        vexa_thread_list_free(list);
    }));
    const Row* idle = snapshot.find("(-_-)");
    ASSERT_TRUE(idle);
    EXPECT_GT(idle->cpu, 99.0f);
    EXPECT_LT(snapshot.isr_time, 0.01f);
}

// The row shows the priority the task runs at: a holder of a mutex that a more urgent task waits for
// runs at the waiter's priority.
TEST_F(ThreadListTest, PriorityIncludesInheritance) {
    static Snapshot snapshot;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaMutex* mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
        vexa_sim::spawn(
            "Holder",
            [mutex] {
                vexa_mutex_acquire(mutex, 0);
                vTaskSuspend(NULL);
            },
            10);
        vTaskDelay(1);
        vexa_sim::spawn(
            "Waiter", [mutex] { vexa_mutex_acquire(mutex, VexaWaitForever); }, 22);
        VexaThreadList* list = vexa_thread_list_alloc();
        take_snapshot(list, &snapshot);
        vexa_thread_list_free(list);
    }));
    const Row* holder = snapshot.find("Holder");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->priority, 22);
    EXPECT_STREQ(holder->state, "Suspended");
}

TEST_F(ThreadListTest, ThreadThatEndsBetweenRefreshesLeavesTheList) {
    static Snapshot before, after;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaThreadList* list = vexa_thread_list_alloc();
        VexaThread* brief = vexa_thread_alloc_ex(
            "Brief", 1024,
            [](void*) -> int32_t {
                vTaskDelay(10);
                return 0;
            },
            nullptr);
        vexa_thread_start(brief);
        take_snapshot(list, &before);
        vexa_thread_join(brief);
        vexa_thread_free(brief);
        vTaskDelay(1);
        take_snapshot(list, &after);
        vexa_thread_list_free(list);
    }));
    EXPECT_NE(before.find("Brief"), nullptr);
    EXPECT_EQ(after.find("Brief"), nullptr);
    EXPECT_EQ(after.size, before.size - 1);
}

// A row keeps its texts when its task is gone before the row is read (top prints while threads end).
TEST_F(ThreadListTest, RowsKeepTheirNamesAfterTheirThreadIsFreed) {
    static char name[VEXA_THREAD_LIST_TEXT_SIZE];
    static char app_id[VEXA_THREAD_LIST_TEXT_SIZE];
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaThreadList* list = vexa_thread_list_alloc();
        VexaThread* brief = vexa_thread_alloc_ex(
            "A thread with a long name", 1024,
            [](void*) -> int32_t {
                vTaskDelay(10);
                return 0;
            },
            nullptr);
        vexa_thread_set_appid(brief, "an application id longer than a row holds");
        vexa_thread_start(brief);
        vTaskDelay(1);
        vexa_thread_enumerate(list);
        vexa_thread_join(brief);
        vexa_thread_free(brief);
        for (size_t i = 0; i < vexa_thread_list_size(list); i++) {
            const VexaThreadListItem* item = vexa_thread_list_get_at(list, i);
            if (item->thread == brief) {
                strcpy(name, item->name);
                strcpy(app_id, item->app_id);
            }
        }
        vexa_thread_list_free(list);
    }));
    EXPECT_STREQ(name, "A thread with a long name");
    EXPECT_STREQ(app_id, "an application id longer than a");
}

// The arithmetic on chosen counters; items are matched to tasks by handle, and no kernel task is
// asked. Runs in a task because the list lives on the firmware heap.
class ThreadListProcess : public ::testing::Test {
protected:
    void SetUp() override { core_test::boot(); }

    static VexaThreadListItem* seen(VexaThreadList* list, uintptr_t handle, uint32_t counter, uint32_t tick) {
        VexaThreadListItem* item =
            vexa_thread_list_get_or_insert(list, reinterpret_cast<VexaThread*>(handle));
        item->counter_previous = item->counter_current;
        item->counter_current = counter;
        item->tick = tick;
        return item;
    }
};

TEST_F(ThreadListProcess, SharesOfTheRunTimeBetweenTwoRefreshes) {
    float first = -1, a = -1, b = -1, c = -1;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaThreadList* list = vexa_thread_list_alloc();
        seen(list, 0x100, 1000, 1);
        seen(list, 0x200, 5000, 1);
        vexa_thread_list_process(list, 10000, 1);
        first = vexa_thread_list_get_at(list, 0)->cpu;

        VexaThreadListItem* ran = seen(list, 0x100, 3000, 2);    // +2000 of 8000
        VexaThreadListItem* idle = seen(list, 0x200, 5000, 2);   // did not run
        VexaThreadListItem* fresh = seen(list, 0x300, 7000, 2);  // new: no previous counter
        vexa_thread_list_process(list, 18000, 2);
        a = ran->cpu;
        b = idle->cpu;
        c = fresh->cpu;
        vexa_thread_list_free(list);
    }));
    EXPECT_EQ(first, 0.0f);
    EXPECT_FLOAT_EQ(a, 25.0f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(c, 0.0f);
}

// The task ended and a new one took its handle, so its counter started again from 0.
TEST_F(ThreadListProcess, CounterThatRestartedGivesNoShare) {
    float cpu = -1;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaThreadList* list = vexa_thread_list_alloc();
        seen(list, 0x100, 4000000000u, 1);
        vexa_thread_list_process(list, 100000, 1);
        VexaThreadListItem* restarted = seen(list, 0x100, 5000, 2);
        vexa_thread_list_process(list, 200000, 2);
        cpu = restarted->cpu;
        vexa_thread_list_free(list);
    }));
    EXPECT_EQ(cpu, 0.0f);
}

TEST_F(ThreadListProcess, RowsGoAtTheFirstRefreshOfALaterTickThatDoesNotSeeThem) {
    size_t size_same_tick = 0;
    size_t size_later_tick = 0;
    VexaThread* rows[2] = {};
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaThreadList* list = vexa_thread_list_alloc();
        seen(list, 0x100, 10, 5);
        seen(list, 0x200, 10, 5);
        seen(list, 0x300, 10, 5);
        vexa_thread_list_process(list, 100, 5);

        seen(list, 0x100, 20, 5);  // same tick: 0x200 keeps its row
        seen(list, 0x300, 20, 5);
        vexa_thread_list_process(list, 200, 5);
        size_same_tick = vexa_thread_list_size(list);

        seen(list, 0x300, 30, 6);
        seen(list, 0x100, 30, 6);
        vexa_thread_list_process(list, 300, 6);
        size_later_tick = vexa_thread_list_size(list);
        for (size_t i = 0; i < size_later_tick && i < 2; i++) {
            rows[i] = vexa_thread_list_get_at(list, i)->thread;
        }
        vexa_thread_list_free(list);
    }));
    EXPECT_EQ(size_same_tick, 3u);
    ASSERT_EQ(size_later_tick, 2u);
    EXPECT_EQ(rows[0], reinterpret_cast<VexaThread*>(0x100));  // first-seen order stays
    EXPECT_EQ(rows[1], reinterpret_cast<VexaThread*>(0x300));
}

// Two refreshes with no run time between them: no task and no interrupt had a share (not 0/0).
TEST_F(ThreadListProcess, NoRunTimeBetweenRefreshesGivesZeroShares) {
    float cpu = -1;
    float isr_time = -1;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaThreadList* list = vexa_thread_list_alloc();
        seen(list, 0x100, 100, 1);
        vexa_thread_list_process(list, 1000, 1);
        seen(list, 0x100, 200, 1);
        vexa_thread_list_process(list, 1000, 1);
        cpu = vexa_thread_list_get_at(list, 0)->cpu;
        isr_time = vexa_thread_list_get_isr_time(list);
        vexa_thread_list_free(list);
    }));
    EXPECT_EQ(cpu, 0.0f);
    EXPECT_FALSE(std::isnan(isr_time));
    EXPECT_EQ(isr_time, 0.0f);
}

class ThreadListCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(ThreadListCrash, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message);
}

const CrashCase kThreadListCrashCases[] = {
    {"GetAtSize",
     [] {
         VexaThreadList* list = vexa_thread_list_alloc();
         vexa_thread_enumerate(list);
         vexa_thread_list_get_at(list, vexa_thread_list_size(list));
     },
     "vexa_check failed"},
    {"EnumerateNull", [] { vexa_thread_enumerate(nullptr); }, "vexa_check failed"},
    {"EnumerateInInterrupt",
     [] {
         VexaThreadList* list = vexa_thread_list_alloc();
         vexa_sim::run_isr([list] { vexa_thread_enumerate(list); });
     },
     "vexa_check failed"},
    {"ProcessNull", [] { vexa_thread_list_process(nullptr, 0, 0); }, "vexa_assert failed"},
    {"SizeOfNull", [] { vexa_thread_list_size(nullptr); }, "vexa_check failed"},
};

INSTANTIATE_TEST_SUITE_P(ThreadList, ThreadListCrash, ::testing::ValuesIn(kThreadListCrashCases),
                         core_test::crash_case_name);

}  // namespace
