// Jitter varies the schedule by its seed and repeats it for the same seed; without a seed the schedule
// is the plain one. Each run is a process of its own (the seed is the process's), the probe's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct ProbeRun {
    std::string output;  // stdout and stderr
    std::string result;  // the probe's "order=... count=N" line
    int status = -1;
};

// environment: VEXA_SIM_JITTER's value; empty runs without jitter, whatever the caller's says.
// result_prefix: how the probe's result line begins.
ProbeRun run_probe(const std::string& environment, const std::string& probe = JITTER_PROBE,
                   const std::string& result_prefix = "order=") {
    const std::string command = (environment.empty() ? std::string("env -u VEXA_SIM_JITTER ")
                                                     : "env VEXA_SIM_JITTER=" + environment + " ") +
                                probe + " 2>&1";
    ProbeRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.output += buffer;
        if (std::string(buffer).rfind(result_prefix, 0) == 0) run.result = buffer;
    }
    run.status = pclose(pipe);
    return run;
}

// The window probe's releases that found a waiter's token before its semaphore; -1 without a result.
int null_releases(const std::string& environment, const std::string& order) {
    const ProbeRun run = run_probe(environment, std::string(WINDOW_PROBE) + " " + order, "rounds=");
    const size_t at = run.result.find("null=");
    if (run.status != 0 || at == std::string::npos) {
        ADD_FAILURE() << "seed '" << environment << "', " << order << ": " << run.output;
        return -1;
    }
    return std::stoi(run.result.substr(at + 5));
}

int count_of(const ProbeRun& run) {
    const size_t at = run.result.find("count=");
    return at == std::string::npos ? -1 : std::stoi(run.result.substr(at + 6));
}

TEST(Jitter, WithoutASeedTheScheduleIsThePlainOneAndNoUpdateIsLost) {
    const ProbeRun plain = run_probe("");
    EXPECT_EQ(0, plain.status) << plain.output;
    EXPECT_EQ("order=" + std::string(40, 'a') + std::string(40, 'b') + std::string(40, 'c') + " count=120\n",
              plain.result);
    EXPECT_EQ(std::string::npos, plain.output.find("jitter seed")) << plain.output;
}

TEST(Jitter, ASeedVariesTheScheduleAndRepeatsItExactly) {
    const ProbeRun first = run_probe("1");
    const ProbeRun again = run_probe("1");
    const ProbeRun other = run_probe("2");
    ASSERT_EQ(0, first.status) << first.output;
    EXPECT_EQ(first.result, again.result);
    EXPECT_NE(first.result, other.result);
    EXPECT_NE(run_probe("").result, first.result);
    EXPECT_NE(std::string::npos, first.output.find("jitter seed 1 ")) << first.output;
}

// A test whose meaning is the plain schedule turns jitter off for itself, whatever the environment says.
TEST(Jitter, WithoutJitterTheRunIsThePlainOneUnderASeed) {
    const ProbeRun plain = run_probe("");
    const ProbeRun stopped = run_probe("1", std::string(JITTER_PROBE) + " plain");
    ASSERT_EQ(0, stopped.status) << stopped.output;
    EXPECT_EQ(plain.result, stopped.result);
    EXPECT_NE(run_probe("1").result, stopped.result);
}

// The race the plain schedule never shows: a task switched out between its read and its write.
TEST(Jitter, ALostUpdateShowsUnderASeedAndAgainWithIt) {
    const ProbeRun first = run_probe("7");
    const ProbeRun again = run_probe("7");
    EXPECT_LT(count_of(first), 120) << first.output;
    EXPECT_GT(count_of(first), 0) << first.output;
    EXPECT_EQ(count_of(first), count_of(again));
}

// An interrupt that comes right after a kernel-lock release, or between two instructions the plain
// schedule keeps together: a waiter whose token is published before its semaphore exists is released
// through a null handle under seeds, never without one; published last, it holds under every seed.
TEST(Jitter, AnInterruptDueSoonLandsInTheWindowAfterALockRelease) {
    EXPECT_EQ(0, null_releases("", "late"));
    EXPECT_EQ(0, null_releases("", "ready"));
    int seeds_that_hit = 0;
    for (int seed = 1; seed <= 20; seed++) {
        if (null_releases(std::to_string(seed), "late") > 0) seeds_that_hit++;
    }
    EXPECT_GE(seeds_that_hit, 10);
    EXPECT_EQ(null_releases("3", "late"), null_releases("3", "late"));
    for (int seed = 1; seed <= 200; seed++) {
        ASSERT_EQ(0, null_releases(std::to_string(seed), "ready")) << "seed " << seed;
    }
}

TEST(Jitter, ASeedThatIsNoNumberIsRefused) {
    const ProbeRun run = run_probe("soon");
    EXPECT_NE(0, run.status);
    EXPECT_NE(std::string::npos,
              run.output.find("VEXA_SIM_JITTER holds a jitter seed (a number), not \"soon\""))
        << run.output;
}

}  // namespace
