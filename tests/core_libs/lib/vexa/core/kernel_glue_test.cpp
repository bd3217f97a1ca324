// The kernel glue: context tests, the critical section, the scheduler lock, ticks and delays, and the
// start-up checks of the entry points.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core_test_support.h"
#include "death_test.h"
#include "task.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

using core_test::boot;
using core_test::LogCapture;

class KernelGlueTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(KernelGlueTest, InterruptOrMaskedContext) {
    struct Seen {
        bool reset_masked = true;
        bool thread = true;
        bool thread_masked = false;
        bool thread_basepri = true;
        bool isr = false;
        bool running = false;
        bool running_in_reset = true;
    };
    static Seen seen;
    boot(false, [] {
        __disable_irq();
        seen.reset_masked = vexa_kernel_is_irq_or_masked();
        __enable_irq();
        seen.running_in_reset = vexa_kernel_is_running();
    });
    ASSERT_TRUE(vexa_sim::run_task([] {
        seen.thread = vexa_kernel_is_irq_or_masked();
        seen.running = vexa_kernel_is_running();
        vexa_sim::set_primask(true);
        seen.thread_masked = vexa_kernel_is_irq_or_masked();
        vexa_sim::set_primask(false);
        vexa_sim::set_basepri(0x14);
        seen.thread_basepri = vexa_kernel_is_irq_or_masked();
        vexa_sim::set_basepri(0);
    }));
    ASSERT_TRUE(vexa_sim::run_isr([] { seen.isr = vexa_kernel_is_irq_or_masked(); }));
    EXPECT_FALSE(seen.reset_masked);  // masked start-up code does not count
    EXPECT_FALSE(seen.running_in_reset);
    EXPECT_FALSE(seen.thread);
    EXPECT_TRUE(seen.running);
    EXPECT_TRUE(seen.thread_masked);
    EXPECT_FALSE(seen.thread_basepri);
    EXPECT_TRUE(seen.isr);
}

TEST_F(KernelGlueTest, CriticalSectionFromEachContext) {
    struct Seen {
        __VexaCriticalInfo reset{};
        uint32_t reset_primask_inside = 0;
        uint32_t reset_primask_after = 1;
        __VexaCriticalInfo thread{};
        __VexaCriticalInfo masked{};
        __VexaCriticalInfo isr{};
        uint32_t isr_basepri_inside = 0;
        uint32_t isr_basepri_after = 1;
        __VexaCriticalInfo nested{};
    };
    static Seen seen;
    boot(false, [] {
        seen.reset = __vexa_critical_enter();
        seen.reset_primask_inside = __get_PRIMASK();
        __vexa_critical_exit(seen.reset);
        seen.reset_primask_after = __get_PRIMASK();
    });
    ASSERT_TRUE(vexa_sim::run_task([] {
        seen.thread = __vexa_critical_enter();
        seen.nested = __vexa_critical_enter();
        __vexa_critical_exit(seen.nested);
        __vexa_critical_exit(seen.thread);
        vexa_sim::set_primask(true);
        seen.masked = __vexa_critical_enter();
        __vexa_critical_exit(seen.masked);
        vexa_sim::set_primask(false);
    }));
    ASSERT_TRUE(vexa_sim::run_isr([] {
        __set_BASEPRI(0x40);
        seen.isr = __vexa_critical_enter();
        seen.isr_basepri_inside = __get_BASEPRI();
        __vexa_critical_exit(seen.isr);
        seen.isr_basepri_after = __get_BASEPRI();
        __set_BASEPRI(0);
    }));
    EXPECT_FALSE(seen.reset.from_isr);
    EXPECT_FALSE(seen.reset.kernel_running);
    EXPECT_EQ(seen.reset_primask_inside, 1u);
    EXPECT_EQ(seen.reset_primask_after, 0u);
    EXPECT_FALSE(seen.thread.from_isr);
    EXPECT_TRUE(seen.thread.kernel_running);
    EXPECT_TRUE(seen.nested.kernel_running);
    EXPECT_TRUE(seen.masked.from_isr);
    EXPECT_TRUE(seen.isr.from_isr);
    EXPECT_EQ(seen.isr.isrm, 0x40u);
    EXPECT_EQ(seen.isr_basepri_inside, 0x14u);
    EXPECT_EQ(seen.isr_basepri_after, 0x40u);
}

