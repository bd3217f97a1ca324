/*
 * The kernel's base header: configuration, port types and macros, static storage types.
 *
 * This kernel runs the firmware's tasks on the simulated core, one at a time, with the public names,
 * types and results of the FreeRTOS kernel for the subset the firmware uses: fixed priorities 0-31
 * with pre-emption and time slicing, a 32-bit 1 kHz tick, static allocation only.
 *
 * Kernel assertions call vApplicationAssert(file, line), which the core library defines (it crashes
 * with "FreeRTOS Assert"); the kernel's weak default prints the place and halts the core.
 */
#ifndef INC_FREERTOS_H
#define INC_FREERTOS_H

#include <stddef.h>
#include <stdint.h>

#include "portmacro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Configuration the firmware relies on ---- */
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configUSE_PORT_OPTIMISED_TASK_SELECTION 0
#define configCPU_CLOCK_HZ 180000000UL
#define configTICK_RATE_HZ ((TickType_t)1000)
#define configMAX_PRIORITIES 32
#define configMINIMAL_STACK_SIZE ((uint16_t)128)
#define configMAX_TASK_NAME_LEN 32
#define configUSE_16_BIT_TICKS 0
#define configIDLE_SHOULD_YIELD 1
#define configUSE_TASK_NOTIFICATIONS 1
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configQUEUE_REGISTRY_SIZE 0
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0
#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 30
#define configTIMER_QUEUE_LENGTH 10
#define configTIMER_TASK_STACK_DEPTH 512
#define configGENERATE_RUN_TIME_STATS 1
#define configUSE_TRACE_FACILITY 1
#define configRECORD_STACK_HIGH_ADDRESS 1
#define configRUN_TIME_COUNTER_TYPE uint32_t
#define configSTACK_DEPTH_TYPE uint32_t
#define configPRIO_BITS 6
#define configLIBRARY_LOWEST_INTERRUPT_PRIORITY 15
#define configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY 5
#define configKERNEL_INTERRUPT_PRIORITY (configLIBRARY_LOWEST_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))
/* The kernel's critical sections mask priority 5 and below in urgency: BASEPRI 0x14. */
#define configMAX_SYSCALL_INTERRUPT_PRIORITY \
    (configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))
#define configMAX_API_CALL_INTERRUPT_PRIORITY configMAX_SYSCALL_INTERRUPT_PRIORITY

#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_xTaskDelayUntil 1
#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_xTaskGetIdleTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_eTaskGetState 1
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_xSemaphoreGetMutexHolder 1
#define INCLUDE_xTaskAbortDelay 1

/* Kernel assertion hook; defined by the core library. Never returns. */
void vApplicationAssert(const char* file, int line);
#define configASSERT(x)                             \
    do {                                            \
        if ((x) == 0) {                             \
            vApplicationAssert(__FILE__, __LINE__); \
        }                                           \
    } while (0)

/* ---- Results ---- */
#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)
#define errQUEUE_BLOCKED (-4)
#define errQUEUE_YIELD (-5)

#define pdMS_TO_TICKS(ms) ((TickType_t)(((uint64_t)(ms) * (uint64_t)configTICK_RATE_HZ) / 1000U))
#define pdTICKS_TO_MS(ticks) ((TickType_t)(((uint64_t)(ticks)*1000U) / (uint64_t)configTICK_RATE_HZ))

/* ---- Static storage of kernel objects ----
 * Sized as on the device. The kernel keeps its own state apart and stores a reference in the first
 * word, so every handle is the address of its storage. */
typedef struct xSTATIC_TCB {
    void* pvDummy1[2];
    uint8_t ucDummy2[84];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvDummy1[2];
    uint8_t ucDummy2[64];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy1[2];
    uint8_t ucDummy2[16];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy1[2];
    uint8_t ucDummy2[20];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvDummy1[2];
    uint8_t ucDummy2[32];
} StaticTimer_t;

/* ---- Heap entry points (provided by the core heap, not by the kernel) ---- */
void* pvPortMalloc(size_t xSize);
void vPortFree(void* pv);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

/* ---- Port: tick and context-switch exceptions ---- */
/* The kernel tick; the board's SysTick handler calls it once the scheduler has started. */
void xPortSysTickHandler(void);
void xPortPendSVHandler(void);
void vPortSVCHandler(void);

#ifdef __cplusplus
}
#endif

#endif /* INC_FREERTOS_H */
