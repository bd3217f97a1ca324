// The crash report, byte for byte, from a thread, an interrupt and the reset context, and the ways a
// crash can be entered. Register values and the stack watermark depend on the host; they are masked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core_test_support.h"
#include "death_test.h"
#include "task.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace {

using core_test::boot;
using core_test::expect_report_at_halt;
using core_test::LogCapture;

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CrashTest, ReportFromAThreadNamesItAndItsStack) {
    EXPECT_EXIT(
        {
            boot();
            expect_report_at_halt("[crasher] ", "Kernel is Dead", true);
            vexa_sim::spawn("crasher", [] { vexa_crash("Kernel is Dead"); });
            vexa_sim::run_for(10);
        },
        vexa_test::halted(), "REPORT MATCHES");
}

TEST_F(CrashTest, ReportFromAnUnnamedInterruptGivesItsNumberAndNoStack) {
    EXPECT_EXIT(
        {
            boot();
            expect_report_at_halt("[ISR " + std::to_string(16 + vexa_sim::kTestIrqLine) + "] ", "Fatal Error",
                                  false);
            vexa_sim::run_isr([] { vexa_crash(NULL); });
        },
        vexa_test::halted(), "REPORT MATCHES");
}

TEST_F(CrashTest, ReportBeforeAnyThreadSaysMain) {
    EXPECT_EXIT(
        {
            vexa_sim::power_on();
            expect_report_at_halt("[main] ", "vexa_check failed", false);
            vexa_sim::reset([] {
                vexa_init();
                vexa_log_add_handler(LogCapture::instance().as_handler());
                vexa_check(1 + 1 == 3);
            });
        },
        vexa_test::halted(), "REPORT MATCHES");
}

struct MessageCase {
    const char* name;
    void (*crash)();
    const char* text;
};

const MessageCase kMessageCases[] = {
    {"CrashWithoutMessage", [] { vexa_crash(NULL); }, "Fatal Error"},
    {"CrashWithText", [] { vexa_crash("Crash CLI command invoked"); }, "Crash CLI command invoked"},
    {"Check", [] { vexa_check(false); }, "vexa_check failed"},
    {"Assert", [] { vexa_assert(false); }, "vexa_assert failed"},
    {"KernelAssertion", [] { configASSERT(0); }, "FreeRTOS Assert"},
};

void PrintTo(const MessageCase& message, std::ostream* out) {
    *out << message.name;
}

class CrashMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CrashMessageTest, PrintsItsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const MessageCase& message = GetParam();
    EXPECT_EXIT(
        {
            boot();
            expect_report_at_halt("[worker] ", message.text, true);
            vexa_sim::spawn("worker", message.crash);
            vexa_sim::run_for(10);
        },
        vexa_test::halted(), "REPORT MATCHES");
}

INSTANTIATE_TEST_SUITE_P(Messages, CrashMessageTest, testing::ValuesIn(kMessageCases),
                         [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// A handler that crashes on every write: the report is tried again once, then the core halts instead
// of crashing for ever.
TEST_F(CrashTest, AHandlerThatCrashesInTheReportStillEndsInTheHalt) {
    EXPECT_EXIT(
        {
            boot(false);
            struct Failing {
                static void write(const uint8_t* data, size_t size, void*) {
                    LogCapture::handler(data, size, &LogCapture::instance());
                    if (__get_PRIMASK() != 0) {
                        vexa_crash("handler broke");
                    }
                }
            };
            LogCapture::instance().echo(true);
            vexa_sim::run_task([] { vexa_log_add_handler({&Failing::write, nullptr}); });
            vexa_sim::run_task([] { vexa_crash("first"); });
        },
        vexa_test::halted(),
        testing::AllOf(
            testing::HasSubstr("[CRASH]\r\n\x1b[0;31m[CRASH]"),
            testing::Not(testing::HasSubstr("[CRASH]\r\n\x1b[0;31m[CRASH]\r\n\x1b[0;31m[CRASH]"))));
}

// A crash while the log is held, by the crashing thread or by another one, still reports: once the core
// is halting nothing will ever give the log back, so the report goes to the handlers directly, after
// whatever was cut short.
struct HeldLogCase {
    const char* name;
    bool capture;  // boot's capture handler; otherwise the case's own handler captures
    void (*run)();
    const char* context;
    const char* message;
};

// Captures; in thread mode the first write sleeps, holding the log, and later ones crash when asked.
struct StallingHandler {
    static inline bool crash = false;
    static inline bool slept = false;
    static void write(const uint8_t* data, size_t size, void*) {
        LogCapture::handler(data, size, &LogCapture::instance());
        if (__get_PRIMASK() != 0) return;
        if (crash) vexa_crash("inside the handler");
        if (!slept) {
            slept = true;
            vexa_delay_ms(50);
        }
    }
};

// Kept, or the compiler drops the allocations that fill the heap.
void* volatile filler;

const HeldLogCase kHeldLogCases[] = {
    {"NullTextInALogLine", true,
     [] {
         const char* volatile text = nullptr;
         vexa_sim::spawn("logger", [=] { vexa_log_print_format(VexaLogLevelInfo, "Tag", "%s", text); });
     },
     "[logger] ", "vexa_check failed"},
    {"OutOfHeapWhileALineIsBuilt", true,
     [] {
         vexa_sim::spawn("logger", [] {
             static char text[301];
             memset(text, 'x', sizeof(text) - 1);
             while (memmgr_heap_get_max_free_block() > 64) {
                 filler = malloc(memmgr_heap_get_max_free_block() - 16);
             }
             vexa_log_print_format(VexaLogLevelInfo, "Tag", "%s", text);
         });
     },
     "[logger] ", "out of memory"},
    {"CrashWhileAnotherThreadSitsInAHandler", false,
     [] {
         vexa_sim::run_task([] { vexa_log_add_handler({&StallingHandler::write, nullptr}); });
         vexa_sim::spawn("slow", [] { vexa_log_puts("cut short"); });
         vexa_sim::spawn("crasher", [] {
             vexa_delay_ms(10);
             vexa_crash("Kernel is Dead");
         });
     },
     "[crasher] ", "Kernel is Dead"},
    {"CrashInsideAHandler", false,
     [] {
         StallingHandler::slept = true;
         StallingHandler::crash = true;
         vexa_sim::run_task([] { vexa_log_add_handler({&StallingHandler::write, nullptr}); });
         vexa_sim::spawn("writer", [] { vexa_log_puts("before"); });
     },
     "[writer] ", "inside the handler"},
};

void PrintTo(const HeldLogCase& held, std::ostream* out) {
    *out << held.name;
}

class CrashWithTheLogHeldTest : public ::testing::TestWithParam<HeldLogCase> {};

TEST_P(CrashWithTheLogHeldTest, StillReports) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const HeldLogCase& held = GetParam();
    EXPECT_EXIT(
        {
            boot(held.capture);
            expect_report_at_halt(held.context, held.message, true, true);
            held.run();
            vexa_sim::run_for(200);
        },
        vexa_test::halted(), "REPORT MATCHES");
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashWithTheLogHeldTest, testing::ValuesIn(kHeldLogCases),
                         [](const testing::TestParamInfo<HeldLogCase>& info) { return info.param.name; });

}  // namespace