// An interrupt at a maskable priority raised inside the section runs only once the section ends; a
// more urgent one runs at once.
TEST_F(KernelGlueTest, CriticalSectionHoldsOffMaskableInterrupts) {
    boot(false);
    // Filled from interrupt handlers, so without allocating.
    static std::string_view order[8];
    static size_t count = 0;
    ASSERT_TRUE(vexa_sim::run_task([] {
        __VexaCriticalInfo outer = __vexa_critical_enter();
        __VexaCriticalInfo inner = __vexa_critical_enter();
        vexa_sim::run_isr([] { order[count++] = "maskable"; }, 10, 100);
        vexa_sim::run_isr([] { order[count++] = "urgent"; }, 4, 101);
        order[count++] = "inner exit";
        __vexa_critical_exit(inner);
        order[count++] = "outer exit";
        __vexa_critical_exit(outer);
        order[count++] = "after";
    }));
    EXPECT_EQ(std::vector<std::string_view>(order, order + count),
              (std::vector<std::string_view>{"urgent", "inner exit", "outer exit", "maskable", "after"}));
}

TEST_F(KernelGlueTest, SchedulerLockNestsAndRestores) {
    struct Seen {
        int32_t first = 9, second = 9, restore_inner = 9, restore_outer = 9;
        bool running_after_nested = false;
        int32_t restore_one = 9, restore_zero = 9;
        bool suspended_after_one = false;
        bool running_after_zero = false;
        int32_t restore_other = 9;
        int32_t restore_zero_running = 9;
        int32_t before_start_lock = 9, before_start_restore = 9;
    };
    static Seen seen;
    boot(false, [] {
        seen.before_start_lock = vexa_kernel_lock();
        seen.before_start_restore = vexa_kernel_restore_lock(0);
    });
    ASSERT_TRUE(vexa_sim::run_task([] {
        seen.first = vexa_kernel_lock();
        seen.second = vexa_kernel_lock();
        seen.restore_inner = vexa_kernel_restore_lock(seen.second);
        seen.restore_outer = vexa_kernel_restore_lock(seen.first);
        seen.running_after_nested = vexa_kernel_is_running();

        seen.restore_one = vexa_kernel_restore_lock(1);
        seen.suspended_after_one = xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED;
        seen.restore_zero = vexa_kernel_restore_lock(0);
        seen.running_after_zero = vexa_kernel_is_running();

        seen.restore_other = vexa_kernel_restore_lock(5);
        seen.restore_zero_running = vexa_kernel_restore_lock(0);
    }));
    EXPECT_EQ(seen.before_start_lock, -1);
    EXPECT_EQ(seen.before_start_restore, -1);
    EXPECT_EQ(seen.first, 0);
    EXPECT_EQ(seen.second, 1);
    EXPECT_EQ(seen.restore_inner, 1);
    EXPECT_EQ(seen.restore_outer, 0);
    EXPECT_TRUE(seen.running_after_nested);
    EXPECT_EQ(seen.restore_one, 1);
    EXPECT_TRUE(seen.suspended_after_one);
    EXPECT_EQ(seen.restore_zero, 0);
    EXPECT_TRUE(seen.running_after_zero);
    EXPECT_EQ(seen.restore_other, -1);
    EXPECT_EQ(seen.restore_zero_running, 0);
}

TEST_F(KernelGlueTest, RestoreUnderAnOuterLockKeepsTheSchedulerSuspended) {
    boot(false);
    static int32_t result = 9;
    static bool still_suspended = false;
    ASSERT_TRUE(vexa_sim::run_task([] {
        vTaskSuspendAll();  // an outer lock taken directly
        vTaskSuspendAll();
        result = vexa_kernel_restore_lock(0);
        still_suspended = xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED;
        (void)xTaskResumeAll();
    }));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(still_suspended);
}

TEST_F(KernelGlueTest, DelayMsBlocksOneTickMoreAndZeroOnlyYields) {
    boot(false);
    static std::vector<TickType_t> waited;
    ASSERT_TRUE(vexa_sim::run_task([] {
        for (uint32_t ms : {0u, 1u, 10u, 1000u}) {
            TickType_t start = vexa_get_tick();
            vexa_delay_ms(ms);
            waited.push_back(vexa_get_tick() - start);
        }
    }));
    EXPECT_EQ(waited, (std::vector<TickType_t>{0, 2, 11, 1001}));
}

TEST_F(KernelGlueTest, DelayMsZeroLetsAnEqualPriorityThreadRun) {
    boot(false);
    static bool other_ran = false;
    static bool seen_after_yield = false;
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_sim::spawn(
            "other", [] { other_ran = true; }, 16);
        vexa_delay_ms(0);
        seen_after_yield = other_ran;
    }));
    EXPECT_TRUE(seen_after_yield);
}

