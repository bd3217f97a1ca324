// The vendor SDKs' assertion hook and the C library's write, ended in the core library.
#include "sl_glue.h"

#include "core/check.h"

extern "C" {

void assertEFM(const char* file, int line) {
    (void)file;
    (void)line;
    vexa_crash("AssertEFM");
}

}  // extern "C"

// The standard library's low-level write: console output never gets here (the console functions are
// replaced), so any write that reaches it is a broken contract.
extern "C" {

__attribute__((noreturn)) int _write_r(void* reent, int fd, const void* buffer, size_t size) {
    (void)reent;
    (void)fd;
    (void)buffer;
    (void)size;
    vexa_crash("write_r()");
}

}  // extern "C"
