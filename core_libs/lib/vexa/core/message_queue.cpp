#include "core/message_queue.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/message_queue_i.h"
#include "core/primitive_i.h"
#include "queue.h"

// One heap block: this header, then msg_count * msg_size bytes of message storage.
struct VexaMessageQueue {
    StaticQueue_t container;  // the kernel queue; its handle is this object's address
    VexaEventLoopLink event_loop_link;
    uint32_t msg_count;  // capacity, for the space figure in interrupt context
};

namespace {

QueueHandle_t message_queue_handle(VexaMessageQueue* queue) {
    return reinterpret_cast<QueueHandle_t>(&queue->container);
}

// From interrupt context the count is read under the kernel's interrupt mask.
uint32_t message_queue_count(VexaMessageQueue* queue, bool from_isr) {
    if (!from_isr) {
        return uxQueueMessagesWaiting(message_queue_handle(queue));
    }
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    uint32_t count = uxQueueMessagesWaitingFromISR(message_queue_handle(queue));
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return count;
}

// Put and get share one path; they differ in the kernel call and the side they notify.
VexaStatus message_queue_transfer(VexaMessageQueue* queue, void* message, VexaWait timeout, bool put) {
    vexa_check(queue);
    if (message == NULL) {
        return VexaStatusErrorParameter;
    }
    bool from_isr = vexa_kernel_is_irq_or_masked();
    if (from_isr && timeout != 0) {
        return VexaStatusErrorParameter;
    }

    QueueHandle_t handle = message_queue_handle(queue);
    BaseType_t woken = pdFALSE;
    BaseType_t moved;
    if (put) {
        moved = from_isr ? xQueueSendToBackFromISR(handle, message, &woken)
                         : xQueueSendToBack(handle, message, timeout);
    } else {
        moved = from_isr ? xQueueReceiveFromISR(handle, message, &woken)
                         : xQueueReceive(handle, message, timeout);
    }
    if (moved != pdTRUE) {
        return vexa_primitive_wait_failed(timeout);
    }
    vexa_event_loop_link_notify(&queue->event_loop_link, put ? VexaEventLoopEventIn : VexaEventLoopEventOut);
    if (from_isr) {
        portYIELD_FROM_ISR(woken);
    }
    return VexaStatusOk;
}

bool message_queue_can_take(VexaMessageQueue* object) {
    return vexa_message_queue_get_count(object) > 0;
}

bool message_queue_has_room(VexaMessageQueue* object) {
    return vexa_message_queue_get_space(object) > 0;
}

}  // namespace

const VexaEventLoopContract vexa_message_queue_event_loop_contract =
    VexaPrimitiveContract<VexaMessageQueue, message_queue_can_take, message_queue_has_room>::contract;

VexaMessageQueue* vexa_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(msg_count > 0 && msg_size > 0);
    uint64_t storage_size = (uint64_t)msg_count * msg_size;
    vexa_check(storage_size <= UINT32_MAX - sizeof(VexaMessageQueue));

    VexaMessageQueue* queue =
        static_cast<VexaMessageQueue*>(malloc(sizeof(VexaMessageQueue) + (size_t)storage_size));
    uint8_t* storage = reinterpret_cast<uint8_t*>(queue + 1);
    QueueHandle_t handle = xQueueCreateStatic(msg_count, msg_size, storage, &queue->container);
    vexa_check(handle == message_queue_handle(queue));
    queue->msg_count = msg_count;
    return queue;
}

void vexa_message_queue_free(VexaMessageQueue* queue) {
    vexa_check(!vexa_kernel_is_irq_or_masked());
    vexa_check(queue);
    vexa_check(vexa_event_loop_link_is_idle(&queue->event_loop_link));

    vQueueDelete(message_queue_handle(queue));
    free(queue);
}

VexaStatus vexa_message_queue_put(VexaMessageQueue* queue, const void* message, VexaWait timeout) {
    // The kernel only reads from message when putting.
    return message_queue_transfer(queue, const_cast<void*>(message), timeout, true);
}

VexaStatus vexa_message_queue_get(VexaMessageQueue* queue, void* message, VexaWait timeout) {
    return message_queue_transfer(queue, message, timeout, false);
}

uint32_t vexa_message_queue_get_count(VexaMessageQueue* queue) {
    vexa_check(queue);
    return message_queue_count(queue, vexa_kernel_is_irq_or_masked());
}

uint32_t vexa_message_queue_get_space(VexaMessageQueue* queue) {
    vexa_check(queue);
    if (vexa_kernel_is_irq_or_masked()) {
        return queue->msg_count - message_queue_count(queue, true);
    }
    return uxQueueSpacesAvailable(message_queue_handle(queue));
}

VexaStatus vexa_message_queue_reset(VexaMessageQueue* queue) {
    vexa_check(queue);
    if (vexa_kernel_is_irq_or_masked()) {
        return VexaStatusErrorISR;
    }
    xQueueReset(message_queue_handle(queue));
    vexa_event_loop_link_notify(&queue->event_loop_link, VexaEventLoopEventOut);
    return VexaStatusOk;
}
