// VexaThread: the lifecycle and where each state callback runs, reaping and restart, application ids,
// thread flags, line-buffered stdout, stdin, and the contract crashes.
#include "core/thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core_test_support.h"
#include "primitive_test_support.h"
#include "task.h"
#include "vexa_sim.h"

namespace {

using core_test::CrashCase;
using core_test::run_as_thread;
using core_test::ticks_taken;

VexaThread* reaper = nullptr;

void boot_with_reaper() {
    core_test::boot(true, [] { reaper = core_test::start_reaper(); });
}

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override { boot_with_reaper(); }
};

// Small fixed records: bodies run as firmware and must not leave host objects half owned.
struct StateChange {
    VexaThreadState state;
    TaskHandle_t ran_in;
};
StateChange state_changes[16];
size_t state_change_count = 0;

void record_state(VexaThread*, VexaThreadState state, void*) {
    if (state_change_count < std::size(state_changes)) {
        state_changes[state_change_count++] = {state, xTaskGetCurrentTaskHandle()};
    }
}

int32_t return_seven(void*) {
    return 7;
}

TEST_F(ThreadTest, LifecycleRunsEachStateCallbackInTheThreadThatMakesTheChange) {
    TaskHandle_t starter = nullptr;
    VexaThread* worker = nullptr;
    UBaseType_t tasks_before = 0;
    UBaseType_t tasks_after = 0;
    VexaThreadState state_after_join = VexaThreadStateRunning;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        starter = xTaskGetCurrentTaskHandle();
        tasks_before = uxTaskGetNumberOfTasks();
        worker = vexa_thread_alloc_ex("Worker", 2048, return_seven, nullptr);
        vexa_thread_set_state_callback(worker, record_state);
        for (int run = 0; run < 2; run++) {
            vexa_thread_start(worker);
            vexa_thread_join(worker);
        }
        state_after_join = vexa_thread_get_state(worker);
        tasks_after = uxTaskGetNumberOfTasks();
        vexa_thread_free(worker);
    }));

    TaskHandle_t self = reinterpret_cast<TaskHandle_t>(worker);
    TaskHandle_t init = reinterpret_cast<TaskHandle_t>(reaper);
    const StateChange expected[] = {
        {VexaThreadStateStarting, starter},
        {VexaThreadStateRunning, self},
        {VexaThreadStateStopping, self},
        {VexaThreadStateStopped, init},
    };
    ASSERT_EQ(state_change_count, 2 * std::size(expected));
    for (size_t i = 0; i < state_change_count; i++) {
        EXPECT_EQ(state_changes[i].state, expected[i % 4].state) << i;
        EXPECT_EQ(state_changes[i].ran_in, expected[i % 4].ran_in) << i;
    }
    EXPECT_EQ(state_after_join, VexaThreadStateStopped);
    EXPECT_EQ(tasks_after, tasks_before);
}

TEST_F(ThreadTest, IdIsTheObjectAndTheCurrentThreadKnowsItself) {
    VexaThread* thread = nullptr;
    VexaThreadId id = nullptr;
    VexaThreadId current_id = nullptr;
    VexaThread* current = nullptr;
    VexaThread* current_of_kernel_task = reinterpret_cast<VexaThread*>(1);
    ASSERT_TRUE(vexa_sim::run_task([&] {
        current_of_kernel_task = vexa_thread_get_current();
        thread = vexa_thread_alloc_ex(
            "Self", 2048,
            [](void* context) -> int32_t {
                auto* seen = static_cast<std::pair<VexaThreadId, VexaThread*>*>(context);
                *seen = {vexa_thread_get_current_id(), vexa_thread_get_current()};
                return 0;
            },
            nullptr);
        std::pair<VexaThreadId, VexaThread*> seen;
        vexa_thread_set_context(thread, &seen);
        id = vexa_thread_get_id(thread);
        vexa_thread_start(thread);
        vexa_thread_join(thread);
        current_id = seen.first;
        current = seen.second;
        vexa_thread_free(thread);
    }));
    EXPECT_EQ(id, static_cast<VexaThreadId>(thread));
    EXPECT_EQ(current_id, id);
    EXPECT_EQ(current, thread);
    EXPECT_EQ(current_of_kernel_task, nullptr);
}

