// The timer service task "TimersSrv": runs the function calls pended to it (event-group changes
// requested by interrupt handlers), one at a time, in the order queued.
#include "timers.h"

#include "kernel_i.h"
#include "queue.h"

namespace vexa_kernel {
namespace {

struct PendedCall {
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

StaticQueue_t pended_queue_storage;
uint8_t pended_queue_items[configTIMER_QUEUE_LENGTH * sizeof(PendedCall)];
QueueHandle_t pended_queue;

}  // namespace

void timers_init() {
    pended_queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(PendedCall), pended_queue_items,
                                      &pended_queue_storage);
}

void timer_task(void*) {
    for (;;) {
        PendedCall call;
        if (xQueueReceive(pended_queue, &call, portMAX_DELAY) == pdPASS) {
            call.function(call.parameter1, call.parameter2);
        }
    }
}

}  // namespace vexa_kernel

using namespace vexa_kernel;

extern "C" BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                                    uint32_t ulParameter2,
                                                    BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(pended_queue != nullptr);
    PendedCall call{xFunctionToPend, pvParameter1, ulParameter2};
    return xQueueSendToBackFromISR(pended_queue, &call, pxHigherPriorityTaskWoken);
}

extern "C" BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                             uint32_t ulParameter2, TickType_t xTicksToWait) {
    configASSERT(pended_queue != nullptr);
    PendedCall call{xFunctionToPend, pvParameter1, ulParameter2};
    return xQueueSendToBack(pended_queue, &call, xTicksToWait);
}

extern "C" TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    enter();
    return handle_of(k.timer);
}
