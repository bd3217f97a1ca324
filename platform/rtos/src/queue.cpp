// Queues, and on them binary and counting semaphores, mutexes and recursive mutexes with priority
// inheritance. A woken waiter takes the item or the count itself when it runs, as in FreeRTOS.
#include "queue.h"

#include <cstddef>
#include <cstring>

#include "kernel_i.h"
#include "semphr.h"
#include "vexa_sim_context.h"

namespace vexa_kernel {
namespace {

constexpr uint32_t kQueueMagic = 0x51554555U;

struct Queue {
    uint32_t magic;
    uint8_t type;
    uint8_t* items;  // caller's item storage, length x item_size bytes
    UBaseType_t length;
    UBaseType_t item_size;
    UBaseType_t count;  // items, or the semaphore count (a mutex: 1 when free)
    UBaseType_t read_index;
    UBaseType_t write_index;
    List senders;    // tasks waiting for room
    List receivers;  // tasks waiting for an item, a count or the mutex
    Task* holder;    // mutexes: the holding task (NULL when the reset context or a deleted task holds it)
    UBaseType_t recursion;
    ListNode held_node;  // in the holder's list of held mutexes
};

bool is_mutex(const Queue* queue) {
    return queue->type == queueQUEUE_TYPE_MUTEX || queue->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

Queue* queue_of(QueueHandle_t handle) {
    Queue* queue = object_of<Queue>(reinterpret_cast<StaticQueue_t*>(handle), kTagQueue);
    configASSERT(queue->magic == kQueueMagic);
    return queue;
}

QueueHandle_t create(UBaseType_t length, UBaseType_t item_size, uint8_t* items, StaticQueue_t* storage,
                     uint8_t type) {
    enter_thread();
    configASSERT(storage != nullptr);
    configASSERT(length > 0);
    configASSERT(item_size == 0 || items != nullptr);
    Queue* queue;
    {
        VexaSimHostScope host;
        queue = new Queue{};
    }
    queue->magic = kQueueMagic;
    queue->type = type;
    queue->items = items;
    queue->length = length;
    queue->item_size = item_size;
    queue->held_node.owner = &queue->receivers;
    bind_storage(storage, queue, kTagQueue);
    return reinterpret_cast<QueueHandle_t>(storage);
}

void copy_in(Queue* queue, const void* item, BaseType_t position) {
    if (queue->item_size != 0) {
        if (position == queueOVERWRITE && queue->count == queue->length) {
            std::memcpy(queue->items + queue->read_index * queue->item_size, item, queue->item_size);
            return;
        }
        if (position == queueSEND_TO_FRONT) {
            queue->read_index = (queue->read_index + queue->length - 1) % queue->length;
            std::memcpy(queue->items + queue->read_index * queue->item_size, item, queue->item_size);
        } else {
            std::memcpy(queue->items + queue->write_index * queue->item_size, item, queue->item_size);
            queue->write_index = (queue->write_index + 1) % queue->length;
        }
    } else if (position == queueOVERWRITE && queue->count == queue->length) {
        return;
    }
    queue->count++;
}

void copy_out(Queue* queue, void* buffer, bool remove) {
    if (queue->item_size != 0 && buffer != nullptr) {
        std::memcpy(buffer, queue->items + queue->read_index * queue->item_size, queue->item_size);
    }
    if (remove) {
        if (queue->item_size != 0) {
            queue->read_index = (queue->read_index + 1) % queue->length;
        }
        queue->count--;
    }
}

bool mutex_held(const Queue* queue) {
    return queue->count == 0;
}

// Before the scheduler starts the reset context (no task) may take and give mutexes.
void take_mutex(Queue* queue) {
    queue->holder = k.current;
    queue->recursion = 1;
    if (k.current != nullptr) {
        k.current->held_mutexes.push_back(&queue->held_node);
    }
}

BaseType_t give_mutex(Queue* queue) {
    if (!mutex_held(queue)) {
        return pdFAIL;
    }
    // Only the holder may give a mutex back.
    configASSERT(queue->holder == k.current);
    Task* previous = queue->holder;
    queue->holder = nullptr;
    queue->recursion = 0;
    List::remove(&queue->held_node);
    queue->count = 1;
    if (previous != nullptr) {
        update_priority(previous);
    }
    wake_first(&queue->receivers);
    // The woken waiter, or a task the holder no longer outranks, may run first.
    switch_if_preempted(highest_ready());
    return pdPASS;
}

BaseType_t send(Queue* queue, const void* item, TickType_t ticks, BaseType_t position) {
    configASSERT(position != queueOVERWRITE || queue->length == 1);
    if (is_mutex(queue)) {
        return give_mutex(queue);
    }
    Deadline deadline(ticks);
    for (;;) {
        if (queue->count < queue->length || position == queueOVERWRITE) {
            copy_in(queue, item, position);
            switch_if_preempted(wake_first(&queue->receivers));
            return pdPASS;
        }
        if (deadline.expired()) {
            return errQUEUE_FULL;
        }
        if (block(&queue->senders, deadline, WaitKind::QueueSend, queue) == WakeReason::Aborted) {
            deadline.abort();
        }
    }
}

BaseType_t receive(Queue* queue, void* buffer, TickType_t ticks, bool remove) {
    Deadline deadline(ticks);
    WaitKind kind = queue->item_size != 0 ? WaitKind::QueueReceive
                                          : (is_mutex(queue) ? WaitKind::MutexTake : WaitKind::SemaphoreTake);
    for (;;) {
        if (queue->count > 0) {
            copy_out(queue, buffer, remove);
            if (is_mutex(queue)) {
                take_mutex(queue);
                return pdPASS;
            }
            // A peek leaves the item for the next waiting receiver; a take makes room for a sender.
            switch_if_preempted(wake_first(remove ? &queue->senders : &queue->receivers));
            return pdPASS;
        }
        if (deadline.expired()) {
            return errQUEUE_EMPTY;
        }
        block_prepare(&queue->receivers, deadline, kind, queue);
        if (is_mutex(queue)) {
            update_priority(queue->holder);  // (nothing when the holder is gone)
        }
        WakeReason reason = block_commit();
        if (reason == WakeReason::Aborted) {
            deadline.abort();
        }
        if (is_mutex(queue) && reason != WakeReason::Event && queue->holder != nullptr) {
            // This waiter gave up: the holder keeps only what the remaining waiters lend it.
            update_priority(queue->holder);
        }
    }
}

BaseType_t send_from_isr(Queue* queue, const void* item, BaseType_t* woken, BaseType_t position) {
    // A mutex is given back by its holder task, never by an interrupt.
    configASSERT(!is_mutex(queue));
    configASSERT(position != queueOVERWRITE || queue->length == 1);
    if (queue->count >= queue->length && position != queueOVERWRITE) {
        return errQUEUE_FULL;
    }
    copy_in(queue, item, position);
    report_woken(wake_first(&queue->receivers), woken);
    return pdPASS;
}

}  // namespace

Task* mutex_holder_of(void* mutex) {
    return static_cast<Queue*>(mutex)->holder;
}

void release_held_mutexes(Task* task) {
    // They stay taken (as by a task that can never give them back) but no longer name the task.
    while (ListNode* node = task->held_mutexes.first()) {
        List::remove(node);
        Queue* queue =
            reinterpret_cast<Queue*>(reinterpret_cast<uint8_t*>(node) - offsetof(Queue, held_node));
        queue->holder = nullptr;
    }
}

}  // namespace vexa_kernel

using namespace vexa_kernel;

extern "C" QueueHandle_t xQueueGenericCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize,
                                                   uint8_t* pucQueueStorage, StaticQueue_t* pxStaticQueue,
                                                   uint8_t ucQueueType) {
    return create(uxQueueLength, uxItemSize, pucQueueStorage, pxStaticQueue, ucQueueType);
}

