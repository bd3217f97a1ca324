#include "vexa.h"

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "task.h"

namespace {

void check_start_up_context() {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

}  // namespace

void vexa_init(void) {
    check_start_up_context();
    vexa_thread_init();
    vexa_log_init();
    vexa_record_init();
}

void vexa_run(void) {
    check_start_up_context();
    vTaskStartScheduler();
}

void vexa_background(void) {
    vexa_thread_scrub();
}
