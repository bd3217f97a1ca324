#include "hal_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/log.h"
#include "vexa.h"
#include "vexa_hal_clock.h"
#include "vexa_hal_cortex.h"
#include "vexa_sdk_startup.h"

namespace hal_test {
namespace {

void log_to_stderr(const uint8_t* data, size_t size, void*) {
    while (size > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, size);
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

std::function<void()> early_setup;

}  // namespace

void boot(const std::function<void()>& early) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    early_setup = early;
    vexa_sim::power_on();
    vexa_sim::reset([] {
        vexa_init();
        SystemInit();
        vexa_hal_cortex_init_early();
        vexa_hal_clock_init_early();
        if (early_setup) early_setup();
        vexa_run();
    });
    // As on the board, output handlers come once threads run.
    in_task([] { vexa_log_add_handler(VexaLogHandler{log_to_stderr, nullptr}); });
}

void in_task(const std::function<void()>& body) {
    ASSERT_TRUE(vexa_sim::run_task(body));
}

}  // namespace hal_test
