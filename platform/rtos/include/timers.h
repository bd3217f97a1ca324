/*
 * The timer service task "TimersSrv" (priority configTIMER_TASK_PRIORITY) and its queue of pended
 * function calls (configTIMER_QUEUE_LENGTH entries).
 */
#ifndef TIMERS_H
#define TIMERS_H

#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PendedFunction_t)(void*, uint32_t);

/* Queues xFunctionToPend(pvParameter1, ulParameter2) to run in the timer task. pdPASS when queued,
 * pdFAIL when the queue stays full (the FromISR form never waits). */
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2, BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

#ifdef __cplusplus
}
#endif

#endif /* TIMERS_H */
