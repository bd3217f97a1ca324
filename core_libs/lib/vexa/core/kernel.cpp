/*
 * Wraps the FreeRTOS scheduler state in context tests, a nestable scheduler lock, tick reads and
 * delays. The value returned by vexa_kernel_lock is meant to be passed back to
 * vexa_kernel_restore_lock, which suspends or resumes the scheduler again to match it. Delays
 * block through the kernel when the caller may block, and otherwise spin on the microsecond delay.
 */
#include "core/kernel.h"

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/board_hooks.h"
#include "core/check.h"
#include "core/context_i.h"
#include "task.h"

namespace {

// vexa_ms_to_ticks relies on this rate and returns its input unchanged.
constexpr uint32_t kTickFrequency = 1000;
constexpr uint32_t kMicrosecondsPerMillisecond = 1000;

bool scheduler_started() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

}  // namespace

bool vexa_kernel_is_irq_or_masked(void) {
    // Masked interrupts during start-up do not count: nothing could pre-empt then anyway.
    return scheduler_started() ? vexa_in_isr_or_masked() : vexa_in_isr();
}

bool vexa_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

int32_t vexa_kernel_lock(void) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    switch (xTaskGetSchedulerState()) {
        case taskSCHEDULER_SUSPENDED:
            // Nothing was suspended here, so restoring 1 must leave the outer suspension in place.
            return 1;
        case taskSCHEDULER_RUNNING:
            vTaskSuspendAll();
            return 0;
        default:
            return -1;
    }
}

int32_t vexa_kernel_restore_lock(int32_t lock) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    BaseType_t state = xTaskGetSchedulerState();
    if (state == taskSCHEDULER_NOT_STARTED) {
        return -1;
    }
    switch (lock) {
        case 1:
            // Restoring a lock that an inner caller found already taken: it is still taken.
            if (state == taskSCHEDULER_RUNNING) {
                vTaskSuspendAll();
            }
            return 1;
        case 0:
            if (state == taskSCHEDULER_RUNNING) {
                return 0;
            }
            // xTaskResumeAll returns pdTRUE only when it switched tasks, so the state is read
            // again to tell a real resume from an outer suspension that still holds.
            if (xTaskResumeAll() == pdTRUE || xTaskGetSchedulerState() == taskSCHEDULER_RUNNING) {
                return 0;
            }
            return -1;
        default:
            return -1;
    }
}

uint32_t vexa_kernel_get_tick_frequency(void) {
    return kTickFrequency;
}

uint32_t vexa_get_tick(void) {
    // FreeRTOS requires the FromISR variant inside interrupt handlers.
    return vexa_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

uint32_t vexa_ms_to_ticks(uint32_t ms) {
    return ms;
}

void vexa_delay_tick(uint32_t ticks) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    // The kernel's idle task must never block.
    vexa_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0) {
        // Pending PendSV asks the kernel's context-switch handler to run; the barriers make the
        // write take effect before returning.
        SCB->ICSR = SCB_ICSR_PENDSVSET_Msk;
        __DSB();
        __ISB();
        return;
    }
    vTaskDelay(ticks);
}

void vexa_delay_ms(uint32_t ms) {
    if (vexa_in_isr_or_masked() || !vexa_kernel_is_running()) {
        // Millisecond by millisecond, so a long delay never overflows the microsecond count.
        for (uint32_t i = 0; i < ms; ++i) {
            vexa_delay_us(kMicrosecondsPerMillisecond);
        }
        return;
    }
    if (ms == 0) {
        vexa_delay_tick(0);
    } else if (ms <= 0xFFFFFFFDu) {
        // One more tick, because the current one is already partly gone.
        vexa_delay_tick(ms + 1);
    } else {
        // For 0xFFFFFFFF, ms + 1 would wrap to 0, so the top two values are passed on as given.
        vexa_delay_tick(ms);
    }
}

void vexa_delay_us(uint32_t us) {
    vexa_hal_cortex_delay_us(us);
}
