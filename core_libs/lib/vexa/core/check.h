#pragma once

// Contract checks and the crash report. A broken contract between the firmware's own parts is never
// reported to the caller: it ends in __vexa_crash_implementation, which prints one report through the
// log handlers and halts the core for good.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Small codes passed instead of a message text.
#define VEXA_CRASH_MESSAGE_FATAL ((const char*)0)
#define VEXA_CRASH_MESSAGE_ASSERT ((const char*)1)
#define VEXA_CRASH_MESSAGE_CHECK ((const char*)2)

// Written at the start of every crash: r0-r11 and lr of the crash site (what the host can give), and
// the message (a text or one of the codes above).
extern uint32_t __vexa_check_registers[13];
extern const char* volatile __vexa_check_message;

// The crash entry: masks interrupts, writes the report and halts. Never returns. Usable anywhere.
__attribute__((noreturn, noinline)) void __vexa_crash_implementation(const char* message);

// Called during the report, after the heap figures; the default writes one line saying there is none.
void vexa_crash_handler(void);

#define vexa_crash(message) __vexa_crash_implementation(message)

#define vexa_check(condition)                                      \
    do {                                                           \
        if (__builtin_expect(!(condition), 0)) {                   \
            __vexa_crash_implementation(VEXA_CRASH_MESSAGE_CHECK); \
        }                                                          \
    } while (0)

#define vexa_assert(condition)                                      \
    do {                                                            \
        if (__builtin_expect(!(condition), 0)) {                    \
            __vexa_crash_implementation(VEXA_CRASH_MESSAGE_ASSERT); \
        }                                                           \
    } while (0)

#ifdef __cplusplus
}
#endif
