#include "vexa_hal_os.h"

#include "FreeRTOS.h"
#include "core/log.h"
#include "task.h"

extern "C" void xPortSysTickHandler(void);

extern "C" void vexa_hal_os_init(void) {
    vexa_log_print_format(VexaLogLevelInfo, "VexaHalOs", "Init OK");
}

extern "C" void vexa_hal_os_tick(void) {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return;
    xPortSysTickHandler();
}
