// The standard library's last resort ends in the crash report. On the simulated board the hook is a
// link-time wrapper: firmware code takes the crash path, the host's own threads keep the C library's.
#include <cstdlib>

#include "core/check.h"
#include "vexa_sim_context.h"

extern "C" {

__attribute__((noreturn)) void __real_abort(void);

__attribute__((noreturn)) void __wrap_abort(void) {
    if (vexa_sim_in_firmware()) vexa_crash("AbortHandler");
    __real_abort();
}

}  // extern "C"
