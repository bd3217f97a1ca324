/*
 * Tasks, the scheduler, ticks and delays, task notifications, thread-local storage pointers and
 * task statistics. Calls without FromISR must not be made from interrupt handlers; calls that block
 * must be made from a task while the scheduler runs, outside critical sections (kernel assertion).
 */
#ifndef INC_TASK_H
#define INC_TASK_H

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;
typedef void (*TaskFunction_t)(void*);

#define tskIDLE_PRIORITY ((UBaseType_t)0U)
#define tskNO_AFFINITY ((BaseType_t)-1)

typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;

typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite
} eNotifyAction;

typedef struct xTIME_OUT {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

typedef struct xTASK_STATUS {
    TaskHandle_t xHandle;
    const char* pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    UBaseType_t uxCurrentPriority; /* with priority inheritance */
    UBaseType_t uxBasePriority;
    configRUN_TIME_COUNTER_TYPE ulRunTimeCounter; /* cycles of the 180 MHz run-time counter, wraps */
    StackType_t* pxStackBase;                     /* lowest address of the stack buffer */
    StackType_t* pxTopOfStack; /* where the stack pointer stood when the task last left the core */
    StackType_t* pxEndOfStack; /* highest word of the stack buffer */
    configSTACK_DEPTH_TYPE usStackHighWaterMark; /* least free stack ever, in words */
} TaskStatus_t;

#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

/* ---- Tasks ---- */

/* Creates a task on caller storage; the handle is pxTaskBuffer. Stack depth in words. Never fails
 * for valid arguments (NULL storage or priority >= configMAX_PRIORITIES asserts). */
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer);
/* Deletes a task (NULL: the caller, which then never returns). The task's code runs no more; its
 * storage may be reused once this returns. */
void vTaskDelete(TaskHandle_t xTaskToDelete);
/* Blocks the calling task for xTicksToDelay ticks (0 just yields; portMAX_DELAY is a finite wait of
 * 0xFFFFFFFF ticks). Asserts when called by the idle task. */
void vTaskDelay(TickType_t xTicksToDelay);
/* Blocks until *pxPreviousWakeTime + xTimeIncrement; updates *pxPreviousWakeTime. pdTRUE if it slept. */
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement);
#define vTaskDelayUntil(pxPreviousWakeTime, xTimeIncrement) \
    ((void)xTaskDelayUntil((pxPreviousWakeTime), (xTimeIncrement)))
/* Ends a delay or timed wait early; pdPASS if the task was blocked. */
BaseType_t xTaskAbortDelay(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask);
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
eTaskState eTaskGetState(TaskHandle_t xTask);
/* Suspends a task (NULL: the caller) until vTaskResume; a suspended task has no deadline. */
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
/* pdTRUE when the resumed task should run before the interrupted one (yield on exit). */
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);

/* ---- Scheduler ---- */

/* Creates the idle task "(-_-)" and the timer task "TimersSrv" (their memory from
 * vApplicationGetIdleTaskMemory / vApplicationGetTimerTaskMemory) and starts the first task.
 * Does not return. */
void vTaskStartScheduler(void);
/* Stops task switches (interrupts keep running); nests. */
void vTaskSuspendAll(void);
/* Ends one vTaskSuspendAll; pdTRUE when this call switched to another task. */
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);
/* Makes the current task yield at the next switch point; used by interrupt handlers. */
void vTaskMissedYield(void);

/* ---- Ticks ---- */
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
/* Records the time for xTaskCheckForTimeOut. */
void vTaskSetTimeOutState(TimeOut_t* pxTimeOut);
void vTaskInternalSetTimeOutState(TimeOut_t* pxTimeOut);
/* pdTRUE when the wait recorded in *pxTimeOut has used up *pxTicksToWait; otherwise pdFALSE, with
 * *pxTicksToWait reduced by the time passed and *pxTimeOut restarted. Correct across the tick wrap. */
BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait);
/* Advances the tick by one; pdTRUE when a switch is needed. Called by xPortSysTickHandler. */
BaseType_t xTaskIncrementTick(void);

/* ---- Queries ---- */
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
/* Name of a task (NULL: the caller). */
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
UBaseType_t uxTaskGetNumberOfTasks(void);
/* Least free stack of a task (NULL: the caller) since it started, in words. */
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark2(TaskHandle_t xTask);
/* Fills up to uxArraySize entries, one per task; returns the count (0 when the array is too small).
 * *pulTotalRunTime (when not NULL) gets the run-time counter now. */
UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 configRUN_TIME_COUNTER_TYPE* pulTotalRunTime);
void vTaskGetInfo(TaskHandle_t xTask, TaskStatus_t* pxTaskStatus, BaseType_t xGetFreeStackSpace,
                  eTaskState eState);
configRUN_TIME_COUNTER_TYPE ulTaskGetIdleRunTimeCounter(void);

/* ---- Thread-local storage pointers (indexes 0 to configNUM_THREAD_LOCAL_STORAGE_POINTERS - 1) ---- */
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

/* ---- Task notifications (indexes 0 to configTASK_NOTIFICATION_ARRAY_ENTRIES - 1) ---- */

