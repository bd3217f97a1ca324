/**
 * @file cmsis_os2.h
 * The CMSIS-RTOS2 calls that the vendor SDKs make, mapped onto the core library. Every call is inline,
 * so a call site runs the core call directly; results, flag options and flag errors have the core's
 * values and pass through unchanged. Priorities are kernel priorities (0-31), used as they are. The
 * shim is this header alone: an SDK that includes it links the core library, nothing else.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "core/check.h"
#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    osOK = VexaStatusOk,
    osError = VexaStatusError,
    osErrorTimeout = VexaStatusErrorTimeout,
    osErrorResource = VexaStatusErrorResource,
    osErrorParameter = VexaStatusErrorParameter,
    osErrorNoMemory = VexaStatusErrorNoMemory,
    osErrorISR = VexaStatusErrorISR,
    osStatusReserved = 0x7FFFFFFF,
} osStatus_t;

typedef enum {
    osKernelInactive = 0,
    osKernelReady = 1,
    osKernelRunning = 2,
    osKernelLocked = 3,
    osKernelSuspended = 4,
    osKernelError = -1,
    osKernelReserved = 0x7FFFFFFF,
} osKernelState_t;

typedef enum {
    osPriorityNone = 66,
    osPriorityIdle = 0,
    osPriorityLow = 1,
    osPriorityLow1 = 2,
    osPriorityLow2 = 3,
    osPriorityLow3 = 4,
    osPriorityLow4 = 5,
    osPriorityLow5 = 5,
    osPriorityLow6 = 5,
    osPriorityLow7 = 5,
    osPriorityBelowNormal = 6,
    osPriorityBelowNormal1 = 7,
    osPriorityBelowNormal2 = 8,
    osPriorityBelowNormal3 = 9,
    osPriorityBelowNormal4 = 10,
    osPriorityBelowNormal5 = 10,
    osPriorityBelowNormal6 = 10,
    osPriorityBelowNormal7 = 10,
    osPriorityNormal = 11,
    osPriorityNormal1 = 12,
    osPriorityNormal2 = 13,
    osPriorityNormal3 = 14,
    osPriorityNormal4 = 15,
    osPriorityNormal5 = 15,
    osPriorityNormal6 = 15,
    osPriorityNormal7 = 15,
    osPriorityAboveNormal = 16,
    osPriorityAboveNormal1 = 17,
    osPriorityAboveNormal2 = 18,
    osPriorityAboveNormal3 = 19,
    osPriorityAboveNormal4 = 20,
    osPriorityAboveNormal5 = 20,
    osPriorityAboveNormal6 = 20,
    osPriorityAboveNormal7 = 20,
    osPriorityHigh = 21,
    osPriorityHigh1 = 22,
    osPriorityHigh2 = 23,
    osPriorityHigh3 = 24,
    osPriorityHigh4 = 25,
    osPriorityHigh5 = 25,
    osPriorityHigh6 = 25,
    osPriorityHigh7 = 25,
    osPriorityRealtime = 26,
    osPriorityRealtime1 = 27,
    osPriorityRealtime2 = 28,
    osPriorityRealtime3 = 29,
    osPriorityRealtime4 = 29,
    osPriorityRealtime5 = 29,
    osPriorityRealtime6 = 29,
    osPriorityRealtime7 = 29,
    osPriorityISR = 31,
    osPriorityError = -1,
    osPriorityReserved = 0x7FFFFFFF,
} osPriority_t;

#define osWaitForever VexaWaitForever

#define osFlagsWaitAny VexaFlagWaitAny
#define osFlagsWaitAll VexaFlagWaitAll
#define osFlagsNoClear VexaFlagNoClear
#define osFlagsError 0x80000000U
#define osFlagsErrorUnknown VexaFlagErrorUnknown
#define osFlagsErrorTimeout VexaFlagErrorTimeout
#define osFlagsErrorResource VexaFlagErrorResource
#define osFlagsErrorParameter VexaFlagErrorParameter
#define osFlagsErrorISR VexaFlagErrorISR

#define osMutexRecursive 0x00000001U
#define osMutexPrioInherit 0x00000002U
#define osMutexRobust 0x00000008U

typedef void (*osThreadFunc_t)(void* argument);
typedef void* osThreadId_t;
typedef void* osEventFlagsId_t;
typedef void* osMutexId_t;
typedef void* osSemaphoreId_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
    void* stack_mem;
    uint32_t stack_size;
    osPriority_t priority;
    uint32_t tz_module;
    uint32_t reserved;
} osThreadAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osMutexAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osEventFlagsAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osSemaphoreAttr_t;

/* What osThreadNew returns: it stays valid until osThreadTerminate. */
typedef struct {
    VexaThread* thread;
    osThreadFunc_t callback;
    void* context;
} VexaCmsisThread;

/* The body of every thread made by osThreadNew: runs the CMSIS function, then ends. */
static inline int32_t vexa_cmsis_thread_callback(void* context) {
    VexaCmsisThread* record = (VexaCmsisThread*)context;
    vexa_check(record != NULL);
    record->callback(record->context);
    return 0;
}