// More threads end at once than the reaper queue holds: the late ones wait for room, none is lost.
TEST_F(ThreadTest, ReaperTakesEveryThreadWhenMoreEndAtOnceThanItsQueueHolds) {
    constexpr int kThreads = 12;
    int stopped = 0;
    ASSERT_TRUE(vexa_sim::run_task(
        [&] {
            VexaThread* threads[kThreads];
            for (VexaThread*& thread : threads) {
                thread = vexa_thread_alloc_ex("Short", 1024, return_seven, nullptr);
                vexa_thread_set_priority(thread, 20);
                vexa_thread_start(thread);
            }
            for (VexaThread* thread : threads) {
                vexa_thread_join(thread);
                stopped += vexa_thread_get_state(thread) == VexaThreadStateStopped;
                vexa_thread_free(thread);
            }
        },
        10000, 24));
    EXPECT_EQ(stopped, kThreads);
}

// Copies of what threads saw, kept in plain memory.
char seen_appid[3][16];

void copy_appid_of_current(char* into) {
    strcpy(into, vexa_thread_get_appid(vexa_thread_get_current_id()));
}

TEST_F(ThreadTest, ApplicationIdComesFromTheCreator) {
    const char* reaper_appid = nullptr;
    const char* null_id = nullptr;
    const char* idle = nullptr;
    const char* in_interrupt = nullptr;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        reaper_appid = vexa_thread_get_appid(reaper);
        null_id = vexa_thread_get_appid(nullptr);
        idle = vexa_thread_get_appid(xTaskGetIdleTaskHandle());
        vexa_sim::run_isr([&] { in_interrupt = vexa_thread_get_appid(reaper); });

        run_as_thread([] { copy_appid_of_current(seen_appid[0]); });

        VexaThread* parent = vexa_thread_alloc_ex(
            "Parent", 4096,
            [](void*) -> int32_t {
                run_as_thread([] { copy_appid_of_current(seen_appid[1]); });
                return 0;
            },
            nullptr);
        vexa_thread_set_appid(parent, "shell");
        vexa_thread_start(parent);
        vexa_thread_join(parent);
        vexa_thread_free(parent);

        VexaThread* parent_without_appid = vexa_thread_alloc_ex(
            "NoAppid", 4096,
            [](void*) -> int32_t {
                run_as_thread([] { copy_appid_of_current(seen_appid[2]); });
                return 0;
            },
            nullptr);
        vexa_thread_set_appid(parent_without_appid, nullptr);
        vexa_thread_start(parent_without_appid);
        vexa_thread_join(parent_without_appid);
        vexa_thread_free(parent_without_appid);
    }));
    EXPECT_STREQ(reaper_appid, "driver");    // created before the scheduler started
    EXPECT_STREQ(seen_appid[0], "unknown");  // created by a kernel task
    EXPECT_STREQ(seen_appid[1], "shell");
    EXPECT_STREQ(seen_appid[2], "unknown");
    EXPECT_STREQ(null_id, "system");
    EXPECT_STREQ(in_interrupt, "system");
    EXPECT_STREQ(idle, "system");
}

// A started thread is known as one before it first runs: a less urgent thread here, and under a jitter
// seed an equal one such as the reaper, which a task created after it may precede.
TEST_F(ThreadTest, StartedThreadHasItsApplicationIdBeforeItFirstRuns) {
    static bool ran = false;
    static char appid[16];
    bool ran_before = true;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaThread* later = vexa_thread_alloc_ex(
            "Later", 1024,
            [](void*) -> int32_t {
                ran = true;
                return 0;
            },
            nullptr);
        vexa_thread_set_priority(later, VexaThreadPriorityLow);
        vexa_thread_start(later);
        strcpy(appid, vexa_thread_get_appid(later));
        ran_before = ran;
        vexa_thread_join(later);
        vexa_thread_free(later);
    }));
    EXPECT_FALSE(ran_before);
    EXPECT_TRUE(ran);
    EXPECT_STREQ(appid, "unknown");  // created by a kernel task, not "system" for no thread
}

