// The C library's console functions, replaced for the whole program by linker wrapping. A call the C
// library port gives to the firmware gets the firmware's formatter and its thread's standard I/O; any
// other keeps the C library's own, reached through the __real_ names.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/check.h"
#include "core/thread.h"
#include "libc_port.h"
#include "printf_tiny.h"

extern "C" {

int __real_vsnprintf(char* buffer, size_t count, const char* format, va_list arguments);
int __real_puts(const char* text);
int __real_putchar(int c);
int __real_putc(int c, FILE* stream);
int __real_fflush(FILE* stream);
int __real_fgetc(FILE* stream);
int __real_getc(FILE* stream);
int __real_getchar(void);
[[noreturn]] void __real___assert_fail(const char* expression, const char* file, unsigned int line,
                                       const char* function);

static void stdout_output(char character, void*, size_t, size_t) {
    vexa_thread_stdout_write(&character, 1);
}

int vprintf_(const char* format, va_list arguments) {
    // Capacity 0: the engine hands no terminating zero to the stream.
    return _vsnprintf(stdout_output, nullptr, 0, format, arguments);
}

static int firmware_putc(int c) {
    const char byte = static_cast<char>(c);
    vexa_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

static int firmware_fgetc(FILE* stream) {
    if (stream != stdin) {
        return EOF;
    }
    char byte = 0;
    if (vexa_thread_stdin_read(&byte, 1, VexaWaitForever) != 1) {
        return EOF;
    }
    return static_cast<unsigned char>(byte);
}

int __wrap_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = libc_port_serves_firmware() ? vprintf_(format, arguments) : vprintf(format, arguments);
    va_end(arguments);
    return length;
}

int __wrap_vsnprintf(char* buffer, size_t count, const char* format, va_list arguments) {
    if (libc_port_serves_firmware()) {
        return vsnprintf_(buffer, count, format, arguments);
    }
    return __real_vsnprintf(buffer, count, format, arguments);
}

int __wrap_snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = __wrap_vsnprintf(buffer, count, format, arguments);
    va_end(arguments);
    return length;
}

int __wrap_puts(const char* text) {
    if (!libc_port_serves_firmware()) {
        return __real_puts(text);
    }
    const size_t length = strlen(text);
    if (length != 0) {
        vexa_thread_stdout_write(text, length);
    }
    vexa_thread_stdout_write("\n", 1);
    return static_cast<int>(length + 1);
}

int __wrap_putchar(int c) {
    return libc_port_serves_firmware() ? firmware_putc(c) : __real_putchar(c);
}

int __wrap_putc(int c, FILE* stream) {
    return libc_port_serves_firmware() ? firmware_putc(c) : __real_putc(c, stream);
}

int __wrap_fflush(FILE* stream) {
    if (!libc_port_serves_firmware()) {
        return __real_fflush(stream);
    }
    if (stream == stdout) {
        vexa_thread_stdout_flush();
    }
    return 0;
}

int __wrap_fgetc(FILE* stream) {
    return libc_port_serves_firmware() ? firmware_fgetc(stream) : __real_fgetc(stream);
}

// A C library may turn getchar() into getc(stdin) when optimising, so getc is replaced as well.
int __wrap_getc(FILE* stream) {
    return libc_port_serves_firmware() ? firmware_fgetc(stream) : __real_getc(stream);
}

int __wrap_getchar(void) {
    return libc_port_serves_firmware() ? firmware_fgetc(stdin) : __real_getchar();
}

// A failed standard assertion crashes with its expression as the message. __assert_func is the
// embedded C library's entry; a glibc-style C library's assert() calls __assert_fail instead.
[[noreturn]] void __wrap___assert_func(const char* file, int line, const char* function,
                                       const char* expression) {
    if (libc_port_serves_firmware()) {
        vexa_crash(expression);
    }
    __real___assert_fail(expression, file, static_cast<unsigned int>(line), function);
}

[[noreturn]] void __wrap___assert_fail(const char* expression, const char* file, unsigned int line,
                                       const char* function) {
    if (libc_port_serves_firmware()) {
        vexa_crash(expression);
    }
    __real___assert_fail(expression, file, line, function);
}

}  // extern "C"
