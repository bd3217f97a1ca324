// Event flag: what set, clear and wait return in each context, the hand-over of interrupt changes to
// the timer task, and the API lock handshake built on it.
#include "core/event_flag.h"

#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "core/api_lock.h"
#include "core_test_support.h"
#include "primitive_test_support.h"
#include "task.h"
#include "vexa_sim.h"

namespace {

using core_test::Context;
using core_test::CrashCase;
using core_test::run_in;
using core_test::ticks_taken;

class EventFlagTest : public ::testing::Test {
protected:
    void SetUp() override { core_test::boot(); }
};

// The current word: clearing nothing returns it.
uint32_t event_flag_word(VexaEventFlag* flag) {
    return vexa_event_flag_clear(flag, 0);
}

enum class Op { Set, Clear, Wait };

struct EventFlagCase {
    const char* name;
    uint32_t initial;
    Context context;
    Op op;
    uint32_t flags;
    uint32_t options;
    VexaWait timeout;
    uint32_t expected;
    uint32_t ticks;
    uint32_t word_after;
};

const EventFlagCase kEventFlagCases[] = {
    {"SetReturnsTheWordAfter", 0x4, Context::Thread, Op::Set, 0x1, 0, 0, 0x5, 0, 0x5},
    {"SetWithInterruptsMasked", 0x4, Context::Masked, Op::Set, 0x1, 0, 0, 0x5, 0, 0x5},
    {"SetInInterruptReturnsWhatWasAsked", 0x4, Context::Isr, Op::Set, 0x1, 0, 0, 0x1, 0, 0x5},
    {"SetTopUsableFlag", 0x0, Context::Thread, Op::Set, 0x800000, 0, 0, 0x800000, 0, 0x800000},
    {"ClearReturnsTheWordBefore", 0x3, Context::Thread, Op::Clear, 0x1, 0, 0, 0x3, 0, 0x2},
    {"ClearInInterruptReturnsTheWordBefore", 0x3, Context::Isr, Op::Clear, 0x1, 0, 0, 0x3, 0, 0x2},
    {"WaitAnyTakesAndClears", 0x1, Context::Thread, Op::Wait, 0x3, VexaFlagWaitAny, 0, 0x1, 0, 0x0},
    {"WaitAnyReturnsOtherFlagsToo", 0x5, Context::Thread, Op::Wait, 0x1, VexaFlagWaitAny, 0, 0x5, 0, 0x4},
    {"WaitAllComplete", 0x7, Context::Thread, Op::Wait, 0x3, VexaFlagWaitAll, 0, 0x7, 0, 0x4},
    {"WaitAllIncompleteWithoutWait", 0x1, Context::Thread, Op::Wait, 0x3, VexaFlagWaitAll, 0,
     VexaFlagErrorResource, 0, 0x1},
    {"WaitAllIncompleteTimesOut", 0x1, Context::Thread, Op::Wait, 0x3, VexaFlagWaitAll, 10,
     VexaFlagErrorTimeout, 10, 0x1},
    {"WaitAnyNothingSetTimesOut", 0x4, Context::Thread, Op::Wait, 0x3, VexaFlagWaitAny, 7,
     VexaFlagErrorTimeout, 7, 0x4},
    {"WaitNoClearLeavesTheFlags", 0x1, Context::Thread, Op::Wait, 0x1, VexaFlagWaitAny | VexaFlagNoClear, 0,
     0x1, 0, 0x1},
};

class EventFlagTable : public EventFlagTest, public ::testing::WithParamInterface<EventFlagCase> {};

TEST_P(EventFlagTable, ResultTimeTakenAndWord) {
    const EventFlagCase& c = GetParam();
    uint32_t result = 0xDEADBEEF;
    uint32_t ticks = UINT32_MAX;
    uint32_t word = 0xDEADBEEF;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaEventFlag* flag = vexa_event_flag_alloc();
        vexa_event_flag_set(flag, c.initial);
        ticks = ticks_taken([&] {
            run_in(c.context, [&] {
                switch (c.op) {
                    case Op::Set:
                        result = vexa_event_flag_set(flag, c.flags);
                        break;
                    case Op::Clear:
                        result = vexa_event_flag_clear(flag, c.flags);
                        break;
                    case Op::Wait:
                        result = vexa_event_flag_wait(flag, c.flags, c.options, c.timeout);
                        break;
                }
            });
        });
        word = event_flag_word(flag);
        vexa_event_flag_free(flag);
    }));
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_EQ(word, c.word_after);
}

