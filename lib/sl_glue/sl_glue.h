/**
 * @file sl_glue.h
 * Hooks that the vendor SDKs call.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The SDK's assertion hook: crashes with "AssertEFM" (file and line are not reported). */
__attribute__((noreturn)) void assertEFM(const char* file, int line);

/* The standard library's low-level write: crashes with "write_r()". */
__attribute__((noreturn)) int _write_r(void* reent, int fd, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
