// The test programs' main: a program run whole gives each case a process of its own, and a failing
// case fails the whole run.
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

// How many cases this process has run: one, when each has a process of its own.
int cases_here = 0;

TEST(RunTests, FirstCaseIsAloneInItsProcess) {
    EXPECT_EQ(++cases_here, 1);
}

TEST(RunTests, SecondCaseIsAloneInItsProcess) {
    EXPECT_EQ(++cases_here, 1);
}

TEST(RunTests, FailsWhenAsked) {
    EXPECT_EQ(++cases_here, 1);
    EXPECT_EQ(getenv("VEXA_RUN_TESTS_FAIL"), nullptr);
}

}  // namespace
