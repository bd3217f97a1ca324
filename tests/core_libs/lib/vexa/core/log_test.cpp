// The log: line format and levels, handlers, raw output, and what happens in interrupts, with masked
// interrupts, before the scheduler and while another thread holds the log.
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core_test_support.h"
#include "death_test.h"
#include "task.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

using core_test::boot;
using core_test::LogCapture;
using Chunks = std::vector<std::string>;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        LogCapture::instance().clear();
    }
    static Chunks chunks() { return LogCapture::instance().chunks(); }
};

// Handlers run in tasks and in interrupts (where nothing may allocate): they record into fixed buffers.
void record(LogCapture& capture, const uint8_t* data, size_t size) {
    LogCapture::handler(data, size, &capture);
}
void record(LogCapture& capture, const char* text) {
    record(capture, reinterpret_cast<const uint8_t*>(text), strlen(text));
}

TEST_F(LogTest, LineIsHeaderMessageAndLineEndInThreeWrites) {
    boot();
    TickType_t tick = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        vexa_delay_tick(1234 - vexa_get_tick());
        tick = vexa_get_tick();
        vexa_log_print_format(VexaLogLevelInfo, "SvcStartup", "Starting %d services", 7);
    }));
    ASSERT_EQ(tick, 1234u);
    EXPECT_EQ(chunks(), (Chunks{"1234 \x1b[0;32m[I][SvcStartup] \x1b[0m", "Starting 7 services", "\r\n"}));
}

TEST_F(LogTest, EachLevelHasItsLetterAndColour) {
    struct Case {
        VexaLogLevel level;
        const char* decoration;
    };
    const Case cases[] = {
        {VexaLogLevelError, "\x1b[0;31m[E]"}, {VexaLogLevelWarn, "\x1b[0;33m[W]"},
        {VexaLogLevelInfo, "\x1b[0;32m[I]"},  {VexaLogLevelDebug, "\x1b[0;34m[D]"},
        {VexaLogLevelTrace, "\x1b[0;35m[T]"}, {VexaLogLevelNone, "\x1b[0m[ ]"},
        {VexaLogLevelDefault, "\x1b[0m[ ]"},
    };
    boot();
    ASSERT_TRUE(vexa_sim::run_task([&] {
        vexa_log_set_level(VexaLogLevelTrace);
        for (const Case& c : cases) {
            vexa_log_print_format(c.level, "Tag", "m");
        }
    }));
    Chunks got = chunks();
    ASSERT_EQ(got.size(), 3 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string& header = got[3 * i];
        size_t blank = header.find(' ');
        ASSERT_NE(blank, std::string::npos);
        EXPECT_EQ(header.find_first_not_of("0123456789"), blank) << header;
        EXPECT_EQ(header.substr(blank + 1), std::string(cases[i].decoration) + "[Tag] \x1b[0m")
            << int(cases[i].level);
    }
}

TEST_F(LogTest, LinesAboveTheLevelAreDroppedWithoutTouchingTheHeap) {
    boot();
    VexaLogLevel after_default = 0;
    size_t free_before = 0;
    size_t free_after = 0;
    size_t minimum_before = 0;
    size_t minimum_after = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        vexa_log_set_level(VexaLogLevelDefault);
        after_default = vexa_log_get_level();
        free_before = memmgr_get_free_heap();
        minimum_before = memmgr_get_minimum_free_heap();
        vexa_log_print_format(VexaLogLevelDebug, "Tag", "%s", "not shown");
        vexa_log_print_format(VexaLogLevelTrace, "Tag", "%s", "not shown");
        free_after = memmgr_get_free_heap();
        minimum_after = memmgr_get_minimum_free_heap();
        vexa_log_print_format(VexaLogLevelWarn, "Tag", "%s", "shown");
        vexa_log_set_level(VexaLogLevelError);
        vexa_log_print_format(VexaLogLevelWarn, "Tag", "%s", "not shown");
    }));
    EXPECT_EQ(after_default, VexaLogLevelInfo);
    EXPECT_EQ(free_after, free_before);
    EXPECT_EQ(minimum_after, minimum_before);
    Chunks got = chunks();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "shown");
}

TEST_F(LogTest, LongMessagesArriveWhole) {
    boot();
    static const std::string long_text(1000, 'z');
    ASSERT_TRUE(
        vexa_sim::run_task([] { vexa_log_print_format(VexaLogLevelError, "T", "<%s>", long_text.c_str()); }));
    Chunks got = chunks();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "<" + long_text + ">");
}

// Lines take the formatter's integer entry: a floating-point conversion writes its letter, takes its
// argument, and the line's one block goes back to the heap.
TEST_F(LogTest, AFloatConversionWritesItsLetterAndTheArgumentsAfterItHold) {
    boot();
    static size_t free_before, free_after;
    ASSERT_TRUE(vexa_sim::run_task([] {
        free_before = memmgr_get_free_heap();
        vexa_log_print_format(VexaLogLevelWarn, "Tag", "%d %.2f %s %e", 1, 2.5, "three", 4.0);
        free_after = memmgr_get_free_heap();
    }));
    Chunks got = chunks();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "1 f three e");
    EXPECT_EQ(free_after, free_before);
}