TEST_F(KernelGlueTest, DelayMsForeverStaysBlocked) {
    boot(false);
    static bool woke = false;
    TaskHandle_t sleeper = vexa_sim::spawn("sleeper", [] {
        vexa_delay_ms(0xFFFFFFFF);
        woke = true;
    });
    vexa_sim::run_for(600000);
    EXPECT_FALSE(woke);
    EXPECT_EQ(eTaskGetState(sleeper), eBlocked);
}

// Where nothing may block, the delay spins millisecond by millisecond; beyond the cycle counter's
// 23.86 s range too.
TEST_F(KernelGlueTest, DelayMsSpinsWhereItCannotBlock) {
    static uint64_t reset_spun_us = 0;
    static uint64_t isr_spun_us = 0;
    static uint64_t masked_spun_us = 0;
    static uint64_t suspended_spun_us = 0;
    boot(false, [] {
        uint64_t start = vexa_sim_now_us();
        vexa_delay_ms(24000);
        reset_spun_us = (vexa_sim_now_us() - start);
    });
    ASSERT_TRUE(vexa_sim::run_isr([] {
        uint64_t start = vexa_sim_now_us();
        vexa_delay_ms(3);
        isr_spun_us = (vexa_sim_now_us() - start);
    }));
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_sim::set_primask(true);
        uint64_t start = vexa_sim_now_us();
        vexa_delay_ms(3);
        masked_spun_us = (vexa_sim_now_us() - start);
        vexa_sim::set_primask(false);
        int32_t lock = vexa_kernel_lock();
        start = vexa_sim_now_us();
        vexa_delay_ms(3);
        suspended_spun_us = (vexa_sim_now_us() - start);
        vexa_kernel_restore_lock(lock);
    }));
    EXPECT_GE(reset_spun_us, 24000000u);
    EXPECT_LT(reset_spun_us, 24100000u);
    EXPECT_GE(isr_spun_us, 3000u);
    EXPECT_GE(masked_spun_us, 3000u);
    EXPECT_GE(suspended_spun_us, 3000u);
}

TEST_F(KernelGlueTest, TicksAndTheirFrequency) {
    boot(false);
    static TickType_t from_isr = 0;
    static TickType_t from_masked = 0;
    vexa_sim::run_for(5000);
    ASSERT_TRUE(vexa_sim::run_isr([] { from_isr = vexa_get_tick(); }));
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_sim::set_primask(true);
        from_masked = vexa_get_tick();
        vexa_sim::set_primask(false);
    }));
    EXPECT_GE(from_isr, 5000u);
    EXPECT_GE(from_masked, from_isr);
    EXPECT_EQ(vexa_kernel_get_tick_frequency(), 1000u);
    EXPECT_EQ(vexa_ms_to_ticks(1234), 1234u);
}

struct MisuseCase {
    const char* name;
    bool in_isr;  // else in a task
    void (*misuse)();
};

const MisuseCase kMisuseCases[] = {
    {"DelayTickInAnInterrupt", true, [] { vexa_delay_tick(1); }},
    {"DelayTickMasked", false,
     [] {
         vexa_sim::set_primask(true);
         vexa_delay_tick(1);
     }},
    {"LockInAnInterrupt", true, [] { vexa_kernel_lock(); }},
    {"LockMasked", false,
     [] {
         vexa_sim::set_primask(true);
         vexa_kernel_lock();
     }},
    {"RestoreInAnInterrupt", true, [] { vexa_kernel_restore_lock(0); }},
    {"InitAfterStart", false, [] { vexa_init(); }},
    {"RunAfterStart", false, [] { vexa_run(); }},
    {"InitInAnInterrupt", true, [] { vexa_init(); }},
};

void PrintTo(const MisuseCase& misuse, std::ostream* out) {
    *out << misuse.name;
}

class KernelGlueMisuseTest : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(KernelGlueMisuseTest, CrashesWithTheCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const MisuseCase& misuse = GetParam();
    EXPECT_EXIT(
        {
            LogCapture::instance().echo(true);
            boot();
            if (misuse.in_isr) {
                vexa_sim::run_isr([&] { misuse.misuse(); });
            } else {
                vexa_sim::run_task([&] { misuse.misuse(); });
            }
        },
        vexa_test::halted(), "\\[CRASH\\]\\[[^]]*\\] vexa_check failed\r");
}

INSTANTIATE_TEST_SUITE_P(Misuse, KernelGlueMisuseTest, testing::ValuesIn(kMisuseCases),
                         [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

}  // namespace
