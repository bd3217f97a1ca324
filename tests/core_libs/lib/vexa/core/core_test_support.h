#pragma once

// Shared pieces of the core library's tests: booting the core as main does, and a log handler that
// records what reaches it without allocating (it also runs with interrupts masked, in crash reports).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "death_test.h"
#include "vexa_sim.h"

// Runs the statement as firmware in a kernel task on a booted core with the log echoed to stderr: a
// crash there halts the core and ends the process with the halt status, its report in the output.
#define EXPECT_FIRMWARE_CRASH(statement, text)            \
    EXPECT_EXIT(                                          \
        {                                                 \
            core_test::boot();                            \
            core_test::LogCapture::instance().echo(true); \
            vexa_sim::run_task([] { statement; });        \
        },                                                \
        vexa_test::halted(), text)

namespace core_test {

// Powers the core on and runs a main in the reset context: vexa_init, the capture handler (when
// capture is set), then first (if any), then vexa_run. Returns with the scheduler started and the core
// paused. initial_tick starts the kernel's tick there (near 0xFFFFFFFF for the wrap).
void boot(bool capture = true, const std::function<void()>& first = {}, uint32_t initial_tick = 0);

// Everything a capture handler received since the last clear, with the boundaries of each write. The
// instance is the one boot registers.
class LogCapture {
public:
    static LogCapture& instance();
    static void handler(const uint8_t* data, size_t size, void* context);
    VexaLogHandler as_handler() { return VexaLogHandler{&LogCapture::handler, this}; }

    // Also writes everything to stderr, where death tests look for it.
    void echo(bool on) { echo_ = on; }
    void clear();
    std::string text() const;
    // Compares without allocating, so handlers in interrupts may ask.
    bool holds(const char* text) const;
    std::vector<std::string> chunks() const;

private:
    static constexpr size_t kTextCapacity = 16384;
    static constexpr size_t kChunkCapacity = 512;
    char text_[kTextCapacity];
    size_t size_ = 0;
    size_t chunk_ends_[kChunkCapacity];
    size_t chunk_count_ = 0;
    bool echo_ = false;
};

// Death tests of crashes: registers a halt callback that compares the captured report with the one
// expected (register values and the stack watermark are masked, the heap figures are read at the halt)
// and writes "REPORT MATCHES" or the escaped difference to stderr. With after_output the report only
// has to end what was captured (a crash in the middle of other log output).
void expect_report_at_halt(const std::string& context, const std::string& message, bool with_watermark,
                           bool after_output = false);

// The report text as expected, with '#' for each register value and '%' for the watermark.
std::string expected_report(const std::string& context, const std::string& message, bool with_watermark);
// The report with register values and the watermark masked as in expected_report.
std::string masked_report(const std::string& report);
std::string escaped(const std::string& text);

}  // namespace core_test
