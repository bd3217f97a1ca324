#include "fuzz_board.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "FreeRTOS.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "primitive_test_support.h"
#include "task.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t*, size_t));

namespace fuzz {
namespace {

int g_argc;
char** g_argv;

void write_stderr(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
}

// libFuzzer keeps an input only for a crash of its own, so a halt or a deadlock becomes one.
void on_halt(void*) {
    write_stderr("fuzz: the core halted; log:\n" + core_test::LogCapture::instance().text() + "\n");
    abort();
}

// The driver is host code: it runs in a host scope, and each input leaves it for the firmware's. Each
// input starts at a switch point, as a task's loop would reach one, so the core's stall watch sees the
// driver go on between inputs whose code reaches none (a parser's).
int one_input(const uint8_t* data, size_t size) {
    vexa_sim_host_exit();
    taskYIELD();
    LLVMFuzzerTestOneInput(data, size);
    vexa_sim_host_enter();
    return 0;
}

// The driver ends the process itself when the run is over; should it return, nothing is left to run.
int32_t driver(void*) {
    VexaSimHostScope host;
    const int result = LLVMFuzzerRunDriver(&g_argc, &g_argv, one_input);
    fflush(nullptr);
    _exit(result);
}

}  // namespace

void fail(const char* what) {
    write_stderr(std::string("fuzz: ") + what + "; log:\n" + core_test::LogCapture::instance().text() + "\n");
    abort();
}

std::string take_log() {
    core_test::LogCapture& capture = core_test::LogCapture::instance();
    std::string text = capture.text();
    capture.clear();
    return text;
}

namespace {

void split(std::span<const uint8_t> input, size_t length_bytes,
           const std::function<void(std::span<const uint8_t>)>& each) {
    while (!input.empty()) {
        const size_t header = std::min(length_bytes, input.size());
        size_t stated = 0;
        for (size_t i = 0; i < header; ++i) stated |= size_t{input[i]} << (8 * i);
        input = input.subspan(header);
        const size_t size = std::min(stated, input.size());
        each(input.first(size));
        input = input.subspan(size);
    }
}

}  // namespace

void for_each_message(std::span<const uint8_t> input,
                      const std::function<void(std::span<const uint8_t>)>& each) {
    split(input, 1, each);
}

void for_each_wide_message(std::span<const uint8_t> input,
                           const std::function<void(std::span<const uint8_t>)>& each) {
    split(input, 2, each);
}

}  // namespace fuzz

int main(int argc, char** argv) {
    fuzz::g_argc = argc;
    fuzz::g_argv = argv;
    core_test::boot(true, [] {
        vexa_sim_on_halt(fuzz::on_halt, nullptr);
        if (fuzz::target.early) fuzz::target.early();
        core_test::start_reaper();
    });
    if (fuzz::target.bring_up) fuzz::target.bring_up();
    vexa_sim::spawn("FuzzStart", [] {
        VexaThread* thread = vexa_thread_alloc_ex("FuzzHost", 4096, fuzz::driver, nullptr);
        vexa_thread_set_priority(thread, VexaThreadPriorityLow);
        vexa_thread_start(thread);
    });
    vexa_sim_run_forever();
}