TEST_F(ThreadTest, StackSpaceIsTheKernelsHighWaterMarkInBytes) {
    uint32_t space = 0;
    UBaseType_t words = 0;
    uint32_t in_interrupt = 1;
    uint32_t of_null = 1;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        space = vexa_thread_get_stack_space(vexa_thread_get_current_id());
        words = uxTaskGetStackHighWaterMark(NULL);
        of_null = vexa_thread_get_stack_space(nullptr);
        vexa_sim::run_isr([&] { in_interrupt = vexa_thread_get_stack_space(reaper); });
    }));
    EXPECT_GT(space, 0u);
    EXPECT_EQ(space, words * 4);
    EXPECT_EQ(in_interrupt, 0u);
    EXPECT_EQ(of_null, 0u);
}

// ---- Thread flags ----

struct FlagsCase {
    const char* name;
    uint32_t pending;   // set before the wait
    uint32_t arriving;  // set by another thread 10 ticks into the wait (0: none)
    uint32_t flags;
    uint32_t options;
    VexaWait timeout;
    uint32_t expected;
    uint32_t ticks;
    uint32_t word_after;  // what a later set of 0 reads back
};

const FlagsCase kFlagsCases[] = {
    {"PendingFlagReturnsAtOnce", 0x2, 0, 0x3, VexaFlagWaitAny, 100, 0x2, 0, 0x0},
    {"ResultMayHoldFlagsNotAskedFor", 0x5, 0, 0x1, VexaFlagWaitAny, 0, 0x5, 0, 0x4},
    {"NoClearLeavesTheFlags", 0x1, 0, 0x1, VexaFlagWaitAny | VexaFlagNoClear, 0, 0x1, 0, 0x1},
    {"ArrivingFlagEndsTheWait", 0, 0x1, 0x1, VexaFlagWaitAny, 100, 0x1, 10, 0x0},
    {"WaitAllGathersAcrossArrivals", 0x1, 0x2, 0x3, VexaFlagWaitAll, 100, 0x3, 10, 0x0},
    // The flag that did arrive is cleared anyway.
    {"WaitAllTimesOutWhenOneFlagNeverComes", 0, 0x1, 0x3, VexaFlagWaitAll, 100, VexaFlagErrorTimeout, 100,
     0x0},
    {"WaitAllIncompleteWithoutWait", 0x1, 0, 0x3, VexaFlagWaitAll, 0, VexaFlagErrorResource, 0, 0x0},
    {"NothingWithoutWait", 0, 0, 0x1, VexaFlagWaitAny, 0, VexaFlagErrorResource, 0, 0x0},
    {"NothingTimesOut", 0, 0, 0x1, VexaFlagWaitAny, 30, VexaFlagErrorTimeout, 30, 0x0},
    {"Bit31IsRefused", 0, 0, 0x80000000, VexaFlagWaitAny, 0, VexaFlagErrorParameter, 0, 0x0},
};

class FlagsTable : public ThreadTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(FlagsTable, ResultTimeTakenAndWordLeft) {
    const FlagsCase& c = GetParam();
    uint32_t result = 0xDEADBEEF;
    uint32_t ticks = UINT32_MAX;
    uint32_t word = 0xDEADBEEF;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        run_as_thread([&] {
            VexaThreadId self = vexa_thread_get_current_id();
            if (c.pending) {
                vexa_thread_flags_set(self, c.pending);
            }
            if (c.arriving) {
                vexa_sim::spawn("Setter", [&c, self] {
                    vTaskDelay(10);
                    vexa_thread_flags_set(self, c.arriving);
                });
            }
            ticks = ticks_taken([&] { result = vexa_thread_flags_wait(c.flags, c.options, c.timeout); });
            vTaskDelay(20);  // any late setter has run
            word = vexa_thread_flags_set(self, 0);
        });
    }));
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_EQ(word, c.word_after);
}

