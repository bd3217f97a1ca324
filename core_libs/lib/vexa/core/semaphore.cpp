#include "core/semaphore.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/primitive_i.h"
#include "core/semaphore_i.h"
#include "semphr.h"

struct VexaSemaphore {
    StaticSemaphore_t container;  // the kernel semaphore; its handle is this object's address
    VexaEventLoopLink event_loop_link;
    uint32_t max_count;
};

namespace {

SemaphoreHandle_t semaphore_handle(VexaSemaphore* semaphore) {
    return reinterpret_cast<SemaphoreHandle_t>(&semaphore->container);
}

// From interrupt or masked context the count is read under the kernel's interrupt mask.
uint32_t semaphore_count(VexaSemaphore* semaphore, bool from_isr) {
    if (!from_isr) {
        return uxSemaphoreGetCount(semaphore_handle(semaphore));
    }
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    uint32_t count = uxSemaphoreGetCountFromISR(semaphore_handle(semaphore));
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return count;
}

bool semaphore_can_take(VexaSemaphore* object) {
    return vexa_semaphore_get_count(object) > 0;
}

bool semaphore_has_room(VexaSemaphore* object) {
    return vexa_semaphore_get_space(object) > 0;
}

}  // namespace

const VexaEventLoopContract vexa_semaphore_event_loop_contract =
    VexaPrimitiveContract<VexaSemaphore, semaphore_can_take, semaphore_has_room>::contract;

VexaSemaphore* vexa_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vexa_check(!vexa_in_isr());
    vexa_check(max_count > 0);
    vexa_check(initial_count <= max_count);

    VexaSemaphore* semaphore = static_cast<VexaSemaphore*>(malloc(sizeof(VexaSemaphore)));
    SemaphoreHandle_t handle = NULL;
    if (max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&semaphore->container);
        if (initial_count == 1) {
            vexa_check(xSemaphoreGive(handle) == pdTRUE);
        }
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container);
    }
    vexa_check(handle == semaphore_handle(semaphore));
    semaphore->max_count = max_count;
    return semaphore;
}

void vexa_semaphore_free(VexaSemaphore* semaphore) {
    vexa_check(semaphore);
    vexa_check(!vexa_in_isr());
    vexa_check(vexa_event_loop_link_is_idle(&semaphore->event_loop_link));

    vSemaphoreDelete(semaphore_handle(semaphore));
    free(semaphore);
}

VexaStatus vexa_semaphore_acquire(VexaSemaphore* semaphore, VexaWait timeout) {
    vexa_check(semaphore);
    bool from_isr = vexa_in_isr();
    if (from_isr && timeout != 0) {
        return VexaStatusErrorParameter;
    }

    BaseType_t woken = pdFALSE;
    BaseType_t taken = from_isr ? xSemaphoreTakeFromISR(semaphore_handle(semaphore), &woken)
                                : xSemaphoreTake(semaphore_handle(semaphore), timeout);
    if (taken != pdTRUE) {
        return vexa_primitive_wait_failed(timeout);
    }
    vexa_event_loop_link_notify(&semaphore->event_loop_link, VexaEventLoopEventOut);
    if (from_isr) {
        portYIELD_FROM_ISR(woken);
    }
    return VexaStatusOk;
}

VexaStatus vexa_semaphore_release(VexaSemaphore* semaphore) {
    vexa_check(semaphore);
    bool from_isr = vexa_in_isr();

    // The give and its notification in one section: a woken waiter may free the semaphore as soon as
    // it runs, so it must not run in between.
    VexaCriticalGuard guard;
    BaseType_t woken = pdFALSE;
    BaseType_t given = from_isr ? xSemaphoreGiveFromISR(semaphore_handle(semaphore), &woken)
                                : xSemaphoreGive(semaphore_handle(semaphore));
    if (given != pdTRUE) {
        return VexaStatusErrorResource;
    }
    vexa_event_loop_link_notify(&semaphore->event_loop_link, VexaEventLoopEventIn);
    if (from_isr) {
        portYIELD_FROM_ISR(woken);
    }
    return VexaStatusOk;
}

uint32_t vexa_semaphore_get_count(VexaSemaphore* semaphore) {
    vexa_check(semaphore);
    return semaphore_count(semaphore, vexa_in_isr());
}

uint32_t vexa_semaphore_get_space(VexaSemaphore* semaphore) {
    vexa_check(semaphore);
    return semaphore->max_count - semaphore_count(semaphore, vexa_kernel_is_irq_or_masked());
}
