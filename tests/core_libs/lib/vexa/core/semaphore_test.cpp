// Semaphore: binary and counting, the result rule in threads and interrupts, and the space figure in
// masked context.
#include "core/semaphore.h"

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

class SemaphoreTest : public ::testing::Test {
protected:
    void SetUp() override { core_test::boot(); }
};

enum class Op { Acquire, Release };

struct SemaphoreCase {
    const char* name;
    uint32_t max_count;
    uint32_t initial_count;
    Context context;
    Op op;
    VexaWait timeout;
    VexaStatus expected;
    uint32_t ticks;
    uint32_t count_after;
};

const SemaphoreCase kSemaphoreCases[] = {
    {"BinaryStartsAvailable", 1, 1, Context::Thread, Op::Acquire, 0, VexaStatusOk, 0, 0},
    {"BinaryStartsTaken", 1, 0, Context::Thread, Op::Acquire, 0, VexaStatusErrorResource, 0, 0},
    {"AcquireTimesOut", 1, 0, Context::Thread, Op::Acquire, 5, VexaStatusErrorTimeout, 5, 0},
    {"CountingAcquireTakesOne", 3, 2, Context::Thread, Op::Acquire, 0, VexaStatusOk, 0, 1},
    {"AcquireInInterrupt", 3, 2, Context::Isr, Op::Acquire, 0, VexaStatusOk, 0, 1},
    {"AcquireInInterruptWhenEmpty", 1, 0, Context::Isr, Op::Acquire, 0, VexaStatusErrorResource, 0, 0},
    {"AcquireInInterruptWithTimeout", 1, 1, Context::Isr, Op::Acquire, 5, VexaStatusErrorParameter, 0, 1},
    {"AcquireWithInterruptsMaskedIsAThreadCall", 1, 1, Context::Masked, Op::Acquire, 0, VexaStatusOk, 0, 0},
    {"ReleaseBinary", 1, 0, Context::Thread, Op::Release, 0, VexaStatusOk, 0, 1},
    {"ReleaseBinaryAlreadyGiven", 1, 1, Context::Thread, Op::Release, 0, VexaStatusErrorResource, 0, 1},
    {"ReleaseCountingAtMax", 3, 3, Context::Thread, Op::Release, 0, VexaStatusErrorResource, 0, 3},
    {"ReleaseInInterrupt", 3, 1, Context::Isr, Op::Release, 0, VexaStatusOk, 0, 2},
    {"ReleaseInInterruptAtMax", 3, 3, Context::Isr, Op::Release, 0, VexaStatusErrorResource, 0, 3},
};

class SemaphoreTable : public SemaphoreTest, public ::testing::WithParamInterface<SemaphoreCase> {};

TEST_P(SemaphoreTable, ResultTimeTakenAndCount) {
    const SemaphoreCase& c = GetParam();
    VexaStatus status = VexaStatusReserved;
    uint32_t ticks = UINT32_MAX;
    uint32_t count = UINT32_MAX;
    uint32_t space = UINT32_MAX;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaSemaphore* semaphore = vexa_semaphore_alloc(c.max_count, c.initial_count);
        ticks = ticks_taken([&] {
            run_in(c.context, [&] {
                status = c.op == Op::Acquire ? vexa_semaphore_acquire(semaphore, c.timeout)
                                             : vexa_semaphore_release(semaphore);
            });
        });
        count = vexa_semaphore_get_count(semaphore);
        space = vexa_semaphore_get_space(semaphore);
        vexa_semaphore_free(semaphore);
    }));
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_EQ(count, c.count_after);
    EXPECT_EQ(space, c.max_count - c.count_after);
}

INSTANTIATE_TEST_SUITE_P(Semaphore, SemaphoreTable, ::testing::ValuesIn(kSemaphoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SemaphoreTest, CountAndSpaceReadTheSameInEveryContext) {
    uint32_t count[3] = {};
    uint32_t space[3] = {};
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaSemaphore* semaphore = vexa_semaphore_alloc(5, 2);
        for (Context context : {Context::Thread, Context::Isr, Context::Masked}) {
            run_in(context, [&] {
                count[int(context)] = vexa_semaphore_get_count(semaphore);
                space[int(context)] = vexa_semaphore_get_space(semaphore);
            });
        }
        vexa_semaphore_free(semaphore);
    }));
    for (Context context : {Context::Thread, Context::Isr, Context::Masked}) {
        EXPECT_EQ(count[int(context)], 2u) << core_test::context_name(context);
        EXPECT_EQ(space[int(context)], 3u) << core_test::context_name(context);
    }
}

// The release in the handler readies a more urgent waiter, which runs as soon as the handler returns.
TEST_F(SemaphoreTest, ReleaseInInterruptSwitchesToTheWokenWaiterOnExit) {
    volatile bool waiter_done = false;
    bool done_right_after_interrupt = false;
    VexaStatus waiter_result = VexaStatusReserved;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 0);
        vexa_sim::spawn(
            "Waiter",
            [&, semaphore] {
                waiter_result = vexa_semaphore_acquire(semaphore, VexaWaitForever);
                waiter_done = true;
            },
            20);
        vexa_sim::run_isr([semaphore] { vexa_semaphore_release(semaphore); });
        done_right_after_interrupt = waiter_done;
    }));
    EXPECT_TRUE(done_right_after_interrupt);
    EXPECT_EQ(waiter_result, VexaStatusOk);
}

// The "done" pattern: a more urgent waiter frees the semaphore as soon as it wakes, and the releaser
// must not touch it after the waiter got to run.
TEST_F(SemaphoreTest, WaiterMayFreeTheSemaphoreAsSoonAsItWakes) {
    VexaStatus waiter_result = VexaStatusReserved;
    VexaStatus release_result = VexaStatusReserved;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 0);
        core_test::HeapScribble* scribble = nullptr;
        vexa_sim::spawn(
            "Waiter",
            [&, semaphore] {
                waiter_result = vexa_semaphore_acquire(semaphore, VexaWaitForever);
                vexa_semaphore_free(semaphore);
                scribble = new core_test::HeapScribble;
            },
            20);
        release_result = vexa_semaphore_release(semaphore);
        delete scribble;
    }));
    EXPECT_EQ(waiter_result, VexaStatusOk);
    EXPECT_EQ(release_result, VexaStatusOk);
}

class SemaphoreCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(SemaphoreCrash, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message);
}

const CrashCase kSemaphoreCrashCases[] = {
    {"InitialAboveMax", [] { vexa_semaphore_alloc(3, 4); }, "vexa_check failed"},
    {"MaxOfZero", [] { vexa_semaphore_alloc(0, 0); }, "vexa_check failed"},
    {"AllocInInterrupt", [] { vexa_sim::run_isr([] { vexa_semaphore_alloc(1, 1); }); }, "vexa_check failed"},
    {"AcquireNull", [] { vexa_semaphore_acquire(nullptr, 0); }, "vexa_check failed"},
    {"FreeNull", [] { vexa_semaphore_free(nullptr); }, "vexa_check failed"},
};

INSTANTIATE_TEST_SUITE_P(Semaphore, SemaphoreCrash, ::testing::ValuesIn(kSemaphoreCrashCases),
                         core_test::crash_case_name);

}  // namespace
