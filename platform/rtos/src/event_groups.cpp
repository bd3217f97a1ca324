// Event groups. Changes requested by interrupt handlers go through the timer task's queue of
// pended calls, so they take effect only once "TimersSrv" runs.
#include "event_groups.h"

#include "kernel_i.h"
#include "vexa_sim_context.h"

namespace vexa_kernel {
namespace {

constexpr uint32_t kEventGroupMagic = 0x45564752U;
constexpr EventBits_t kControlBits = 0xFF000000U;  // the top byte is the kernel's

struct EventGroup {
    uint32_t magic;
    EventBits_t bits;
    List waiters;
};

EventGroup* group_of(EventGroupHandle_t handle) {
    EventGroup* group = object_of<EventGroup>(reinterpret_cast<StaticEventGroup_t*>(handle), kTagEventGroup);
    configASSERT(group->magic == kEventGroupMagic);
    return group;
}

bool satisfied(EventBits_t bits, EventBits_t wanted, bool wait_all) {
    return wait_all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

// Sets bits and releases the waiters they satisfy; the bits those waiters asked to clear are cleared
// after all have been looked at. Returns the woken task that should run first (or NULL).
Task* set_bits(EventGroup* group, EventBits_t bits) {
    configASSERT((bits & kControlBits) == 0);
    group->bits |= bits;
    EventBits_t clear = 0;
    Task* most_urgent = nullptr;
    ListNode* node = group->waiters.first();
    while (node != nullptr && node != &group->waiters.head) {
        ListNode* next = node->next;
        Task* task = owner_of<Task>(node);
        if (satisfied(group->bits, task->wait.value, task->wait.wait_all)) {
            task->wait.result_bits = group->bits;
            if (task->wait.clear_on_exit) {
                clear |= task->wait.value;
            }
            unblock(task, WakeReason::Event);
            if (most_urgent == nullptr || task->priority > most_urgent->priority) {
                most_urgent = task;
            }
        }
        node = next;
    }
    group->bits &= ~clear;
    return most_urgent;
}

EventBits_t wait_bits(EventGroup* group, EventBits_t set_first, EventBits_t wanted, bool clear_on_exit,
                      bool wait_all, TickType_t ticks) {
    configASSERT(wanted != 0 && (wanted & kControlBits) == 0);
    // The tasks a rendezvous wakes become ready but run only once this task blocks or returns.
    Task* woken = set_first != 0 ? set_bits(group, set_first) : nullptr;
    EventBits_t result = group->bits;
    if (satisfied(result, wanted, wait_all)) {
        if (clear_on_exit) {
            group->bits &= ~wanted;
        }
    } else if (ticks != 0) {
        block_prepare(&group->waiters, Deadline(ticks), WaitKind::EventBits, group);
        k.current->wait.value = wanted;
        k.current->wait.wait_all = wait_all;
        k.current->wait.clear_on_exit = clear_on_exit;
        if (block_commit() == WakeReason::Event) {
            return k.current->wait.result_bits;
        }
        // Timed out: the bits now; they may have come just in time.
        result = group->bits;
        if (satisfied(result, wanted, wait_all) && clear_on_exit) {
            group->bits &= ~wanted;
        }
        return result;
    }
    switch_if_preempted(woken);
    return result;
}

}  // namespace
}  // namespace vexa_kernel

using namespace vexa_kernel;

extern "C" EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    enter_thread();
    configASSERT(pxEventGroupBuffer != nullptr);
    EventGroup* group;
    {
        VexaSimHostScope host;
        group = new EventGroup{};
    }
    group->magic = kEventGroupMagic;
    bind_storage(pxEventGroupBuffer, group, kTagEventGroup);
    return reinterpret_cast<EventGroupHandle_t>(pxEventGroupBuffer);
}

extern "C" void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    enter_thread();
    EventGroup* group = group_of(xEventGroup);
    // Waiters are released with no bits, as the kernel does.
    while (Task* task = owner_of<Task>(group->waiters.first())) {
        task->wait.result_bits = 0;
        unblock(task, WakeReason::Event);
    }
    unbind_storage(reinterpret_cast<StaticEventGroup_t*>(xEventGroup));
    {
        VexaSimHostScope host;
        delete group;
    }
    switch_if_preempted(highest_ready());
}

extern "C" EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                           const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                           TickType_t xTicksToWait) {
    enter_thread();
    return wait_bits(group_of(xEventGroup), 0, uxBitsToWaitFor, xClearOnExit != pdFALSE,
                     xWaitForAllBits != pdFALSE, xTicksToWait);
}

extern "C" EventBits_t xEventGroupSync(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                       const EventBits_t uxBitsToWaitFor, TickType_t xTicksToWait) {
    enter_thread();
    return wait_bits(group_of(xEventGroup), uxBitsToSet, uxBitsToWaitFor, true, true, xTicksToWait);
}

extern "C" EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    enter_thread();
    EventGroup* group = group_of(xEventGroup);
    Task* woken = set_bits(group, uxBitsToSet);
    EventBits_t bits = group->bits;
    switch_if_preempted(woken);
    return bits;
}

extern "C" EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    enter_thread();
    configASSERT((uxBitsToClear & kControlBits) == 0);
    EventGroup* group = group_of(xEventGroup);
    EventBits_t before = group->bits;
    group->bits &= ~uxBitsToClear;
    return before;
}

extern "C" EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    enter_from_isr();
    return group_of(xEventGroup)->bits;
}

extern "C" void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToSet);
}

extern "C" void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToClear);
}

extern "C" BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                                BaseType_t* pxHigherPriorityTaskWoken) {
    enter_from_isr();
    configASSERT((uxBitsToSet & kControlBits) == 0);
    group_of(xEventGroup);
    return xTimerPendFunctionCallFromISR(vEventGroupSetBitsCallback, xEventGroup, uxBitsToSet,
                                         pxHigherPriorityTaskWoken);
}

extern "C" BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup,
                                                  const EventBits_t uxBitsToClear) {
    enter_from_isr();
    configASSERT((uxBitsToClear & kControlBits) == 0);
    group_of(xEventGroup);
    return xTimerPendFunctionCallFromISR(vEventGroupClearBitsCallback, xEventGroup, uxBitsToClear, nullptr);
}