INSTANTIATE_TEST_SUITE_P(Thread, FlagsTable, ::testing::ValuesIn(kFlagsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadTest, FlagsSetReturnsTheWordTheTargetWillSee) {
    uint32_t first = 0, second = 0, bit31 = 0, null_target = 0, wait_in_interrupt = 0, set_in_interrupt = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        run_as_thread([&] {
            VexaThreadId self = vexa_thread_get_current_id();
            first = vexa_thread_flags_set(self, 0x1);
            second = vexa_thread_flags_set(self, 0x2);
            bit31 = vexa_thread_flags_set(self, 0x80000000);
            null_target = vexa_thread_flags_set(nullptr, 0x1);
            vexa_sim::run_isr([&] {
                set_in_interrupt = vexa_thread_flags_set(self, 0x4);
                wait_in_interrupt = vexa_thread_flags_wait(0x1, VexaFlagWaitAny, 0);
            });
        });
    }));
    EXPECT_EQ(first, 0x1u);
    EXPECT_EQ(second, 0x3u);
    EXPECT_EQ(bit31, 0xFFFFFFFCu);
    EXPECT_EQ(null_target, VexaFlagErrorParameter);
    EXPECT_EQ(set_in_interrupt, 0x7u);
    EXPECT_EQ(wait_in_interrupt, VexaFlagErrorISR);
}

// The flag set in the handler readies a more urgent waiter, which runs as soon as the handler returns.
TEST_F(ThreadTest, FlagsSetInInterruptSwitchesToTheWokenWaiterOnExit) {
    static volatile bool waiter_done = false;
    static uint32_t waiter_result = 0;
    bool done_right_after_interrupt = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaThread* waiter = vexa_thread_alloc_ex(
            "Waiter", 2048,
            [](void*) -> int32_t {
                waiter_result = vexa_thread_flags_wait(0x1, VexaFlagWaitAny, VexaWaitForever);
                waiter_done = true;
                return 0;
            },
            nullptr);
        vexa_thread_set_priority(waiter, 20);
        vexa_thread_start(waiter);
        vexa_sim::run_isr([waiter] { vexa_thread_flags_set(waiter, 0x1); });
        done_right_after_interrupt = waiter_done;
        vexa_thread_join(waiter);
        vexa_thread_free(waiter);
    }));
    EXPECT_TRUE(done_right_after_interrupt);
    EXPECT_EQ(waiter_result, 0x1u);
}

// A forever wait that has already waited stays a forever wait: the second flag comes more than 2^32
// ticks after the first and is still awaited. (No join here: polling every 2 ticks for that long would
// take the test far too long.)
// The thread woken by its flags may end, and the reaper delete its task, before the setter runs on: the
// setter reads the flags back before either can run.
TEST_F(ThreadTest, FlagsSetReadsBackBeforeTheWokenThreadCanEnd) {
    uint32_t returned = 0;
    ASSERT_TRUE(vexa_sim::run_task(
        [&] {
            VexaThread* waiter = vexa_thread_alloc_ex(
                "Ends", 2048,
                [](void*) -> int32_t {
                    vexa_thread_flags_wait(0x1, VexaFlagWaitAny, VexaWaitForever);
                    return 0;
                },
                nullptr);
            vexa_thread_set_priority(waiter, VexaThreadPriorityHigh);
            vexa_thread_start(waiter);  // runs at once, up to its wait
            returned = vexa_thread_flags_set(waiter, 0x1);
            vexa_thread_join(waiter);
            vexa_thread_free(waiter);
        },
        10000, VexaThreadPriorityLowest));  // below the reaper
    EXPECT_EQ(returned, 0x1u);
}