extern "C" QueueHandle_t xQueueCreateMutexStatic(uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    QueueHandle_t handle = create(1, 0, nullptr, pxStaticQueue, ucQueueType);
    queue_of(handle)->count = 1;
    return handle;
}

extern "C" QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t uxMaxCount,
                                                             UBaseType_t uxInitialCount,
                                                             StaticQueue_t* pxStaticQueue) {
    configASSERT(uxInitialCount <= uxMaxCount);
    QueueHandle_t handle = create(uxMaxCount, 0, nullptr, pxStaticQueue, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    queue_of(handle)->count = uxInitialCount;
    return handle;
}

extern "C" void vQueueDelete(QueueHandle_t xQueue) {
    enter_thread();
    Queue* queue = queue_of(xQueue);
    // Deleting an object that tasks wait on would leave them waiting on freed memory.
    configASSERT(queue->senders.empty() && queue->receivers.empty());
    List::remove(&queue->held_node);
    unbind_storage(reinterpret_cast<StaticQueue_t*>(xQueue));
    VexaSimHostScope host;
    delete queue;
}

extern "C" BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* pvItemToQueue,
                                        TickType_t xTicksToWait, BaseType_t xCopyPosition) {
    enter_thread();
    return send(queue_of(xQueue), pvItemToQueue, xTicksToWait, xCopyPosition);
}

