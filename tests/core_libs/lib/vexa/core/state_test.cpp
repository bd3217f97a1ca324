#include "core/state.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/kernel.h"
#include "events_test_support.h"

namespace {

struct Value {
    uint32_t count;
    uint8_t bytes[13];
};

std::string calls;

void subscriber(const void* value, void* context) {
    calls += static_cast<const char*>(context);
    calls += std::to_string(static_cast<const Value*>(value)->count) + " ";
}

class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        calls.reserve(256);
        core_test::boot();
    }
};

TEST_F(StateTest, SubscribeTellsOnlyTheNewcomerAndReleaseTellsEveryoneOldestFirst) {
    Value got = {99, {1}};
    bool zero_at_start = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaState* state = vexa_state_alloc(sizeof(Value));
        Value initial;
        vexa_state_get(state, &initial);
        Value zero = {};
        zero_at_start = memcmp(&initial, &zero, sizeof(Value)) == 0;

        vexa_state_subscribe(state, subscriber, const_cast<char*>("A"));
        static_cast<Value*>(vexa_state_acquire(state))->count = 5;
        vexa_state_release(state);
        VexaStateSub* b = vexa_state_subscribe(state, subscriber, const_cast<char*>("B"));
        // Nothing changed, yet every subscriber hears of the release.
        vexa_state_acquire(state);
        vexa_state_release(state);
        vexa_state_unsubscribe(b);
        static_cast<Value*>(vexa_state_acquire(state))->count = 6;
        vexa_state_release(state);
        vexa_state_get(state, &got);
    }));
    EXPECT_TRUE(zero_at_start);
    EXPECT_EQ(calls, "A0 A5 B5 A5 B5 A6 ");
    EXPECT_EQ(got.count, 6U);
    EXPECT_EQ(got.bytes[0], 0);
}

VexaState* shared_state;

const core_test::CrashCase kStateBreaches[] = {
    {"ReleaseWithoutAcquire", [] { vexa_state_release(vexa_state_alloc(4)); }, "vexa_check failed"},
    {"ReleaseFromAnotherTask",
     [] {
         shared_state = vexa_state_alloc(4);
         vexa_state_acquire(shared_state);
         core_test::TaskGroup group;
         group.start("Other", [] { vexa_state_release(shared_state); });
         group.wait();
     },
     "vexa_check failed"},
    {"ZeroItemSize", [] { vexa_state_alloc(0); }, "vexa_check failed"},
    {"GetWithoutOutput", [] { vexa_state_get(vexa_state_alloc(4), nullptr); }, "vexa_check failed"},
    {"SubscribeWithoutCallback", [] { vexa_state_subscribe(vexa_state_alloc(4), nullptr, nullptr); },
     "vexa_check failed"},
    // A subscriber that holds the lock for 5 s makes the next user's lock fail.
    {"LockHeldForFiveSeconds",
     [] {
         shared_state = vexa_state_alloc(4);
         vexa_state_acquire(shared_state);
         core_test::TaskGroup group;
         group.start("Other", [] { vexa_state_acquire(shared_state); });
         vexa_delay_tick(6000);
     },
     "vexa_check failed"},
};

class StateBreachTest : public ::testing::TestWithParam<core_test::CrashCase> {};

TEST_P(StateBreachTest, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Contracts, StateBreachTest, ::testing::ValuesIn(kStateBreaches),
                         core_test::crash_case_name);

}  // namespace