TEST_F(ThreadTest, FlagsWaitForeverNeverTimesOutAfterAPartialArrival) {
    static volatile uint32_t result = 0;
    vexa_sim::spawn("Starter", [] {
        VexaThread* waiter = vexa_thread_alloc_ex(
            "Waiter", 2048,
            [](void*) -> int32_t {
                VexaThreadId self = vexa_thread_get_current_id();
                vexa_sim::spawn("Setter", [self] {
                    vTaskDelay(10);
                    vexa_thread_flags_set(self, 0x1);
                    vTaskDelay(0xFFFFFFF0);
                    vTaskDelay(100);
                    vexa_thread_flags_set(self, 0x2);
                });
                result = vexa_thread_flags_wait(0x3, VexaFlagWaitAll, VexaWaitForever);
                return 0;
            },
            nullptr);
        vexa_thread_start(waiter);
    });
    vexa_sim::run_for(0xF0000000);
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(vexa_sim::run_until([] { return result != 0; }, 0x20000000));
    EXPECT_EQ(result, 0x3u);
}

// ---- Standard output and input ----

struct SinkRecord {
    char calls[8][32];
    size_t count;
};
SinkRecord sink_a, sink_b;

void record_write(const char* data, size_t size, void* context) {
    auto* sink = static_cast<SinkRecord*>(context);
    if (sink->count < std::size(sink->calls) && size < sizeof(sink->calls[0])) {
        memcpy(sink->calls[sink->count], data, size);
        sink->calls[sink->count][size] = '\0';
    }
    sink->count++;
}

std::vector<std::string> calls_of(const SinkRecord& sink, size_t from = 0) {
    std::vector<std::string> calls;
    for (size_t i = from; i < sink.count && i < std::size(sink.calls); i++) {
        calls.emplace_back(sink.calls[i]);
    }
    return calls;
}

struct StdoutCase {
    const char* name;
    std::vector<std::string> writes;  // "" is a write of size 0
    bool byte_by_byte;                // each write goes one byte per call, as printf does
    std::vector<std::string> delivered;
    std::string pending;  // what a final flush still delivers
};

const StdoutCase kStdoutCases[] = {
    {"LineEndingChunkFollowsWhatWasPending", {"abc", "def\n"}, false, {"abc", "def\n"}, ""},
    {"NewlineInsideAChunkFlushesThere", {"a\nb"}, false, {"a\n"}, "b"},
    {"EveryNewlineInsideAChunkFlushes", {"x\ny\nz"}, false, {"x\n", "y\n"}, "z"},
    {"PrintfStyleBytesGiveTextThenNewline", {"hello\n"}, true, {"hello", "\n"}, ""},
    {"WholeLineGoesAtOnce", {"line\n"}, false, {"line\n"}, ""},
    {"SizeZeroFlushes", {"ab", ""}, false, {"ab"}, ""},
    {"TextWithoutNewlineWaits", {"abc", "def"}, false, {}, "abcdef"},
};

class StdoutTable : public ThreadTest, public ::testing::WithParamInterface<StdoutCase> {};

TEST_P(StdoutTable, ChunksReachingTheSink) {
    const StdoutCase& c = GetParam();
    size_t delivered_count = 0;
    size_t returned_total = 0;
    sink_a = {};
    ASSERT_TRUE(vexa_sim::run_task([&] {
        run_as_thread([&] {
            vexa_thread_set_stdout_callback(record_write, &sink_a);
            for (const std::string& write : c.writes) {
                if (write.empty()) {
                    returned_total += vexa_thread_stdout_write(write.data(), 0);
                } else if (c.byte_by_byte) {
                    for (char byte : write) {
                        returned_total += vexa_thread_stdout_write(&byte, 1);
                    }
                } else {
                    returned_total += vexa_thread_stdout_write(write.data(), write.size());
                }
            }
            delivered_count = sink_a.count;
            vexa_thread_stdout_flush();
        });
    }));
    size_t written = 0;
    for (const std::string& write : c.writes) {
        written += write.size();
    }
    EXPECT_EQ(returned_total, written);
    EXPECT_EQ(calls_of(sink_a).size(), sink_a.count);
    std::vector<std::string> delivered = calls_of(sink_a);
    std::vector<std::string> after_flush(delivered.begin() + delivered_count, delivered.end());
    delivered.resize(delivered_count);
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(after_flush,
              c.pending.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.pending});
}

