#pragma once

// The interrupt-safe critical section: usable from threads, interrupt handlers and before the scheduler
// starts. Sections nest when each exit gets the info of its own enter.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm;        // BASEPRI saved on entry; 0 unless entered from interrupt context
    bool from_isr;        // entered in an interrupt handler or with interrupts masked
    bool kernel_running;  // the scheduler was running on entry
} __VexaCriticalInfo;

// From interrupt context, holds off interrupts of priority value 0x14 and above (the more urgent ones
// still run and must not call the kernel); from a running scheduler, the kernel's own nesting section;
// before the scheduler runs, masks all interrupts.
__VexaCriticalInfo __vexa_critical_enter(void);
void __vexa_critical_exit(__VexaCriticalInfo info);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Holds the core critical section for a scope.
class VexaCriticalGuard {
public:
    VexaCriticalGuard() : info_(__vexa_critical_enter()) {}
    ~VexaCriticalGuard() { __vexa_critical_exit(info_); }
    VexaCriticalGuard(const VexaCriticalGuard&) = delete;
    VexaCriticalGuard& operator=(const VexaCriticalGuard&) = delete;

private:
    __VexaCriticalInfo info_;
};
#endif
