#include "core/mutex.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/event_loop_link.h"
#include "core/primitive_i.h"
#include "semphr.h"

struct VexaMutex {
    StaticSemaphore_t container;  // the kernel mutex; its handle is this object's address
    VexaEventLoopLink event_loop_link;
    VexaMutexType type;
};

VexaMutex* vexa_mutex_alloc(VexaMutexType type) {
    vexa_check(!vexa_in_isr());
    if (type != VexaMutexTypeNormal && type != VexaMutexTypeRecursive) {
        vexa_crash(VEXA_CRASH_MESSAGE_FATAL);
    }

    VexaMutex* mutex = static_cast<VexaMutex*>(malloc(sizeof(VexaMutex)));
    SemaphoreHandle_t handle = type == VexaMutexTypeRecursive
                                   ? xSemaphoreCreateRecursiveMutexStatic(&mutex->container)
                                   : xSemaphoreCreateMutexStatic(&mutex->container);
    vexa_check(handle == reinterpret_cast<SemaphoreHandle_t>(&mutex->container));
    mutex->type = type;
    return mutex;
}

void vexa_mutex_free(VexaMutex* mutex) {
    vexa_check(!vexa_in_isr());
    vexa_check(mutex);
    vexa_check(vexa_event_loop_link_is_idle(&mutex->event_loop_link));

    vSemaphoreDelete(reinterpret_cast<SemaphoreHandle_t>(&mutex->container));
    free(mutex);
}

VexaStatus vexa_mutex_acquire(VexaMutex* mutex, VexaWait timeout) {
    vexa_check(mutex);
    if (vexa_in_isr()) {
        return VexaStatusErrorISR;
    }

    SemaphoreHandle_t handle = reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
    BaseType_t taken = mutex->type == VexaMutexTypeRecursive ? xSemaphoreTakeRecursive(handle, timeout)
                                                             : xSemaphoreTake(handle, timeout);
    if (taken != pdTRUE) {
        return vexa_primitive_wait_failed(timeout);
    }
    vexa_event_loop_link_notify(&mutex->event_loop_link, VexaEventLoopEventOut);
    return VexaStatusOk;
}

VexaStatus vexa_mutex_release(VexaMutex* mutex) {
    vexa_check(mutex);
    if (vexa_in_isr()) {
        return VexaStatusErrorISR;
    }

    // The give and its notification in one section: the next owner may free the mutex as soon as it
    // runs, so it must not run in between.
    VexaCriticalGuard guard;
    SemaphoreHandle_t handle = reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
    BaseType_t given =
        mutex->type == VexaMutexTypeRecursive ? xSemaphoreGiveRecursive(handle) : xSemaphoreGive(handle);
    if (given != pdTRUE) {
        return VexaStatusErrorResource;
    }
    vexa_event_loop_link_notify(&mutex->event_loop_link, VexaEventLoopEventIn);
    return VexaStatusOk;
}

VexaThreadId vexa_mutex_get_owner(VexaMutex* mutex) {
    vexa_check(mutex);

    SemaphoreHandle_t handle = reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
    TaskHandle_t holder =
        vexa_in_isr() ? xSemaphoreGetMutexHolderFromISR(handle) : xSemaphoreGetMutexHolder(handle);
    return static_cast<VexaThreadId>(holder);
}
