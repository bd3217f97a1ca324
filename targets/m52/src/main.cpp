// The program's entry after reset, and the first thread.
#include "core/check.h"
#include "core/log.h"
#include "core/thread.h"
#include "svc_startup.h"
#include "vexa.h"
#include "vexa_hal_init.h"
#include "vexa_hal_serial_control.h"

namespace {

constexpr size_t kInitStackSize = 1024;
constexpr uint32_t kLogBaud = 230400;

}  // namespace

// The body of "Init": the board, the log port, the services and hooks, then the reaper for good.
extern "C" int32_t init_task(void*) {
    vexa_hal_init();
    vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUlpuart, kLogBaud);
    tamble_init_services();
    vexa_background();
    return 0;
}

int main(void) {
    vexa_init();
    vexa_log_set_level(VexaLogLevelDebug);
    vexa_hal_init_early();
    vexa_thread_start(vexa_thread_alloc_ex("Init", kInitStackSize, init_task, nullptr));
    vexa_run();
    vexa_crash("Kernel is Dead");
}