extern "C" BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                               BaseType_t* pxHigherPriorityTaskWoken,
                                               BaseType_t xCopyPosition) {
    enter_from_isr();
    return send_from_isr(queue_of(xQueue), pvItemToQueue, pxHigherPriorityTaskWoken, xCopyPosition);
}

extern "C" BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* pxHigherPriorityTaskWoken) {
    enter_from_isr();
    return send_from_isr(queue_of(xQueue), nullptr, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}

extern "C" BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    enter_thread();
    return receive(queue_of(xQueue), pvBuffer, xTicksToWait, true);
}

extern "C" BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    enter_thread();
    Queue* queue = queue_of(xQueue);
    configASSERT(!is_mutex(queue));
    return receive(queue, pvBuffer, xTicksToWait, false);
}

extern "C" BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    enter_thread();
    Queue* queue = queue_of(xQueue);
    configASSERT(queue->item_size == 0);
    return receive(queue, nullptr, xTicksToWait, true);
}

extern "C" BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer,
                                           BaseType_t* pxHigherPriorityTaskWoken) {
    enter_from_isr();
    Queue* queue = queue_of(xQueue);
    configASSERT(!is_mutex(queue));
    if (queue->count == 0) {
        return pdFAIL;
    }
    copy_out(queue, pvBuffer, true);
    report_woken(wake_first(&queue->senders), pxHigherPriorityTaskWoken);
    return pdPASS;
}

extern "C" BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* pvBuffer) {
    enter_from_isr();
    Queue* queue = queue_of(xQueue);
    configASSERT(queue->item_size != 0);
    if (queue->count == 0) {
        return pdFAIL;
    }
    copy_out(queue, pvBuffer, false);
    return pdPASS;
}

extern "C" UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) {
    enter_thread();
    return queue_of(xQueue)->count;
}

extern "C" UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue) {
    enter_from_isr();
    return queue_of(xQueue)->count;
}

extern "C" UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) {
    enter_thread();
    Queue* queue = queue_of(xQueue);
    return queue->length - queue->count;
}

extern "C" BaseType_t xQueueIsQueueEmptyFromISR(QueueHandle_t xQueue) {
    enter_from_isr();
    return queue_of(xQueue)->count == 0 ? pdTRUE : pdFALSE;
}

extern "C" BaseType_t xQueueIsQueueFullFromISR(QueueHandle_t xQueue) {
    enter_from_isr();
    Queue* queue = queue_of(xQueue);
    return queue->count == queue->length ? pdTRUE : pdFALSE;
}

extern "C" BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t) {
    enter_thread();
    Queue* queue = queue_of(xQueue);
    configASSERT(!is_mutex(queue));
    queue->count = 0;
    queue->read_index = 0;
    queue->write_index = 0;
    // Receivers keep waiting; one sender may now find room.
    switch_if_preempted(wake_first(&queue->senders));
    return pdPASS;
}

extern "C" BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    enter_thread();
    Queue* queue = queue_of(xMutex);
    configASSERT(queue->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if (mutex_held(queue) && queue->holder == k.current) {
        queue->recursion++;
        return pdPASS;
    }
    return receive(queue, nullptr, xTicksToWait, true);
}

extern "C" BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    enter_thread();
    Queue* queue = queue_of(xMutex);
    configASSERT(queue->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if (!mutex_held(queue) || queue->holder != k.current) {
        return pdFAIL;
    }
    if (--queue->recursion > 0) {
        return pdPASS;
    }
    return give_mutex(queue);
}

extern "C" TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    enter();
    Queue* queue = queue_of(xSemaphore);
    return is_mutex(queue) ? handle_of(queue->holder) : nullptr;
}

extern "C" TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    return xQueueGetMutexHolder(xSemaphore);
}

extern "C" uint8_t ucQueueGetQueueType(QueueHandle_t xQueue) {
    enter();
    return queue_of(xQueue)->type;
}
