// Port layer on the simulated core: the kernel's critical section (BASEPRI at
// configMAX_SYSCALL_INTERRUPT_PRIORITY, nesting), yields through PendSV, the tick handler.
#include <cstdio>

#include "kernel_i.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

using namespace vexa_kernel;

extern "C" void vPortEnterCritical(void) {
    enter();
    vexa_core::set_basepri_raw(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    k.critical_nesting++;
    // The task-level critical section is not for interrupt handlers (they use the FromISR mask).
    if (k.critical_nesting == 1) {
        configASSERT(vexa_core::ipsr() == 0);
    }
}

extern "C" void vPortExitCritical(void) {
    enter();
    configASSERT(k.critical_nesting > 0);
    k.critical_nesting--;
    if (k.critical_nesting == 0) {
        // Unmasking lets a switch requested inside the section happen now.
        vexa_sim_core_set_basepri(0);
    }
}

extern "C" uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t previous = vexa_core::basepri();
    vexa_core::set_basepri_raw(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return previous;
}

extern "C" void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    vexa_sim_core_set_basepri(ulNewMaskValue);
}

extern "C" void vPortYield(void) {
    enter();
    vexa_core::pend_switch();
}

extern "C" uint32_t ulPortGetRunTimeCounterValue(void) {
    return vexa_core::cycle_counter();
}

extern "C" void xPortSysTickHandler(void) {
    uint32_t mask = ulPortRaiseBASEPRI();
    if (xTaskIncrementTick() != pdFALSE) {
        vexa_core::pend_exception(vexa_core::kPendSv);
    }
    vPortSetBASEPRI(mask);
}

extern "C" void xPortPendSVHandler(void) {
    switch_context();
}

extern "C" void vPortSVCHandler(void) {}

// Kernel assertion: the core library defines the real hook (a crash report); this default reports
// the place and halts the core.
extern "C" __attribute__((weak)) void vApplicationAssert(const char* file, int line) {
    {
        VexaSimHostScope host;
        fprintf(stderr, "FreeRTOS Assert at %s:%d\n", file, line);
    }
    vexa_sim_core_set_primask(1);
    vexa_sim_halt();
}