INSTANTIATE_TEST_SUITE_P(Thread, StdoutTable, ::testing::ValuesIn(kStdoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadTest, NewSinkGetsOnlyWhatIsWrittenAfterIt) {
    sink_a = {};
    sink_b = {};
    ASSERT_TRUE(vexa_sim::run_task([&] {
        run_as_thread([] {
            vexa_thread_set_stdout_callback(record_write, &sink_a);
            vexa_thread_stdout_write("old", 3);
            vexa_thread_set_stdout_callback(record_write, &sink_b);
            vexa_thread_stdout_write("new\n", 4);
        });
    }));
    EXPECT_EQ(calls_of(sink_a), std::vector<std::string>{"old"});
    EXPECT_EQ(calls_of(sink_b), std::vector<std::string>{"new\n"});
}

TEST_F(ThreadTest, OutputLeftWhenTheBodyReturnsIsFlushedBeforeItStops) {
    sink_a = {};
    ASSERT_TRUE(vexa_sim::run_task([&] {
        run_as_thread([] {
            vexa_thread_set_stdout_callback(record_write, &sink_a);
            vexa_thread_stdout_write("tail", 4);
        });
    }));
    EXPECT_EQ(calls_of(sink_a), std::vector<std::string>{"tail"});
}

TEST_F(ThreadTest, OutputWithoutSinkGoesRawToTheLogHandlers) {
    ASSERT_TRUE(vexa_sim::run_task([&] {
        run_as_thread([] {
            core_test::LogCapture::instance().clear();
            vexa_thread_stdout_write("raw ", 4);
            vexa_thread_stdout_write("line\n", 5);
        });
    }));
    EXPECT_EQ(core_test::LogCapture::instance().chunks(), (std::vector<std::string>{"raw ", "line\n"}));
}

struct StdinRecord {
    size_t asked_size;
    VexaWait asked_timeout;
    int calls;
};
StdinRecord stdin_record;

size_t read_three(char* buffer, size_t size, VexaWait timeout, void* context) {
    auto* record = static_cast<StdinRecord*>(context);
    record->asked_size = size;
    record->asked_timeout = timeout;
    record->calls++;
    memcpy(buffer, "xyz", size < 3 ? size : 3);
    return size < 3 ? size : 3;
}

TEST_F(ThreadTest, StdinReadsFromTheCallbackOrNothing) {
    size_t without_callback = 1;
    size_t with_callback = 0;
    char buffer[8] = {};
    stdin_record = {};
    ASSERT_TRUE(vexa_sim::run_task([&] {
        run_as_thread([&] {
            without_callback = vexa_thread_stdin_read(buffer, sizeof(buffer), 5);
            vexa_thread_set_stdin_callback(read_three, &stdin_record);
            with_callback = vexa_thread_stdin_read(buffer, sizeof(buffer), 5);
        });
    }));
    EXPECT_EQ(without_callback, 0u);
    EXPECT_EQ(with_callback, 3u);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    EXPECT_EQ(stdin_record.calls, 1);
    EXPECT_EQ(stdin_record.asked_size, sizeof(buffer));
    EXPECT_EQ(stdin_record.asked_timeout, 5u);
}

// ---- Contract crashes ----

int32_t wait_forever(void*) {
    vTaskDelay(portMAX_DELAY);
    return 0;
}

VexaThread* started(const char* name, VexaThreadCallback body, UBaseType_t priority = 16) {
    VexaThread* thread = vexa_thread_alloc_ex(name, 2048, body, nullptr);
    vexa_thread_set_priority(thread, priority);
    vexa_thread_start(thread);
    return thread;
}

class ThreadCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(ThreadCrash, Crashes) {
    core_test::expect_crash(GetParam().body, GetParam().message, [] { reaper = core_test::start_reaper(); });
}

const CrashCase kThreadCrashCases[] = {
    {"ServiceReturns",
     [] {
         vexa_thread_start(vexa_thread_alloc_service("Svc", 2048, return_seven, nullptr));
         vTaskDelay(10);
     },
     "Service threads MUST NOT return"},
    // Resumed after it parked itself for the reaper (which cannot run yet).
    {"EndedThreadRunsAgain",
     [] {
         vTaskPrioritySet(NULL, 20);
         VexaThread* thread = started("Ended", return_seven, 25);
         vTaskResume(reinterpret_cast<TaskHandle_t>(thread));
     },
     "You are doing it wrong"},
    {"FreeRunning", [] { vexa_thread_free(started("Running", wait_forever)); }, "vexa_check failed"},
    {"FreeService", [] { vexa_thread_free(vexa_thread_alloc_service("Svc", 2048, return_seven, nullptr)); },
     "vexa_check failed"},
    {"JoinService", [] { vexa_thread_join(vexa_thread_alloc_service("Svc", 2048, return_seven, nullptr)); },
     "vexa_check failed"},
    {"JoinItself", [] { run_as_thread([] { vexa_thread_join(vexa_thread_get_current()); }); },
     "vexa_check failed"},
    {"JoinNull", [] { vexa_thread_join(nullptr); }, "vexa_check failed"},
    {"StartNull", [] { vexa_thread_start(nullptr); }, "vexa_check failed"},
    {"StartWithoutBody", [] { vexa_thread_start(vexa_thread_alloc_ex("NoBody", 2048, nullptr, nullptr)); },
     "vexa_check failed"},
    {"StartWithoutStack",
     [] {
         VexaThread* thread = vexa_thread_alloc();
         vexa_thread_set_callback(thread, return_seven);
         vexa_thread_start(thread);
     },
     "vexa_check failed"},
    {"StartTwice",
     [] {
         VexaThread* thread = started("Twice", wait_forever);
         vexa_thread_start(thread);
     },
     "vexa_check failed"},
    {"SetterWhileRunning", [] { vexa_thread_set_name(started("Running", wait_forever), "x"); },
     "vexa_check failed"},
    {"StackSizeNotAMultipleOfFour", [] { vexa_thread_set_stack_size(vexa_thread_alloc(), 1022); },
     "vexa_check failed"},
    {"StackSizeZero", [] { vexa_thread_set_stack_size(vexa_thread_alloc(), 0); }, "vexa_check failed"},
    {"StackSizeAboveTheLimit", [] { vexa_thread_set_stack_size(vexa_thread_alloc(), 0x40000); },
     "vexa_check failed"},
    {"StackSizeOfAService",
     [] { vexa_thread_set_stack_size(vexa_thread_alloc_service("Svc", 2048, return_seven, nullptr), 1024); },
     "vexa_check failed"},
    {"PriorityAbove31", [] { vexa_thread_set_priority(vexa_thread_alloc(), 32); }, "vexa_check failed"},
    {"StateOfNull", [] { vexa_thread_get_state(nullptr); }, "vexa_check failed"},
    {"SuspendNull", [] { vexa_thread_suspend(nullptr); }, "vexa_check failed"},
    {"YieldInInterrupt", [] { vexa_sim::run_isr([] { vexa_thread_yield(); }); }, "vexa_check failed"},
    {"StdoutOfAKernelTask", [] { vexa_thread_stdout_write("x", 1); }, "vexa_check failed"},
    {"StdinOfAKernelTask",
     [] {
         char byte;
         vexa_thread_stdin_read(&byte, 1, 0);
     },
     "vexa_check failed"},
    {"StdoutSinkOfAKernelTask", [] { vexa_thread_set_stdout_callback(nullptr, nullptr); },
     "vexa_check failed"},
};

INSTANTIATE_TEST_SUITE_P(Thread, ThreadCrash, ::testing::ValuesIn(kThreadCrashCases),
                         core_test::crash_case_name);

}  // namespace
