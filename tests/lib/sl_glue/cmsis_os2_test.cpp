// The CMSIS-RTOS2 shim as the vendor SDK sees it: results, timeouts and flag words pass through from the
// core library unchanged, thread records live until terminate, and the SDK's assertion hook crashes.
#include "cmsis_os2.h"

#include <gtest/gtest.h>

#include "core_test_support.h"
#include "death_test.h"
#include "primitive_test_support.h"
#include "sl_glue.h"
#include "vexa_sim.h"

namespace {

using core_test::boot;

class CmsisShim : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        boot(true, [] { core_test::start_reaper(); });
    }
};

TEST_F(CmsisShim, ResultValuesAreTheCoreOnes) {
    EXPECT_EQ(osOK, VexaStatusOk);
    EXPECT_EQ(osErrorTimeout, VexaStatusErrorTimeout);
    EXPECT_EQ(osErrorResource, VexaStatusErrorResource);
    EXPECT_EQ(osErrorParameter, VexaStatusErrorParameter);
    EXPECT_EQ(osErrorNoMemory, VexaStatusErrorNoMemory);
    EXPECT_EQ(osErrorISR, VexaStatusErrorISR);
    EXPECT_EQ(osFlagsErrorTimeout, 0xFFFFFFFEu);
    EXPECT_EQ(osFlagsErrorISR, 0xFFFFFFFAu);
    EXPECT_EQ(osPriorityNormal, 11);
    EXPECT_EQ(osPriorityLow7, 5);
    EXPECT_EQ(osPriorityRealtime7, 29);
    EXPECT_EQ(osPriorityISR, 31);
}

TEST_F(CmsisShim, MutexResultsAndRecursion) {
    struct Case {
        const char* what;
        bool recursive_attribute;
        osStatus_t second_acquire;
    };
    const Case cases[] = {
        {"no attribute: normal, a second take times out", false, osErrorTimeout},
        {"recursive bit: the owner takes it twice", true, osOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        osStatus_t first = osError, second = osError, other = osError;
        osThreadId_t owner = nullptr, self = nullptr;
        ASSERT_TRUE(vexa_sim::run_task([&] {
            osMutexAttr_t attr = {"m", osMutexRecursive, nullptr, 0};
            osMutexId_t mutex = osMutexNew(c.recursive_attribute ? &attr : nullptr);
            first = osMutexAcquire(mutex, 0);
            second = osMutexAcquire(mutex, c.recursive_attribute ? 0 : 5);
            owner = osMutexGetOwner(mutex);
            self = osThreadGetId();
            if (second == osOK) osMutexRelease(mutex);
            osMutexRelease(mutex);
            other = osMutexRelease(mutex);  // no longer held
            osMutexDelete(mutex);
        }));
        EXPECT_EQ(osOK, first);
        EXPECT_EQ(c.second_acquire, second);
        EXPECT_EQ(self, owner);
        EXPECT_NE(osOK, other);
    }
}

TEST_F(CmsisShim, SemaphoreAndEventFlagTimeouts) {
    osStatus_t empty_zero = osOK, empty_wait = osOK, taken = osError;
    uint32_t flags_set = 0, flags_wait = 0, flags_timeout = 0, flags_zero = 0;
    TickType_t waited = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        osSemaphoreId_t semaphore = osSemaphoreNew(2, 0, nullptr);
        empty_zero = osSemaphoreAcquire(semaphore, 0);
        TickType_t before = osKernelGetTickCount();
        empty_wait = osSemaphoreAcquire(semaphore, 20);
        waited = osKernelGetTickCount() - before;
        osSemaphoreRelease(semaphore);
        taken = osSemaphoreAcquire(semaphore, 0);
        osSemaphoreDelete(semaphore);

        osEventFlagsId_t flags = osEventFlagsNew(nullptr);
        flags_set = osEventFlagsSet(flags, 0x5);
        flags_wait = osEventFlagsWait(flags, 0x1, osFlagsWaitAny, 0);
        flags_timeout = osEventFlagsWait(flags, 0x3, osFlagsWaitAll, 10);
        flags_zero = osEventFlagsWait(flags, 0x2, osFlagsWaitAny, 0);
        osEventFlagsDelete(flags);
    }));
    EXPECT_EQ(osErrorResource, empty_zero);
    EXPECT_EQ(osErrorTimeout, empty_wait);
    EXPECT_EQ(20u, waited);
    EXPECT_EQ(osOK, taken);
    EXPECT_EQ(0x5u, flags_set);
    EXPECT_EQ(0x5u, flags_wait);
    EXPECT_EQ(osFlagsErrorTimeout, flags_timeout);
    EXPECT_EQ(osFlagsErrorResource, flags_zero);
}

TEST_F(CmsisShim, KernelStateLockAndDelay) {
    osKernelState_t state = osKernelError;
    int32_t first = -1, nested = -1, relocked = -1, resumed = -1;
    uint32_t slept = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        state = osKernelGetState();
        first = osKernelLock();
        nested = osKernelLock();
        relocked = osKernelRestoreLock(1);
        resumed = osKernelRestoreLock(0);
        uint32_t before = osKernelGetTickCount();
        osDelay(15);
        slept = osKernelGetTickCount() - before;
    }));
    EXPECT_EQ(osKernelRunning, state);
    EXPECT_EQ(0, first);
    EXPECT_EQ(1, nested);
    EXPECT_EQ(1, relocked);
    EXPECT_EQ(0, resumed);  // the nested pattern leaves the scheduler running
    EXPECT_EQ(15u, slept);
}

TEST_F(CmsisShim, TerminateJoinsARunningThreadAndFreesAnEndedOne) {
    static int steps;
    steps = 0;
    TickType_t joined_at = 0, quick_joined_at = 0;
    ASSERT_TRUE(vexa_sim::run_task(
        [&] {
            osThreadAttr_t slow_attr = {};
            slow_attr.name = "slow";
            slow_attr.stack_size = 1024;
            slow_attr.priority = osPriorityNormal;
            osThreadId_t slow = osThreadNew(
                [](void*) {
                    osDelay(50);
                    steps++;
                },
                nullptr, &slow_attr);
            osThreadAttr_t quick_attr = slow_attr;
            quick_attr.name = "quick";
            quick_attr.priority = osPriorityAboveNormal4;
            osThreadId_t quick = osThreadNew([](void*) { steps += 10; }, nullptr, &quick_attr);
            osDelay(5);
            TickType_t start = osKernelGetTickCount();
            osThreadTerminate(quick);
            quick_joined_at = osKernelGetTickCount() - start;
            osThreadTerminate(slow);
            joined_at = osKernelGetTickCount();
        },
        1000, 18));
    EXPECT_EQ(11, steps);
    EXPECT_LE(quick_joined_at, 2u);
    EXPECT_GE(joined_at, 50u);
}

TEST_F(CmsisShim, AssertEfmEndsInTheCrashReport) {
    EXPECT_EXIT(
        {
            core_test::expect_report_at_halt("[sdk] ", "AssertEFM", true);
            vexa_sim::spawn("sdk", [] { assertEFM("sl_module.c", 42); });
            vexa_sim::run_for(10);
        },
        vexa_test::halted(), "REPORT MATCHES");
}

TEST_F(CmsisShim, LowLevelWriteEndsInTheCrashReport) {
    EXPECT_EXIT(
        {
            core_test::expect_report_at_halt("[writer] ", "write_r()", true);
            vexa_sim::spawn("writer", [] { _write_r(nullptr, 1, "x", 1); });
            vexa_sim::run_for(10);
        },
        vexa_test::halted(), "REPORT MATCHES");
}

}  // namespace
