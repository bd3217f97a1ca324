// The vendor SDKs' operating-system and assertion hooks, ended in the core library.
#include "sl_glue.h"

#include <cstdlib>

#include "cmsis_os2.h"
#include "core/check.h"

extern "C" {

int32_t vexa_cmsis_thread_callback(void* context) {
    VexaCmsisThread* record = static_cast<VexaCmsisThread*>(context);
    vexa_check(record != nullptr);
    record->callback(record->context);
    return 0;
}

void* vexa_cmsis_alloc(size_t size) {
    return malloc(size);
}

void vexa_cmsis_free(void* block) {
    free(block);
}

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
