#include "core/check.h"

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/board_hooks.h"
#include "core/log.h"
#include "core/log_i.h"
#include "core/memmgr_i.h"
#include "task.h"

uint32_t __vexa_check_registers[13];
const char* volatile __vexa_check_message;

namespace {

constexpr size_t kRegisterCount = 12;  // r0 to r11; lr follows
constexpr uint32_t kStackWordBytes = 4;
// A crash inside the report (a handler that faults) writes the report again; one that keeps failing
// halts without a third try.
constexpr uint32_t kReportAttempts = 2;

uint32_t crash_depth;

// Stores r0-r11 of the crash site in __vexa_check_registers. The host has no r0-r11: the argument and
// callee-saved registers stand in for them. On the chip they go straight from the registers to the
// report's words, as they stand when the report starts: the crash runs on whatever stack the failing
// thread has left, so its frame holds no copy of them.
__attribute__((always_inline)) inline void capture_registers() {
#if defined(__x86_64__)
    uint64_t words[kRegisterCount];
    asm volatile(
        "movq %%rdi, 0(%0)\n\t"
        "movq %%rsi, 8(%0)\n\t"
        "movq %%rdx, 16(%0)\n\t"
        "movq %%rcx, 24(%0)\n\t"
        "movq %%r8, 32(%0)\n\t"
        "movq %%r9, 40(%0)\n\t"
        "movq %%rbx, 48(%0)\n\t"
        "movq %%rbp, 56(%0)\n\t"
        "movq %%r12, 64(%0)\n\t"
        "movq %%r13, 72(%0)\n\t"
        "movq %%r14, 80(%0)\n\t"
        "movq %%r15, 88(%0)\n\t"
        :
        : "r"(words)
        : "memory");
    for (size_t i = 0; i < kRegisterCount; ++i) {
        __vexa_check_registers[i] = static_cast<uint32_t>(words[i]);
    }
#elif defined(__arm__)
    asm volatile("stmia %0, {r0-r11}" : : "r"(__vexa_check_registers) : "memory");
#else
    for (size_t i = 0; i < kRegisterCount; ++i) {
        __vexa_check_registers[i] = 0;
    }
#endif
}

const char* message_text(const char* message) {
    if (message == VEXA_CRASH_MESSAGE_FATAL) {
        return "Fatal Error";
    }
    if (message == VEXA_CRASH_MESSAGE_ASSERT) {
        return "vexa_assert failed";
    }
    if (message == VEXA_CRASH_MESSAGE_CHECK) {
        return "vexa_check failed";
    }
    return message;
}

// A task is running (not the reset context before the scheduler starts).
bool in_thread(uint32_t exception_number) {
    return exception_number == 0 && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED &&
           xTaskGetCurrentTaskHandle() != nullptr;
}

void write_context(uint32_t exception_number) {
    if (exception_number != 0) {
        vexa_log_puts("[ISR ");
        const char* name = vexa_hal_interrupt_get_name(static_cast<uint8_t>(exception_number));
        if (name != nullptr) {
            vexa_log_puts(name);
        } else {
            vexa_log_putu32(exception_number);
        }
        vexa_log_puts("] ");
    } else if (in_thread(exception_number)) {
        const char* name = pcTaskGetName(nullptr);
        vexa_log_puts("[");
        vexa_log_puts(name != nullptr ? name : "");
        vexa_log_puts("] ");
    } else {
        vexa_log_puts("[main] ");
    }
}

void write_report(const char* text, uint32_t exception_number) {
    vexa_log_puts("\r\n\x1b[0;31m[CRASH]");
    write_context(exception_number);
    vexa_log_puts(text);
    for (size_t i = 0; i < kRegisterCount; ++i) {
        vexa_log_puts("\r\n\tr");
        vexa_log_putu32(static_cast<uint32_t>(i));
        vexa_log_puts(" : ");
        vexa_log_puthex32(__vexa_check_registers[i]);
    }
    vexa_log_puts("\r\n\tlr : ");
    vexa_log_puthex32(__vexa_check_registers[kRegisterCount]);

    // Before the first thread there is no task stack to measure.
    if (in_thread(exception_number)) {
        vexa_log_puts("\r\n\tstack watermark: ");
        vexa_log_putu32(static_cast<uint32_t>(uxTaskGetStackHighWaterMark(nullptr) * kStackWordBytes));
    }

    size_t total = 0;
    size_t free = 0;
    size_t minimum_ever_free = 0;
    vexa::memmgr::report_figures(&total, &free, &minimum_ever_free);
    vexa_log_puts("\r\n\t     heap total: ");
    vexa_log_putu32(static_cast<uint32_t>(total));
    vexa_log_puts("\r\n\t      heap free: ");
    vexa_log_putu32(static_cast<uint32_t>(free));
    vexa_log_puts("\r\n\t heap watermark: ");
    vexa_log_putu32(static_cast<uint32_t>(minimum_ever_free));
    vexa_log_puts("\r\n\n");

    vexa_crash_handler();
}

[[noreturn]] void halt(bool debugger_attached) {
    // Interrupts stay masked: nothing runs again.
    for (;;) {
        if (debugger_attached) {
            __BKPT(0);
        }
        __WFI();
    }
}

}  // namespace

__attribute__((weak)) void vexa_crash_handler(void) {
    vexa_log_puts("No additional crash handler defined.\r\n");
}

void __vexa_crash_implementation(const char* message) {
    capture_registers();
    void* crash_site = __builtin_return_address(0);

    __disable_irq();
    // From here on nothing else runs: the report does not wait for whoever holds the log.
    vexa_log_enter_halt();
    __vexa_check_message = message;
    __vexa_check_registers[kRegisterCount] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(crash_site));

    uint32_t exception_number = __get_IPSR();
    bool reporting = ++crash_depth <= kReportAttempts;
    if (reporting) {
        write_report(message_text(message), exception_number);
    }
    bool debugger_attached = (CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk) != 0;
    if (reporting) {
        vexa_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
        vexa_log_puts("\x1b[0m\r\n");
        vexa_hal_debug_enable();
    }
    halt(debugger_attached);
}
