// The standard library's last resort ends in the crash report. The hook is a link-time wrapper: a call
// the C library port gives to the firmware takes the crash path, any other keeps the C library's.
#include <cstdlib>

#include "core/check.h"
#include "libc_port.h"

extern "C" {

__attribute__((noreturn)) void __real_abort(void);

__attribute__((noreturn)) void __wrap_abort(void) {
    if (libc_port_serves_firmware()) vexa_crash("AbortHandler");
    __real_abort();
}

}  // extern "C"