INSTANTIATE_TEST_SUITE_P(EventFlag, EventFlagTable, ::testing::ValuesIn(kEventFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventFlagTest, WaitAllReturnsOnceTheLastFlagArrives) {
    uint32_t result = 0;
    uint32_t ticks = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaEventFlag* flag = vexa_event_flag_alloc();
        vexa_sim::spawn("Setter", [flag] {
            vTaskDelay(10);
            vexa_event_flag_set(flag, 0x1);
            vTaskDelay(10);
            vexa_event_flag_set(flag, 0x2);
        });
        ticks =
            ticks_taken([&] { result = vexa_event_flag_wait(flag, 0x3, VexaFlagWaitAll, VexaWaitForever); });
    }));
    EXPECT_EQ(result, 0x3u);
    EXPECT_EQ(ticks, 20u);
}

// Changes asked in a handler are carried out by the timer task after it, through its queue of 10.
TEST_F(EventFlagTest, InterruptChangesLandAfterTheHandlerAndFailWhenTheTimerQueueIsFull) {
    uint32_t word_inside_handler = 0xDEADBEEF;
    uint32_t results[11] = {};
    uint32_t word_after = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaEventFlag* flag = vexa_event_flag_alloc();
        vexa_sim::run_isr([&] {
            results[0] = vexa_event_flag_set(flag, 1u << 0);
            word_inside_handler = vexa_event_flag_clear(flag, 0);
            for (int i = 2; i < 11; i++) {
                results[i] = vexa_event_flag_set(flag, 1u << i);
            }
        });
        word_after = event_flag_word(flag);
        vexa_event_flag_free(flag);
    }));
    EXPECT_EQ(word_inside_handler, 0u);
    EXPECT_EQ(results[0], 1u);
    for (int i = 2; i < 10; i++) {
        EXPECT_EQ(results[i], 1u << i) << i;
    }
    EXPECT_EQ(results[10], VexaFlagErrorResource);
    EXPECT_EQ(word_after, 0x3FDu);
}

TEST_F(EventFlagTest, ApiLockHandsTheResultBackToTheWaitingCaller) {
    struct Request {
        VexaApiLock lock;
        int input;
        int* output;
    };
    int result = 0;
    uint32_t handler_ticks = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        int output = 0;
        Request request{vexa_api_lock_alloc(), 20, &output};
        vexa_sim::spawn("Handler", [&request] {
            vTaskDelay(3);
            *request.output = request.input + 1;
            vexa_api_lock_unlock(request.lock);
        });
        handler_ticks = ticks_taken([&] { vexa_api_lock_wait_and_free(request.lock); });
        result = output;
    }));
    EXPECT_EQ(result, 21);
    EXPECT_EQ(handler_ticks, 3u);
}

class EventFlagCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(EventFlagCrash, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message);
}

const CrashCase kEventFlagCrashCases[] = {
    {"SetAboveBit23", [] { vexa_event_flag_set(vexa_event_flag_alloc(), 0x1000000); }, "vexa_check failed"},
    {"ClearAboveBit23", [] { vexa_event_flag_clear(vexa_event_flag_alloc(), 0x80000000); },
     "vexa_check failed"},
    {"WaitAboveBit23", [] { vexa_event_flag_wait(vexa_event_flag_alloc(), 0x1000000, VexaFlagWaitAny, 0); },
     "vexa_check failed"},
    {"WaitInInterrupt",
     [] {
         VexaEventFlag* flag = vexa_event_flag_alloc();
         vexa_sim::run_isr([flag] { vexa_event_flag_wait(flag, 0x1, VexaFlagWaitAny, 0); });
     },
     "vexa_check failed"},
    {"SetNull", [] { vexa_event_flag_set(nullptr, 0x1); }, "vexa_check failed"},
    {"AllocInInterrupt", [] { vexa_sim::run_isr([] { vexa_event_flag_alloc(); }); }, "vexa_check failed"},
};

INSTANTIATE_TEST_SUITE_P(EventFlag, EventFlagCrash, ::testing::ValuesIn(kEventFlagCrashCases),
                         core_test::crash_case_name);

}  // namespace
