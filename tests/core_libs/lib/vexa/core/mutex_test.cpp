// Mutex: the result rule, interrupt refusal, recursion, ownership and priority inheritance.
#include "core/mutex.h"

#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "core_test_support.h"
#include "primitive_test_support.h"
#include "task.h"
#include "vexa_sim.h"

namespace {

using core_test::Context;
using core_test::CrashCase;
using core_test::run_in;
using core_test::ticks_taken;

class MutexTest : public ::testing::Test {
protected:
    void SetUp() override { core_test::boot(); }
};

enum class Holder { None, Self, Other };
enum class Op { Acquire, Release };

struct MutexCase {
    const char* name;
    VexaMutexType type;
    Holder holder;
    Context context;
    Op op;
    VexaWait timeout;
    VexaStatus expected;
    uint32_t ticks;
};

const MutexCase kMutexCases[] = {
    {"AcquireFree", VexaMutexTypeNormal, Holder::None, Context::Thread, Op::Acquire, 0, VexaStatusOk, 0},
    {"AcquireHeldByOtherWithoutWait", VexaMutexTypeNormal, Holder::Other, Context::Thread, Op::Acquire, 0,
     VexaStatusErrorResource, 0},
    {"AcquireHeldByOtherTimesOut", VexaMutexTypeNormal, Holder::Other, Context::Thread, Op::Acquire, 10,
     VexaStatusErrorTimeout, 10},
    {"AcquireNormalTwiceDoesNotNest", VexaMutexTypeNormal, Holder::Self, Context::Thread, Op::Acquire, 0,
     VexaStatusErrorResource, 0},
    {"AcquireInInterrupt", VexaMutexTypeNormal, Holder::None, Context::Isr, Op::Acquire, 0,
     VexaStatusErrorISR, 0},
    {"AcquireWithInterruptsMaskedIsAThreadCall", VexaMutexTypeNormal, Holder::None, Context::Masked,
     Op::Acquire, 0, VexaStatusOk, 0},
    {"ReleaseHeld", VexaMutexTypeNormal, Holder::Self, Context::Thread, Op::Release, 0, VexaStatusOk, 0},
    {"ReleaseNotHeld", VexaMutexTypeNormal, Holder::None, Context::Thread, Op::Release, 0,
     VexaStatusErrorResource, 0},
    {"ReleaseInInterrupt", VexaMutexTypeNormal, Holder::Self, Context::Isr, Op::Release, 0,
     VexaStatusErrorISR, 0},
    {"RecursiveAcquireNests", VexaMutexTypeRecursive, Holder::Self, Context::Thread, Op::Acquire, 0,
     VexaStatusOk, 0},
    {"RecursiveAcquireHeldByOtherTimesOut", VexaMutexTypeRecursive, Holder::Other, Context::Thread,
     Op::Acquire, 5, VexaStatusErrorTimeout, 5},
    {"RecursiveReleaseHeldByOther", VexaMutexTypeRecursive, Holder::Other, Context::Thread, Op::Release, 0,
     VexaStatusErrorResource, 0},
    {"RecursiveReleaseNotHeld", VexaMutexTypeRecursive, Holder::None, Context::Thread, Op::Release, 0,
     VexaStatusErrorResource, 0},
};

class MutexTable : public MutexTest, public ::testing::WithParamInterface<MutexCase> {};

TEST_P(MutexTable, ResultAndTimeTaken) {
    const MutexCase& c = GetParam();
    VexaStatus status = VexaStatusReserved;
    uint32_t ticks = UINT32_MAX;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaMutex* mutex = vexa_mutex_alloc(c.type);
        if (c.holder == Holder::Self) {
            vexa_mutex_acquire(mutex, 0);
        } else if (c.holder == Holder::Other) {
            vexa_sim::spawn(
                "Holder",
                [mutex] {
                    vexa_mutex_acquire(mutex, 0);
                    vTaskSuspend(NULL);
                },
                20);
        }
        ticks = ticks_taken([&] {
            run_in(c.context, [&] {
                status =
                    c.op == Op::Acquire ? vexa_mutex_acquire(mutex, c.timeout) : vexa_mutex_release(mutex);
            });
        });
    }));
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(ticks, c.ticks);
}

INSTANTIATE_TEST_SUITE_P(Mutex, MutexTable, ::testing::ValuesIn(kMutexCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MutexTest, RecursiveMutexStaysHeldUntilReleasedAsOftenAsAcquired) {
    VexaThreadId self = nullptr;
    VexaThreadId owner_after_one = nullptr;
    VexaThreadId owner_after_two = reinterpret_cast<VexaThreadId>(1);
    VexaStatus third_release = VexaStatusReserved;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        self = xTaskGetCurrentTaskHandle();
        VexaMutex* mutex = vexa_mutex_alloc(VexaMutexTypeRecursive);
        vexa_mutex_acquire(mutex, 0);
        vexa_mutex_acquire(mutex, 0);
        vexa_mutex_release(mutex);
        owner_after_one = vexa_mutex_get_owner(mutex);
        vexa_mutex_release(mutex);
        owner_after_two = vexa_mutex_get_owner(mutex);
        third_release = vexa_mutex_release(mutex);
        vexa_mutex_free(mutex);
    }));
    EXPECT_EQ(owner_after_one, self);
    EXPECT_EQ(owner_after_two, nullptr);
    EXPECT_EQ(third_release, VexaStatusErrorResource);
}

