#include "core/record.h"

#include <gtest/gtest.h>

#include "core/kernel.h"
#include "events_test_support.h"

namespace {

struct Opener {
    const char* name;
    void* data;
    uint32_t returned_at;
};

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override { core_test::boot(); }
};

TEST_F(RecordTest, OpenersMeetTheCreatorInAnyStartOrder) {
    // Each case: which of three openers start before the creator (the rest start after it).
    for (int openers_first : {0, 1, 3}) {
        SCOPED_TRACE(openers_first);
        static int object;
        Opener openers[3] = {};
        uint32_t created_at = 0;
        char name[16];
        snprintf(name, sizeof(name), "rec%d", openers_first);
        ASSERT_TRUE(vexa_sim::run_task([&] {
            core_test::TaskGroup group;
            auto open = [&openers, &name](int i) {
                openers[i].data = vexa_record_open(name);
                openers[i].returned_at = vexa_get_tick();
            };
            for (int i = 0; i < openers_first; i++) {
                group.start("Opener", [open, i] { open(i); });
            }
            vexa_delay_tick(50);
            created_at = vexa_get_tick();
            vexa_record_create(name, &object);
            for (int i = openers_first; i < 3; i++) {
                group.start("Opener", [open, i] { open(i); });
            }
            group.wait();
        }));
        for (const Opener& opener : openers) {
            EXPECT_EQ(opener.data, &object);
            EXPECT_GE(opener.returned_at, created_at);
            // Nobody waits longer than it takes to be woken.
            EXPECT_LE(opener.returned_at, created_at + 2);
        }
    }
}

TEST_F(RecordTest, MarkerRecordOpensAsNullAndMayBeCreatedAgain) {
    void* data = &data;
    void* filled = nullptr;
    static int late;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        vexa_record_create("network", nullptr);
        vexa_record_create("network", nullptr);
        data = vexa_record_open("network");
        vexa_record_close("network");
        // A marker can still be filled in later.
        vexa_record_create("network", &late);
        filled = vexa_record_open("network");
    }));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(filled, &late);
}

TEST_F(RecordTest, PlaceholderOfAnEarlyOpenerIsFilledByTheCreate) {
    static int object;
    void* got = nullptr;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        core_test::TaskGroup group;
        group.start("Opener", [&] { got = vexa_record_open("late"); });
        vexa_delay_tick(10);
        // Closing counts down; it neither needs a matching open from this task nor frees anything.
        vexa_record_close("late");
        vexa_record_create("late", &object);
        group.wait();
    }));
    EXPECT_EQ(got, &object);
}

const core_test::CrashCase kRecordBreaches[] = {
    {"SecondCreateWithData",
     [] {
         static int a, b;
         vexa_record_create("twice", &a);
         vexa_record_create("twice", &b);
     },
     "vexa_check failed"},
    {"CloseOfAnUnknownName", [] { vexa_record_close("unknown"); }, "vexa_check failed"},
    {"CreateWithoutName", [] { vexa_record_create(nullptr, nullptr); }, "vexa_check failed"},
    {"OpenWithoutName", [] { vexa_record_open(nullptr); }, "vexa_check failed"},
    {"CloseWithoutName", [] { vexa_record_close(nullptr); }, "vexa_check failed"},
    {"InitTwice", [] { vexa_record_init(); }, "vexa_check failed"},
};

class RecordBreachTest : public ::testing::TestWithParam<core_test::CrashCase> {};

TEST_P(RecordBreachTest, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Contracts, RecordBreachTest, ::testing::ValuesIn(kRecordBreaches),
                         core_test::crash_case_name);

}  // namespace
