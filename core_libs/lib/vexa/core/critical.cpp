#include "core/critical.h"

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/context_i.h"
#include "task.h"

__VexaCriticalInfo __vexa_critical_enter(void) {
    __VexaCriticalInfo info{};
    info.from_isr = vexa_in_isr_or_masked();
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
    if (info.from_isr) {
        info.isrm = __get_BASEPRI();
        // The levels the kernel masks in its own critical sections.
        __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
        __ISB();
        __DSB();
    } else if (!info.kernel_running) {
        __disable_irq();
    } else {
        taskENTER_CRITICAL();
    }
    return info;
}

void __vexa_critical_exit(__VexaCriticalInfo info) {
    if (info.from_isr) {
        __set_BASEPRI(info.isrm);
    } else if (!info.kernel_running) {
        __enable_irq();
    } else {
        taskEXIT_CRITICAL();
    }
}
