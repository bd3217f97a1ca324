#include "core_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>

#include "FreeRTOS.h"
#include "core/memmgr.h"
#include "task.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace core_test {

void boot(bool capture, const std::function<void()>& first, uint32_t initial_tick) {
    static std::function<void()> first_step;
    static bool with_capture;
    first_step = first;
    with_capture = capture;
    vexa_sim::power_on(vexa_sim::TimeMode::Virtual, initial_tick);
    vexa_sim::reset([] {
        vexa_init();
        if (with_capture) {
            vexa_log_add_handler(LogCapture::instance().as_handler());
        }
        if (first_step) {
            first_step();
        }
        vexa_run();
    });
}

LogCapture& LogCapture::instance() {
    static LogCapture capture;
    return capture;
}

void LogCapture::handler(const uint8_t* data, size_t size, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    size_t room = kTextCapacity - self->size_;
    size_t taken = size < room ? size : room;
    memcpy(self->text_ + self->size_, data, taken);
    self->size_ += taken;
    if (self->chunk_count_ < kChunkCapacity) {
        self->chunk_ends_[self->chunk_count_++] = self->size_;
    }
    if (self->echo_) {
        ssize_t written = write(STDERR_FILENO, data, size);
        (void)written;
    }
}

void LogCapture::clear() {
    size_ = 0;
    chunk_count_ = 0;
}

std::string LogCapture::text() const {
    return std::string(text_, size_);
}

bool LogCapture::holds(const char* text) const {
    return strlen(text) == size_ && memcmp(text, text_, size_) == 0;
}

std::vector<std::string> LogCapture::chunks() const {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t i = 0; i < chunk_count_; ++i) {
        result.emplace_back(text_ + start, chunk_ends_[i] - start);
        start = chunk_ends_[i];
    }
    return result;
}

std::string expected_report(const std::string& context, const std::string& message, bool with_watermark) {
    size_t total = memmgr_get_total_heap();
    std::string report = "\r\n\x1b[0;31m[CRASH]" + context + message;
    for (int i = 0; i < 12; ++i) {
        report += "\r\n\tr" + std::to_string(i) + " : #";
    }
    report += "\r\n\tlr : #";
    if (with_watermark) {
        report += "\r\n\tstack watermark: %";
    }
    report += "\r\n\t     heap total: " + std::to_string(total);
    report += "\r\n\t      heap free: " + std::to_string(memmgr_get_free_heap());
    report += "\r\n\t heap watermark: " + std::to_string(memmgr_get_minimum_free_heap());
    report += "\r\n\nNo additional crash handler defined.\r\n";
    report += "\r\nSystem halted. Connect debugger for more info\r\n\x1b[0m\r\n";
    return report;
}

std::string masked_report(const std::string& report) {
    std::string masked = std::regex_replace(report, std::regex("(\tr[0-9]+ : |\tlr : )[0-9a-f]+"), "$1#");
    return std::regex_replace(masked, std::regex("(stack watermark: )[0-9]+"), "$1%");
}

std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            char code[8];
            snprintf(code, sizeof(code), "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

struct ExpectedReport {
    std::string context;
    std::string message;
    bool with_watermark;
    bool after_output;
};

void compare_report(void* context) {
    auto* expected = static_cast<ExpectedReport*>(context);
    std::string want = expected_report(expected->context, expected->message, expected->with_watermark);
    std::string got = masked_report(LogCapture::instance().text());
    if (expected->after_output && got.size() > want.size()) {
        got = got.substr(got.size() - want.size());
    }
    std::string verdict = got == want
                              ? "REPORT MATCHES\n"
                              : "REPORT DIFFERS\n got: " + escaped(got) + "\nwant: " + escaped(want) + "\n";
    ssize_t written = write(STDERR_FILENO, verdict.data(), verdict.size());
    (void)written;
}

}  // namespace

void expect_report_at_halt(const std::string& context, const std::string& message, bool with_watermark,
                           bool after_output) {
    static ExpectedReport expected;
    expected = ExpectedReport{context, message, with_watermark, after_output};
    vexa_sim_on_halt(&compare_report, &expected);
}

}  // namespace core_test