// A low-priority holder runs at the waiter's priority while the waiter blocks; the owner query answers
// in interrupts too.
TEST_F(MutexTest, HolderInheritsTheWaitersPriorityUntilItReleases) {
    struct {
        TaskHandle_t low = nullptr;
        TaskHandle_t high = nullptr;
        UBaseType_t low_priority_while_waited_on = 0;
        VexaThreadId owner_in_interrupt = nullptr;
        UBaseType_t low_priority_after = 0;
        VexaThreadId owner_after = nullptr;
        VexaStatus high_result = VexaStatusReserved;
    } seen;
    volatile bool release_now = false;

    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaMutex* mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
        seen.low = vexa_sim::spawn(
            "Low",
            [&, mutex] {
                vexa_mutex_acquire(mutex, 0);
                while (!release_now) {
                    vTaskDelay(1);
                }
                vexa_mutex_release(mutex);
                vTaskSuspend(NULL);  // stays for the priority query
            },
            10);
        vTaskDelay(2);
        seen.high = vexa_sim::spawn(
            "High",
            [&, mutex] {
                seen.high_result = vexa_mutex_acquire(mutex, VexaWaitForever);
                vTaskSuspend(NULL);
            },
            20);

        seen.low_priority_while_waited_on = uxTaskPriorityGet(seen.low);
        vexa_sim::run_isr([&] { seen.owner_in_interrupt = vexa_mutex_get_owner(mutex); });

        release_now = true;
        vTaskDelay(5);
        seen.low_priority_after = uxTaskPriorityGet(seen.low);
        seen.owner_after = vexa_mutex_get_owner(mutex);
    }));
    EXPECT_EQ(seen.low_priority_while_waited_on, 20u);
    EXPECT_EQ(seen.owner_in_interrupt, seen.low);
    EXPECT_EQ(seen.high_result, VexaStatusOk);
    EXPECT_EQ(seen.low_priority_after, 10u);
    EXPECT_EQ(seen.owner_after, seen.high);
}

// The next owner may be done with the mutex, and free it, before the release that handed it over
// has returned; the releaser must not touch it once that owner ran.
TEST_F(MutexTest, NextOwnerMayFreeTheMutexAsSoonAsItRuns) {
    VexaStatus next_owner_result = VexaStatusReserved;
    VexaStatus release_result = VexaStatusReserved;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaMutex* mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
        core_test::HeapScribble* scribble = nullptr;
        vexa_mutex_acquire(mutex, 0);
        vexa_sim::spawn(
            "NextOwner",
            [&, mutex] {
                next_owner_result = vexa_mutex_acquire(mutex, VexaWaitForever);
                vexa_mutex_release(mutex);
                vexa_mutex_free(mutex);
                scribble = new core_test::HeapScribble;
            },
            20);
        release_result = vexa_mutex_release(mutex);
        delete scribble;
    }));
    EXPECT_EQ(next_owner_result, VexaStatusOk);
    EXPECT_EQ(release_result, VexaStatusOk);
}

class MutexCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(MutexCrash, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message);
}

const CrashCase kMutexCrashCases[] = {
    {"AllocInInterrupt", [] { vexa_sim::run_isr([] { vexa_mutex_alloc(VexaMutexTypeNormal); }); },
     "vexa_check failed"},
    {"AllocOfUnknownType", [] { vexa_mutex_alloc(2); }, "Fatal Error"},
    {"AcquireNull", [] { vexa_mutex_acquire(nullptr, 0); }, "vexa_check failed"},
    {"OwnerOfNull", [] { vexa_mutex_get_owner(nullptr); }, "vexa_check failed"},
    {"FreeInInterrupt",
     [] {
         VexaMutex* mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
         vexa_sim::run_isr([mutex] { vexa_mutex_free(mutex); });
     },
     "vexa_check failed"},
    // The kernel's own rule: only the holder gives a normal mutex back.
    {"NormalReleasedByAnotherThread",
     [] {
         VexaMutex* mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
         vexa_sim::spawn(
             "Holder",
             [mutex] {
                 vexa_mutex_acquire(mutex, 0);
                 vTaskSuspend(NULL);
             },
             20);
         vexa_mutex_release(mutex);
     },
     "FreeRTOS Assert"},
};

INSTANTIATE_TEST_SUITE_P(Mutex, MutexCrash, ::testing::ValuesIn(kMutexCrashCases),
                         core_test::crash_case_name);

}  // namespace