TEST_F(LogTest, HandlersArePairsAddedOnceAndCalledNewestFirst) {
    boot(false);
    static LogCapture recorder;
    static LogCapture order;
    struct Named {
        static void write(const uint8_t*, size_t, void* context) {
            record(order, static_cast<const char*>(context));
        }
    };
    static char first[] = "1";
    static char second[] = "2";
    static bool results[7];
    ASSERT_TRUE(vexa_sim::run_task([] {
        results[0] = vexa_log_add_handler(recorder.as_handler());
        results[1] = vexa_log_add_handler(recorder.as_handler());
        vexa_log_puts("once");
        results[2] = vexa_log_add_handler({&Named::write, first});
        results[3] = vexa_log_add_handler({&Named::write, second});
        vexa_log_puts("x");
        results[4] = vexa_log_remove_handler({&Named::write, first});
        results[5] = vexa_log_remove_handler({&Named::write, first});
        results[6] = vexa_log_remove_handler(recorder.as_handler());
        vexa_log_puts("y");
    }));
    EXPECT_EQ(std::vector<bool>(results, results + 7),
              (std::vector<bool>{true, false, true, true, true, false, true}));
    EXPECT_EQ(recorder.text(), "oncex");
    EXPECT_EQ(order.text(), "212");
}

TEST_F(LogTest, RawNumbersAreUnsignedDecimalAndBareLowerCaseHex) {
    boot();
    ASSERT_TRUE(vexa_sim::run_task([] {
        for (uint32_t value : {0u, 7u, 2147483648u, 4294967295u}) {
            vexa_log_putu32(value);
        }
        for (uint32_t value : {0u, 255u, 0xDEADBEEFu, 0x10u}) {
            vexa_log_puthex32(value);
        }
    }));
    EXPECT_EQ(chunks(), (Chunks{"0", "7", "2147483648", "4294967295", "0", "ff", "deadbeef", "10"}));
}

TEST_F(LogTest, LevelNamesAreExactLowerCase) {
    VexaLogLevel level = 77;
    EXPECT_FALSE(vexa_log_level_from_string("Debug", &level));
    EXPECT_EQ(level, 77);
    EXPECT_TRUE(vexa_log_level_from_string("debug", &level));
    EXPECT_EQ(level, VexaLogLevelDebug);
    const char* text = "untouched";
    EXPECT_FALSE(vexa_log_level_to_string(7, &text));
    EXPECT_STREQ(text, "untouched");
    const char* names[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
    for (uint8_t i = 0; i < 7; ++i) {
        ASSERT_TRUE(vexa_log_level_to_string(i, &text));
        EXPECT_STREQ(text, names[i]);
    }
}

TEST_F(LogTest, InterruptsWriteRawOutputButNoLines) {
    boot();
    ASSERT_TRUE(vexa_sim::run_isr([] {
        vexa_log_print_format(VexaLogLevelError, "Isr", "dropped");
        vexa_log_puts("raw from isr");
    }));
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_sim::set_primask(true);
        vexa_log_puts("raw while masked");
        vexa_sim::set_primask(false);
    }));
    EXPECT_EQ(chunks(), (Chunks{"raw from isr", "raw while masked"}));
}

// A handler that raises an interrupt while its thread holds the log: the interrupt's raw output must
// not reach the handlers in the middle of the line.
TEST_F(LogTest, RawOutputFromInterruptsIsDroppedWhileAThreadHoldsTheLog) {
    boot(false);
    static LogCapture seen;
    struct Interrupting {
        static void write(const uint8_t* data, size_t size, void*) {
            record(seen, data, size);
            if (seen.holds("line")) {
                vexa_sim::run_isr([] { vexa_log_puts("<isr>"); });
            }
        }
    };
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_log_add_handler({&Interrupting::write, nullptr});
        vexa_log_puts("line");
        vexa_log_puts(" end");
    }));
    ASSERT_TRUE(vexa_sim::run_isr([] { vexa_log_puts(" <later isr>"); }));
    EXPECT_EQ(seen.text(), "line end <later isr>");
}

TEST_F(LogTest, BeforeTheSchedulerLinesArePrintedWithoutBlocking) {
    vexa_sim::power_on();
    vexa_sim::reset([] {
        vexa_log_puts("lost: no log yet");
        vexa_init();
        vexa_log_puts("lost: no handler yet");
        vexa_log_add_handler(LogCapture::instance().as_handler());
        vexa_log_print_format(VexaLogLevelInfo, "Main", "early");
    });
    EXPECT_EQ(chunks(), (Chunks{"0 \x1b[0;32m[I][Main] \x1b[0m", "early", "\r\n"}));
}

// A thread "holder" that writes "held" and then blocks for `hold` ticks inside the handler, holding the
// log; every write is recorded in `seen`. Started by hold_log, which returns once the holder blocks.
struct LogHolder {
    explicit LogHolder(TickType_t ticks) : hold(ticks) {}
    TickType_t hold;
    LogCapture seen;
    bool waiting = false;