/* Updates a task's notification value and marks it pending; wakes the task if it waits on this
 * index. pdFAIL only for eSetValueWithoutOverwrite on a pending notification. *pulPreviousNotifyValue
 * (when not NULL) gets the value before the update. */
BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken);
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken);
/* Waits for a notification on an index: returns at once if one is pending. Clears ulBitsToClearOnEntry
 * when none is pending, hands out the value, then clears ulBitsToClearOnExit (only on success).
 * pdTRUE when notified, pdFALSE on timeout. */
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
/* Waits for a non-zero value; returns it, then clears it (xClearCountOnExit) or decrements it. */
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait);
/* Drops a pending notification (NULL: the caller); pdPASS when one was pending. */
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
/* Clears bits of the value (NULL: the caller); returns the value before. */
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear);

#define xTaskNotify(xTaskToNotify, ulValue, eAction) \
    xTaskGenericNotify((xTaskToNotify), 0, (ulValue), (eAction), NULL)
#define xTaskNotifyIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction) \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL)
#define xTaskNotifyAndQuery(xTaskToNotify, ulValue, eAction, pulPreviousNotifyValue) \
    xTaskGenericNotify((xTaskToNotify), 0, (ulValue), (eAction), (pulPreviousNotifyValue))
#define xTaskNotifyAndQueryIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotifyValue) \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), (pulPreviousNotifyValue))
#define xTaskNotifyFromISR(xTaskToNotify, ulValue, eAction, pxHigherPriorityTaskWoken) \
    xTaskGenericNotifyFromISR((xTaskToNotify), 0, (ulValue), (eAction), NULL, (pxHigherPriorityTaskWoken))
#define xTaskNotifyIndexedFromISR(xTaskToNotify, uxIndexToNotify, ulValue, eAction,           \
                                  pxHigherPriorityTaskWoken)                                  \
    xTaskGenericNotifyFromISR((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL, \
                              (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryFromISR(xTaskToNotify, ulValue, eAction, pulPreviousNotificationValue,       \
                                   pxHigherPriorityTaskWoken)                                           \
    xTaskGenericNotifyFromISR((xTaskToNotify), 0, (ulValue), (eAction), (pulPreviousNotificationValue), \
                              (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryIndexedFromISR(xTaskToNotify, uxIndexToNotify, ulValue, eAction,        \
                                          pulPreviousNotificationValue, pxHigherPriorityTaskWoken) \
    xTaskGenericNotifyFromISR((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction),            \
                              (pulPreviousNotificationValue), (pxHigherPriorityTaskWoken))
#define xTaskNotifyWait(ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue, xTicksToWait) \
    xTaskGenericNotifyWait(0, (ulBitsToClearOnEntry), (ulBitsToClearOnExit), (pulNotificationValue),   \
                           (xTicksToWait))
#define xTaskNotifyWaitIndexed(uxIndexToWaitOn, ulBitsToClearOnEntry, ulBitsToClearOnExit,   \
                               pulNotificationValue, xTicksToWait)                           \
    xTaskGenericNotifyWait((uxIndexToWaitOn), (ulBitsToClearOnEntry), (ulBitsToClearOnExit), \
                           (pulNotificationValue), (xTicksToWait))
#define xTaskNotifyGive(xTaskToNotify) xTaskGenericNotify((xTaskToNotify), 0, 0, eIncrement, NULL)
#define xTaskNotifyGiveIndexed(xTaskToNotify, uxIndexToNotify) \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), 0, eIncrement, NULL)
#define vTaskNotifyGiveFromISR(xTaskToNotify, pxHigherPriorityTaskWoken) \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), 0, (pxHigherPriorityTaskWoken))
#define vTaskNotifyGiveIndexedFromISR(xTaskToNotify, uxIndexToNotify, pxHigherPriorityTaskWoken) \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), (uxIndexToNotify), (pxHigherPriorityTaskWoken))
#define ulTaskNotifyTake(xClearCountOnExit, xTicksToWait) \
    ulTaskGenericNotifyTake(0, (xClearCountOnExit), (xTicksToWait))
#define ulTaskNotifyTakeIndexed(uxIndexToWaitOn, xClearCountOnExit, xTicksToWait) \
    ulTaskGenericNotifyTake((uxIndexToWaitOn), (xClearCountOnExit), (xTicksToWait))
#define xTaskNotifyStateClear(xTask) xTaskGenericNotifyStateClear((xTask), 0)
#define xTaskNotifyStateClearIndexed(xTask, uxIndexToClear) \
    xTaskGenericNotifyStateClear((xTask), (uxIndexToClear))
#define ulTaskNotifyValueClear(xTask, ulBitsToClear) \
    ulTaskGenericNotifyValueClear((xTask), 0, (ulBitsToClear))
#define ulTaskNotifyValueClearIndexed(xTask, uxIndexToClear, ulBitsToClear) \
    ulTaskGenericNotifyValueClear((xTask), (uxIndexToClear), (ulBitsToClear))

/* ---- Static memory of the kernel's own tasks (defined by the core library) ---- */
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                    StackType_t** ppxTimerTaskStackBuffer, uint32_t* pulTimerTaskStackSize);

#ifdef __cplusplus
}
#endif

#endif /* INC_TASK_H */
