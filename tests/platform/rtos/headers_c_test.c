/* The kernel and core headers are usable from C code. */
#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

size_t rtos_headers_c_static_task_size(void) {
    return sizeof(StaticTask_t);
}
