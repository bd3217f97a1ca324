#pragma once

// The firmware's own formatter. The standard console functions (printf, snprintf, vsnprintf, puts,
// putchar, putc, fflush, fgetc, getchar) are replaced by it at link time; these are the entry points
// behind those replacements, callable directly by code that wants the firmware formatter regardless of
// where it runs.

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives one produced character at position index of an output of the given capacity.
typedef void (*PrintfOutput)(char character, void* buffer, size_t index, size_t capacity);

// The engine: formats into out and finally hands it a terminating zero at the final index (capacity - 1
// when the output was longer; nothing when capacity is 0). Returns the length of the whole output.
// Reentrant and allocation-free; never fails.
int _vsnprintf(PrintfOutput out, char* buffer, size_t capacity, const char* format, va_list arguments);

// Writes at most count - 1 characters and a terminating zero into buffer (nothing when count is 0 or
// buffer is NULL); returns the length the whole output would have.
int vsnprintf_(char* buffer, size_t count, const char* format, va_list arguments);

// vsnprintf_ without the floating-point conversions, for callers whose stacks have no room for them
// (the log's lines): f, F, e, E, g and G take their double and write their letter, as an unknown
// conversion does. Every other conversion is vsnprintf_'s.
int vsnprintf_integers_(char* buffer, size_t count, const char* format, va_list arguments);

// Formats to the calling thread's stdout one character at a time; returns the characters produced.
// Crashes in a task that is not a VexaThread.
int vprintf_(const char* format, va_list arguments);

#ifdef __cplusplus
}
#endif
