#pragma once

// The log: one global sink with a level and a list of output handlers. Formatted lines carry a tick
// stamp, a coloured level letter and a tag; raw output goes to the same handlers unformatted. Until the
// first handler is added, all output is discarded.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t VexaLogLevel;
enum {
    VexaLogLevelDefault = 0,
    VexaLogLevelNone = 1,
    VexaLogLevelError = 2,
    VexaLogLevelWarn = 3,
    VexaLogLevelInfo = 4,
    VexaLogLevelDebug = 5,
    VexaLogLevelTrace = 6,
};

typedef void (*VexaLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Handlers are told apart by the pair (callback, context).
typedef struct {
    VexaLogHandlerCallback callback;
    void* context;
} VexaLogHandler;

typedef struct {
    const char* str;
    VexaLogLevel level;
} VexaLogLevelDescription;

extern const VexaLogLevelDescription VEXA_LOG_LEVEL_DESCRIPTIONS[7];

// Level Info, no handlers. Called by vexa_init.
void vexa_log_init(void);

// False when the same pair is already registered (or, for remove, was not). Threads only: they take the
// log's lock, so a handler is never removed while a line is being written to it.
bool vexa_log_add_handler(VexaLogHandler handler);
bool vexa_log_remove_handler(VexaLogHandler handler);

// Raw output to every handler, newest first. From interrupts or with interrupts masked it is written
// without the lock, and dropped while a thread holds the lock, except once the core is halting (the
// crash report).
void vexa_log_tx(const uint8_t* data, size_t size);
void vexa_log_puts(const char* text);
void vexa_log_putu32(uint32_t value);
// Lower-case hexadecimal, no prefix, no leading zeros.
void vexa_log_puthex32(uint32_t value);

// The calling thread's lines wait for the log at most 50 ms from now on, for a thread that must answer
// in time (the host link's receive thread); a line that waits longer is dropped and counted, and the
// next line written says how many were lost. Other threads wait for their turn. One thread at a time.
void vexa_log_bound_this_threads_wait(void);

// One line "<tick> <colour>[<letter>][<tag>] <reset><message>\r\n" when level is at or below the
// current level. Dropped in interrupt handlers, and when the lock cannot be had without waiting while
// the scheduler is not running. The message takes every conversion of printf but the floating-point
// ones (f, F, e, E, g, G), which write their letter; format a number into a VexaString first to log it.
void vexa_log_print_format(VexaLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Levels above Trace crash; Default stores Info.
void vexa_log_set_level(VexaLogLevel level);
VexaLogLevel vexa_log_get_level(void);

// Exact, case-sensitive look-ups in VEXA_LOG_LEVEL_DESCRIPTIONS; false leaves the output untouched.
bool vexa_log_level_to_string(VexaLogLevel level, const char** text);
bool vexa_log_level_from_string(const char* text, VexaLogLevel* level);

#ifdef __cplusplus
}
#endif