    static void write(const uint8_t* data, size_t size, void* context) {
        LogHolder& holder = *static_cast<LogHolder*>(context);
        record(holder.seen, data, size);
        if (!holder.waiting && holder.seen.holds("held")) {
            holder.waiting = true;
            vexa_delay_tick(holder.hold);
        }
    }
};

void hold_log(LogHolder& holder) {
    ASSERT_TRUE(vexa_sim::run_task([&] { vexa_log_add_handler({&LogHolder::write, &holder}); }));
    vexa_sim::spawn(
        "holder", [] { vexa_log_puts("held"); }, 16);
    ASSERT_TRUE(vexa_sim::run_until([&] { return holder.waiting; }, 100));
}

// One thread blocks inside a handler, holding the log; another logs with the scheduler suspended,
// where waiting for the log could never end.
TEST_F(LogTest, WithTheSchedulerSuspendedAHeldLogDropsTheLine) {
    boot(false);
    static LogHolder holder(50);
    hold_log(holder);
    ASSERT_TRUE(vexa_sim::run_task([] {
        int32_t lock = vexa_kernel_lock();
        vexa_log_print_format(VexaLogLevelError, "Locked", "dropped");
        vexa_log_puts("dropped");
        vexa_kernel_restore_lock(lock);
        vexa_log_puts(" after");
    }));
    EXPECT_EQ(holder.seen.text(), "held after");
}

// The bounded thread never waits long on another's slow write: its line is dropped after the bound,
// and the next line written says how many were lost; another thread waits for its turn.
TEST_F(LogTest, ALineWaitsBoundedForAHeldLogAndTheDropIsReported) {
    boot(false);
    static LogHolder holder(500);
    hold_log(holder);
    TickType_t waited = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        vexa_log_bound_this_threads_wait();
        const TickType_t start = vexa_get_tick();
        vexa_log_print_format(VexaLogLevelError, "Rx", "lost");
        vexa_log_print_format(VexaLogLevelError, "Rx", "lost too");
        waited = vexa_get_tick() - start;
    }));
    EXPECT_GE(waited, 100u);
    EXPECT_LE(waited, 110u);
    static TickType_t other_done = 0;
    vexa_sim::spawn("other", [] {
        vexa_log_print_format(VexaLogLevelInfo, "Other", "waits");
        other_done = vexa_get_tick();
    });
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_delay_tick(500);
        vexa_log_print_format(VexaLogLevelInfo, "Rx", "after");
    }));
    EXPECT_EQ(holder.seen.text(),
              "held500 \x1b[0;33m[W][Log] \x1b[0m2 lines dropped: the log was busy\r\n"
              "500 \x1b[0;32m[I][Other] \x1b[0mwaits\r\n"
              "600 \x1b[0;32m[I][Rx] \x1b[0mafter\r\n");
    EXPECT_EQ(other_done, 500u);
}

TEST_F(LogTest, LinesOfThreadsNeverInterleave) {
    boot(false);
    static LogCapture writes;
    struct Yielding {
        static void write(const uint8_t* data, size_t size, void*) {
            record(writes, data, size);
            vexa_delay_tick(1);  // the other thread tries its line now
        }
    };
    static int finished = 0;
    ASSERT_TRUE(vexa_sim::run_task([] { vexa_log_add_handler({&Yielding::write, nullptr}); }));
    for (const char* tag : {"A", "B"}) {
        vexa_sim::spawn(tag, [tag] {
            for (int i = 0; i < 3; ++i) {
                vexa_log_print_format(VexaLogLevelInfo, tag, "%s%d", tag, i);
            }
            ++finished;
        });
    }
    ASSERT_TRUE(vexa_sim::run_until([] { return finished == 2; }, 1000));
    Chunks got = writes.chunks();
    ASSERT_EQ(got.size(), 18u);
    for (size_t line = 0; line < 6; ++line) {
        const std::string& message = got[3 * line + 1];
        EXPECT_NE(got[3 * line].find("[" + message.substr(0, 1) + "]"), std::string::npos) << line;
        EXPECT_EQ(got[3 * line + 2], "\r\n");
    }
}

TEST_F(LogTest, ContractBreachesCrash) {
    EXPECT_EXIT(
        {
            LogCapture::instance().echo(true);
            boot();
            vexa_sim::run_task([] { vexa_log_set_level(7); });
        },
        vexa_test::halted(), "vexa_check failed");
    EXPECT_EXIT(
        {
            LogCapture::instance().echo(true);
            boot();
            vexa_sim::run_task([] { vexa_log_puts(nullptr); });
        },
        vexa_test::halted(), "vexa_check failed");
    EXPECT_EXIT(
        {
            LogCapture::instance().echo(true);
            boot();
            vexa_sim::run_task([] { vexa_log_add_handler({nullptr, nullptr}); });
        },
        vexa_test::halted(), "vexa_check failed");
}

}  // namespace
