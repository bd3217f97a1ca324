/**
 * @file sl_glue.h
 * Hooks that the vendor SDKs call.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The SDK's assertion hook: crashes with "AssertEFM" (file and line are not reported). */
__attribute__((noreturn)) void assertEFM(const char* file, int line);

#ifdef __cplusplus
}
#endif
