// The replaced console functions: firmware code writes to and reads from its thread's standard I/O
// through the firmware formatter; the test's own (host) thread keeps the host C library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/thread.h"
#include "core_test_support.h"
#include "primitive_test_support.h"
#include "printf_tiny.h"
#include "vexa_sim.h"

// The assertion entries of the embedded C library (absent on the host, where the firmware supplies it)
// and of the host's.
extern "C" void __assert_func(const char* file, int line, const char* function, const char* expression);
extern "C" void __assert_fail(const char* expression, const char* file, unsigned int line,
                              const char* function);

namespace {

// What reached a thread's stdout sink, call by call. Written by firmware code, so it does not allocate.
struct Sink {
    char text[1024];
    size_t ends[64];
    size_t size = 0;
    size_t count = 0;

    static void write(const char* data, size_t size, void* context) {
        auto* self = static_cast<Sink*>(context);
        std::memcpy(self->text + self->size, data, size);
        self->size += size;
        self->ends[self->count++] = self->size;
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> result;
        for (size_t i = 0, start = 0; i < count; start = ends[i++]) {
            result.emplace_back(text + start, ends[i] - start);
        }
        return result;
    }
};

// Stdin that hands out the bytes of a text one read at a time, then reports nothing.
struct Source {
    const char* text = "";
    size_t reads = 0;

    static size_t read(char* buffer, size_t size, VexaWait, void* context) {
        auto* self = static_cast<Source*>(context);
        ++self->reads;
        if (size == 0 || *self->text == '\0') {
            return 0;
        }
        *buffer = *self->text++;
        return 1;
    }
};

Sink sink;
Source source;

class StdioWrap : public ::testing::Test {
protected:
    void SetUp() override {
        sink = {};
        source = {};
        core_test::boot(true, [] { core_test::start_reaper(); });
    }

    // Runs body in a VexaThread whose stdout is the sink and whose stdin is the source.
    static void run_in_thread(const std::function<void()>& body) {
        ASSERT_TRUE(vexa_sim::run_task([&] {
            core_test::run_as_thread([&] {
                vexa_thread_set_stdout_callback(Sink::write, &sink);
                vexa_thread_set_stdin_callback(Source::read, &source);
                body();
            });
        }));
    }
};

TEST_F(StdioWrap, PrintfWritesLineByLineToTheThreadsStdout) {
    int printed = 0;
    std::vector<std::string> before_flush;
    // Formats only the firmware knows are passed as variables, out of the compiler's format checks.
    static const char* format = "%s %d\n%y|%05.1f";
    run_in_thread([&] {
        printed = printf(format, "hello", 42, 2.25);
        before_flush = sink.calls();
        fflush(stdout);
    });
    EXPECT_EQ(printed, 16);
    // One call for the line's text, one for its newline; the rest waits for the flush.
    EXPECT_EQ(before_flush, (std::vector<std::string>{"hello 42", "\n"}));
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"hello 42", "\n", "y|002.2"}));
}

TEST_F(StdioWrap, PutsPutcharPutcAndFflush) {
    int puts_result = 0;
    int putchar_result = 0;
    int flush_other = -1;
    size_t calls_after_other_flush = 99;
    run_in_thread([&] {
        puts_result = puts("line");
        putchar_result = putchar(0xE9);
        putc('y', stderr);  // the stream is ignored: the byte goes to the thread's stdout
        flush_other = fflush(stderr);
        calls_after_other_flush = sink.count;
        fflush(stdout);
        puts("");
    });
    EXPECT_EQ(puts_result, 5);
    EXPECT_EQ(putchar_result, 0xE9);
    EXPECT_EQ(flush_other, 0);
    EXPECT_EQ(calls_after_other_flush, 2u);
    EXPECT_EQ(sink.calls(), (std::vector<std::string>{"line", "\n", "\xE9y", "\n"}));
}

TEST_F(StdioWrap, ReadsComeFromTheThreadsStdin) {
    source.text = "h\xFF";
    int first = 0, second = 0, ended = 0, other = 0;
    size_t reads_before_other = 0;
    run_in_thread([&] {
        first = getchar();
        second = fgetc(stdin);
        ended = getc(stdin);
        reads_before_other = source.reads;
        other = fgetc(stderr);
    });
    EXPECT_EQ(first, 'h');
    EXPECT_EQ(second, 0xFF);
    EXPECT_EQ(ended, EOF);
    EXPECT_EQ(other, EOF);
    EXPECT_EQ(source.reads, reads_before_other);
}

TEST_F(StdioWrap, SnprintfTakesTheFirmwareFormatterOnlyInFirmware) {
    char firmware[16] = {};
    char firmware_v[16] = {};
    int length = 0;
    static const char* unknown = "%y%d";
    static const char* binary = "%b";
    auto format_v = [&](const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(firmware_v, sizeof firmware_v, format, arguments);
        va_end(arguments);
    };
    ASSERT_TRUE(vexa_sim::run_task([&] {
        length = snprintf(firmware, sizeof firmware, unknown, 7);
        format_v(binary, 5u);
    }));
    EXPECT_STREQ(firmware, "y7");
    EXPECT_EQ(length, 2);
    EXPECT_STREQ(firmware_v, "101");

    // The test's own thread is host context: the host C library formats, and printf reaches the
    // process's stdout.
    char host[16] = {};
    snprintf(host, sizeof host, unknown, 7);
    EXPECT_STREQ(host, "%y7");
    testing::internal::CaptureStdout();
    printf("host %d\n", 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "host 1\n");
}

TEST(StdioWrapDeathTest, ConsoleCallsCrashOutsideAVexaThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FIRMWARE_CRASH(printf("x"), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(puts("x"), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(putchar('x'), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(fflush(stdout), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(getchar(), "vexa_check failed");
}

TEST(StdioWrapDeathTest, FailedAssertionsCrashWithTheirExpression) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FIRMWARE_CRASH(__assert_func("list.c", 12, "list_push", "list != ((void *)0)"),
                          "list != \\(\\(void \\*\\)0\\)");
    EXPECT_FIRMWARE_CRASH(__assert_fail("index < size", "array.c", 7, "array_get"), "index < size");
}

}  // namespace