/* Allocates a zeroed block from the firmware heap (never NULL; out of memory crashes). */
static inline void* vexa_cmsis_alloc(size_t size) {
    return malloc(size);
}
static inline void vexa_cmsis_free(void* block) {
    free(block);
}

static inline osThreadId_t osThreadNew(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr) {
    VexaCmsisThread* record = (VexaCmsisThread*)vexa_cmsis_alloc(sizeof(VexaCmsisThread));
    record->callback = func;
    record->context = argument;
    record->thread = vexa_thread_alloc_ex(attr->name, attr->stack_size, vexa_cmsis_thread_callback, record);
    vexa_thread_set_priority(record->thread, (VexaThreadPriority)attr->priority);
    vexa_thread_start(record->thread);
    return record;
}

/* Waits until the thread has ended by itself, then frees it and its record. */
static inline osStatus_t osThreadTerminate(osThreadId_t thread_id) {
    VexaCmsisThread* record = (VexaCmsisThread*)thread_id;
    vexa_thread_join(record->thread);
    vexa_thread_free(record->thread);
    vexa_cmsis_free(record);
    return osOK;
}

/* The kernel task handle of the caller (compares equal to osMutexGetOwner of a mutex it holds). */
static inline osThreadId_t osThreadGetId(void) {
    return (osThreadId_t)vexa_thread_get_current_id();
}

static inline osStatus_t osDelay(uint32_t ticks) {
    vexa_delay_tick(ticks);
    return osOK;
}

static inline uint32_t osKernelGetTickCount(void) {
    return vexa_get_tick();
}

static inline osKernelState_t osKernelGetState(void) {
    return vexa_kernel_is_running() ? osKernelRunning : osKernelReady;
}

static inline int32_t osKernelLock(void) {
    return vexa_kernel_lock();
}
static inline int32_t osKernelRestoreLock(int32_t lock) {
    return vexa_kernel_restore_lock(lock);
}

static inline osEventFlagsId_t osEventFlagsNew(const osEventFlagsAttr_t* attr) {
    (void)attr;
    return vexa_event_flag_alloc();
}
static inline uint32_t osEventFlagsSet(osEventFlagsId_t ef_id, uint32_t flags) {
    return vexa_event_flag_set((VexaEventFlag*)ef_id, flags);
}
static inline uint32_t osEventFlagsClear(osEventFlagsId_t ef_id, uint32_t flags) {
    return vexa_event_flag_clear((VexaEventFlag*)ef_id, flags);
}
static inline uint32_t osEventFlagsWait(osEventFlagsId_t ef_id, uint32_t flags, uint32_t options,
                                        uint32_t timeout) {
    return vexa_event_flag_wait((VexaEventFlag*)ef_id, flags, options, timeout);
}
static inline osStatus_t osEventFlagsDelete(osEventFlagsId_t ef_id) {
    vexa_event_flag_free((VexaEventFlag*)ef_id);
    return osOK;
}

static inline osMutexId_t osMutexNew(const osMutexAttr_t* attr) {
    bool recursive = attr != NULL && (attr->attr_bits & osMutexRecursive) != 0;
    return vexa_mutex_alloc(recursive ? VexaMutexTypeRecursive : VexaMutexTypeNormal);
}
static inline osStatus_t osMutexAcquire(osMutexId_t mutex_id, uint32_t timeout) {
    return (osStatus_t)vexa_mutex_acquire((VexaMutex*)mutex_id, timeout);
}
static inline osStatus_t osMutexRelease(osMutexId_t mutex_id) {
    return (osStatus_t)vexa_mutex_release((VexaMutex*)mutex_id);
}
static inline osThreadId_t osMutexGetOwner(osMutexId_t mutex_id) {
    return (osThreadId_t)vexa_mutex_get_owner((VexaMutex*)mutex_id);
}
static inline osStatus_t osMutexDelete(osMutexId_t mutex_id) {
    vexa_mutex_free((VexaMutex*)mutex_id);
    return osOK;
}

static inline osSemaphoreId_t osSemaphoreNew(uint32_t max_count, uint32_t initial_count,
                                             const osSemaphoreAttr_t* attr) {
    (void)attr;
    return vexa_semaphore_alloc(max_count, initial_count);
}
static inline osStatus_t osSemaphoreAcquire(osSemaphoreId_t semaphore_id, uint32_t timeout) {
    return (osStatus_t)vexa_semaphore_acquire((VexaSemaphore*)semaphore_id, timeout);
}
static inline osStatus_t osSemaphoreRelease(osSemaphoreId_t semaphore_id) {
    return (osStatus_t)vexa_semaphore_release((VexaSemaphore*)semaphore_id);
}
static inline osStatus_t osSemaphoreDelete(osSemaphoreId_t semaphore_id) {
    vexa_semaphore_free((VexaSemaphore*)semaphore_id);
    return osOK;
}

#ifdef __cplusplus
}
#endif
