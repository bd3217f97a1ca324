#include "core/event_loop.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/check.h"
#include "core/context_i.h"
#include "core/event_loop_i.h"
#include "core/kernel_slots_i.h"
#include "core/log.h"
#include "core/message_queue_i.h"
#include "core/semaphore_i.h"
#include "core/stream_buffer_i.h"
#include "core/thread.h"
#include "task.h"

#define TAG "VexaEventLoop"

struct VexaEventLoopItem {
    VexaEventLoop* volatile owner;  // NULL once unsubscribed during its callback: freed when it returns
    VexaEventLoopEvent event;       // base event and flags, as subscribed
    VexaEventLoopObject object;
    const VexaEventLoopContract* contract;
    VexaEventLoopEventCallback callback;
    void* callback_context;
    VexaListNode waiting;  // in the owner's waiting list while linked
};

namespace {

VexaEventLoopItem* event_loop_item_of(VexaListNode* node) {
    return vexa_list_entry(node, VexaEventLoopItem, waiting);
}

// Position of object in the tree, or where it would be inserted.
size_t event_loop_tree_position(const VexaEventLoopTree* tree, VexaEventLoopObject object) {
    const VexaEventLoopTreeEntry* entries = tree->entries;
    const VexaEventLoopTreeEntry* found =
        std::lower_bound(entries, entries + tree->size, reinterpret_cast<uintptr_t>(object),
                         [](const VexaEventLoopTreeEntry& entry, uintptr_t key) {
                             return reinterpret_cast<uintptr_t>(entry.object) < key;
                         });
    return static_cast<size_t>(found - entries);
}

VexaEventLoopItem* event_loop_tree_find(const VexaEventLoopTree* tree, VexaEventLoopObject object) {
    size_t position = event_loop_tree_position(tree, object);
    if (position < tree->size && tree->entries[position].object == object) {
        return tree->entries[position].item;
    }
    return nullptr;
}

// Room for one more entry; allocates, so it is called outside the critical section.
void event_loop_tree_reserve(VexaEventLoopTree* tree) {
    if (tree->size < tree->capacity) {
        return;
    }
    size_t capacity = tree->capacity ? tree->capacity * 2 : 4;
    tree->entries =
        static_cast<VexaEventLoopTreeEntry*>(realloc(tree->entries, capacity * sizeof(tree->entries[0])));
    tree->capacity = capacity;
}

// A loop without subscriptions holds no tree memory. Outside the critical section: it frees.
void event_loop_tree_release_if_empty(VexaEventLoopTree* tree) {
    if (tree->size == 0) {
        free(tree->entries);
        tree->entries = nullptr;
        tree->capacity = 0;
    }
}

// False when the object is already there. Needs a reserved slot.
bool event_loop_tree_insert(VexaEventLoopTree* tree, VexaEventLoopObject object, VexaEventLoopItem* item) {
    size_t position = event_loop_tree_position(tree, object);
    if (position < tree->size && tree->entries[position].object == object) {
        return false;
    }
    vexa_assert(tree->size < tree->capacity);
    memmove(&tree->entries[position + 1], &tree->entries[position],
            (tree->size - position) * sizeof(tree->entries[0]));
    tree->entries[position] = {object, item};
    tree->size++;
    return true;
}

// The removed item, NULL when the object was not there.
VexaEventLoopItem* event_loop_tree_remove(VexaEventLoopTree* tree, VexaEventLoopObject object) {
    size_t position = event_loop_tree_position(tree, object);
    if (position >= tree->size || tree->entries[position].object != object) {
        return nullptr;
    }
    VexaEventLoopItem* item = tree->entries[position].item;
    memmove(&tree->entries[position], &tree->entries[position + 1],
            (tree->size - position - 1) * sizeof(tree->entries[0]));
    tree->size--;
    return item;
}

// The link's slot for the base event of event: In or Out, anything else is fatal.
VexaEventLoopItem** event_loop_link_slot(VexaEventLoopLink* link, VexaEventLoopEvent event) {
    vexa_assert(link);
    switch (event & VexaEventLoopEventMask) {
        case VexaEventLoopEventIn:
            return &link->item_in;
        case VexaEventLoopEventOut:
            return &link->item_out;
        default:
            vexa_crash(VEXA_CRASH_MESSAGE_FATAL);
    }
}

VexaEventLoopEvent event_loop_base_event(const VexaEventLoopItem* item) {
    return static_cast<VexaEventLoopEvent>(item->event & VexaEventLoopEventMask);
}

// Queues the item as ready, once, and wakes its loop. Caller holds the critical section, so an owner
// cannot free the item or the loop in between, whichever context notifies.
void event_loop_item_queue_locked(VexaEventLoopItem* item) {
    VexaEventLoop* loop = item->owner;
    vexa_assert(loop);
    if (!vexa_list_node_linked(&item->waiting)) {
        vexa_list_push_back(&loop->waiting_list, &item->waiting);
    }
    vexa_event_loop_notify(loop, VexaEventLoopFlagEvent);
}

void event_loop_item_notify(VexaEventLoopItem* item) {
    VexaCriticalGuard guard;
    event_loop_item_queue_locked(item);
}

void event_loop_subscribe(VexaEventLoop* loop, VexaEventLoopObject object,
                          const VexaEventLoopContract* contract, VexaEventLoopEvent event,
                          VexaEventLoopEventCallback callback, void* context) {
    vexa_event_loop_check_owner(loop);
    vexa_check(object);
    vexa_assert(contract);
    vexa_check(callback);

    // Allocations stay outside the critical section; only the owner thread changes the tree.
    VexaEventLoopItem* item = static_cast<VexaEventLoopItem*>(calloc(1, sizeof(VexaEventLoopItem)));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    event_loop_tree_reserve(&loop->tree);

    VexaCriticalGuard guard;
    vexa_check(event_loop_tree_insert(&loop->tree, object, item));
    VexaEventLoopItem** slot = event_loop_link_slot(contract->get_link(object), event);
    vexa_check(*slot == nullptr);
    *slot = item;
    // A level subscription to an object that is ready already is served on the first pass.
    if (!(event & VexaEventLoopEventFlagEdge) && contract->get_level(object, event_loop_base_event(item))) {
        event_loop_item_queue_locked(item);
    }
}

// Calls the item's callback as its subscription asks and says what becomes of the item.
VexaEventLoopProcessStatus event_loop_process_item(VexaEventLoop* loop, VexaEventLoopItem* item) {
    if (item->event & VexaEventLoopEventFlagOnce) {
        // As current item, the unsubscription only marks it; it is freed after its one call.
        loop->current_item = item;
        vexa_event_loop_unsubscribe(loop, item->object);
    }
    loop->current_item = item;

    VexaEventLoopProcessStatus status = VexaEventLoopProcessStatusComplete;
    if (item->event & VexaEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if (item->contract->get_level(item->object, event_loop_base_event(item))) {
        item->callback(item->object, item->callback_context);
        // An object unsubscribed by its callback may be gone already: its level is not read again.
        if (item->owner != nullptr && item->contract->get_level(item->object, event_loop_base_event(item))) {
            status = VexaEventLoopProcessStatusIncomplete;
        }
    }
    loop->current_item = nullptr;

    if (item->owner == nullptr) {
        status = VexaEventLoopProcessStatusFreeLater;
    }
    return status;
}

// One ready item per pass, so an object that stays ready cannot starve timers or other items.
void event_loop_serve_waiting_list(VexaEventLoop* loop) {
    VexaEventLoopItem* item;
    {
        VexaCriticalGuard guard;
        item = event_loop_item_of(vexa_list_front(&loop->waiting_list));
        if (item == nullptr) {
            return;
        }
        vexa_list_unlink(&item->waiting);
    }

    switch (event_loop_process_item(loop, item)) {
        case VexaEventLoopProcessStatusComplete:
            break;
        case VexaEventLoopProcessStatusIncomplete:
            event_loop_item_notify(item);
            break;
        case VexaEventLoopProcessStatusFreeLater:
            vexa_assert(!vexa_list_node_linked(&item->waiting));
            free(item);
            break;
        default:
            vexa_crash(VEXA_CRASH_MESSAGE_FATAL);
    }

    VexaCriticalGuard guard;
    if (!vexa_list_empty(&loop->waiting_list)) {
        vexa_event_loop_notify(loop, VexaEventLoopFlagEvent);
    }
}

// Entries pended by a pending callback run in the same step.
void event_loop_process_pending(VexaEventLoop* loop) {
    while (VexaEventLoopPendingQueueItem* entry = loop->pending_head) {
        entry->callback(entry->context);
        loop->pending_head = entry->next;
        if (loop->pending_head == nullptr) {
            loop->pending_tail = nullptr;
        }
        free(entry);
    }
}

void event_loop_drop_pending(VexaEventLoop* loop) {
    while (VexaEventLoopPendingQueueItem* entry = loop->pending_head) {
        loop->pending_head = entry->next;
        free(entry);
    }
    loop->pending_tail = nullptr;
}

void event_loop_process_custom(VexaEventLoop* loop) {
    if (loop->custom.callback == nullptr) {
        return;
    }
    uint32_t events;
    {
        VexaCriticalGuard guard;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

uint32_t event_loop_tick_elapsed(const VexaEventLoop* loop) {
    return xTaskGetTickCount() - loop->tick.prev_time;
}

uint32_t event_loop_get_tick_wait_time(VexaEventLoop* loop) {
    if (loop->tick.callback == nullptr) {
        return VEXA_EVENT_LOOP_WAIT_FOREVER;
    }
    uint32_t elapsed = event_loop_tick_elapsed(loop);
    return elapsed >= loop->tick.interval ? 0 : loop->tick.interval - elapsed;
}

void event_loop_init_tick(VexaEventLoop* loop) {
    if (loop->tick.callback) {
        loop->tick.prev_time = xTaskGetTickCount();
    }
}

// One interval per pass, so missed ticks are caught up one by one.
void event_loop_process_tick(VexaEventLoop* loop) {
    if (loop->tick.callback == nullptr || event_loop_tick_elapsed(loop) < loop->tick.interval) {
        return;
    }
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}

// What was left queued when the loop last stopped is served again: its wake-up bits went with the stop.
void event_loop_raise_leftovers(VexaEventLoop* loop) {
    uint32_t flags = 0;
    {
        VexaCriticalGuard guard;
        if (!vexa_list_empty(&loop->waiting_list)) {
            flags |= VexaEventLoopFlagEvent;
        }
        if (loop->custom.events != 0) {
            flags |= VexaEventLoopFlagCustom;
        }
    }
    if (!vexa_list_empty(&loop->timer_queue)) {
        flags |= VexaEventLoopFlagTimer;
    }
    if (loop->pending_head != nullptr) {
        flags |= VexaEventLoopFlagPending;
    }
    if (flags) {
        vexa_event_loop_notify(loop, flags);
    }
}

bool event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    vexa_assert(context);
    if (signal != VexaSignalExit) {
        return false;
    }
    vexa_event_loop_stop(static_cast<VexaEventLoop*>(context));
    return true;
}

uint32_t event_loop_min(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

}  // namespace

void vexa_event_loop_check_owner(VexaEventLoop* loop) {
    vexa_check(loop);
    vexa_check(!vexa_in_isr());
    vexa_check(loop->thread_id == vexa_thread_get_current_id());
}

void vexa_event_loop_notify(VexaEventLoop* loop, uint32_t flags) {
    TaskHandle_t owner = static_cast<TaskHandle_t>(loop->thread_id);
    if (vexa_in_isr()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(owner, VEXA_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(owner, VEXA_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits);
    }
}

VexaEventLoop* vexa_event_loop_alloc(void) {
    VexaThread* thread = vexa_thread_get_current();
    vexa_check(thread);

    VexaEventLoop* loop = static_cast<VexaEventLoop*>(calloc(1, sizeof(VexaEventLoop)));
    loop->thread_id = vexa_thread_get_id(thread);
    loop->state = VexaEventLoopStateStopped;
    vexa_list_init(&loop->waiting_list);
    vexa_list_init(&loop->timer_list);
    vexa_list_init(&loop->timer_queue);

    xTaskNotifyStateClearIndexed(NULL, VEXA_EVENT_LOOP_NOTIFY_INDEX);
    ulTaskNotifyValueClearIndexed(NULL, VEXA_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFU);

    if (vexa_thread_get_signal_callback(thread) == nullptr) {
        vexa_thread_set_signal_callback(thread, event_loop_signal_callback, loop);
    }
    return loop;
}

void vexa_event_loop_free(VexaEventLoop* loop) {
    vexa_event_loop_check_owner(loop);
    vexa_check(loop->state == VexaEventLoopStateStopped);

    VexaThread* thread = vexa_thread_get_current();
    if (vexa_thread_get_signal_callback(thread) == event_loop_signal_callback) {
        vexa_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    vexa_event_loop_process_timer_queue(loop);
    vexa_check(vexa_list_empty(&loop->timer_list));
    {
        VexaCriticalGuard guard;
        vexa_check(vexa_list_empty(&loop->waiting_list));
    }

    // Callers unsubscribe every object first: an object still subscribed would point at a freed item.
    {
        VexaCriticalGuard guard;
        vexa_check(loop->tree.size == 0);
    }
    free(loop->tree.entries);
    event_loop_drop_pending(loop);

    uint32_t bits = 0;
    if (xTaskNotifyWaitIndexed(VEXA_EVENT_LOOP_NOTIFY_INDEX, 0, VexaEventLoopFlagAll, &bits, 0) == pdTRUE &&
        bits != 0) {
        vexa_log_print_format(VexaLogLevelDebug, TAG, "Some events were not processed: 0x%lx",
                              static_cast<unsigned long>(bits));
    }
    free(loop);
}

void vexa_event_loop_run(VexaEventLoop* loop) {
    vexa_event_loop_check_owner(loop);
    event_loop_init_tick(loop);
    loop->state = VexaEventLoopStateRunning;
    event_loop_raise_leftovers(loop);

    for (;;) {
        uint32_t wait =
            event_loop_min(vexa_event_loop_get_timer_wait_time(loop), event_loop_get_tick_wait_time(loop));
        uint32_t bits = 0;
        if (xTaskNotifyWaitIndexed(VEXA_EVENT_LOOP_NOTIFY_INDEX, 0, VexaEventLoopFlagAll, &bits, wait) ==
            pdTRUE) {
            if (bits & VexaEventLoopFlagStop) {
                loop->state = VexaEventLoopStateStopped;
                return;
            }
            if (bits & VexaEventLoopFlagEvent) {
                event_loop_serve_waiting_list(loop);
            }
            if (bits & VexaEventLoopFlagTimer) {
                vexa_event_loop_process_timer_queue(loop);
            }
            if (bits & VexaEventLoopFlagPending) {
                event_loop_process_pending(loop);
            }
            if (bits & VexaEventLoopFlagCustom) {
                event_loop_process_custom(loop);
            }
        }
        if (!vexa_event_loop_process_expired_timers(loop)) {
            event_loop_process_tick(loop);
        }
    }
}

void vexa_event_loop_stop(VexaEventLoop* loop) {
    vexa_check(loop);
    vexa_event_loop_notify(loop, VexaEventLoopFlagStop);
}

void vexa_event_loop_set_custom_event_callback(VexaEventLoop* loop, VexaEventLoopCustomCallback callback,
                                               void* context) {
    vexa_event_loop_check_owner(loop);
    vexa_check(callback);
    bool gathered;
    {
        VexaCriticalGuard guard;
        loop->custom.callback = callback;
        loop->custom.context = context;
        gathered = loop->custom.events != 0;
    }
    if (gathered) {
        vexa_event_loop_notify(loop, VexaEventLoopFlagCustom);
    }
}

void vexa_event_loop_set_custom_event(VexaEventLoop* loop, uint32_t events) {
    vexa_check(loop);
    {
        VexaCriticalGuard guard;
        loop->custom.events |= events;
    }
    vexa_event_loop_notify(loop, VexaEventLoopFlagCustom);
}

void vexa_event_loop_pend_callback(VexaEventLoop* loop, VexaEventLoopPendingCallback callback,
                                   void* context) {
    vexa_event_loop_check_owner(loop);
    vexa_check(callback);

    VexaEventLoopPendingQueueItem* entry =
        static_cast<VexaEventLoopPendingQueueItem*>(calloc(1, sizeof(VexaEventLoopPendingQueueItem)));
    entry->callback = callback;
    entry->context = context;
    if (loop->pending_tail) {
        loop->pending_tail->next = entry;
    } else {
        loop->pending_head = entry;
    }
    loop->pending_tail = entry;
    vexa_event_loop_notify(loop, VexaEventLoopFlagPending);
}

void vexa_event_loop_subscribe_message_queue(VexaEventLoop* loop, VexaMessageQueue* queue,
                                             VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                             void* context) {
    event_loop_subscribe(loop, queue, &vexa_message_queue_event_loop_contract, event, callback, context);
}

void vexa_event_loop_subscribe_stream_buffer(VexaEventLoop* loop, VexaStreamBuffer* stream,
                                             VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                             void* context) {
    event_loop_subscribe(loop, stream, &vexa_stream_buffer_event_loop_contract, event, callback, context);
}

void vexa_event_loop_subscribe_semaphore(VexaEventLoop* loop, VexaSemaphore* semaphore,
                                         VexaEventLoopEvent event, VexaEventLoopEventCallback callback,
                                         void* context) {
    event_loop_subscribe(loop, semaphore, &vexa_semaphore_event_loop_contract, event, callback, context);
}

void vexa_event_loop_unsubscribe(VexaEventLoop* loop, VexaEventLoopObject object) {
    vexa_event_loop_check_owner(loop);

    VexaEventLoopItem* item;
    bool free_now;
    {
        VexaCriticalGuard guard;
        item = event_loop_tree_remove(&loop->tree, object);
        vexa_check(item);
        vexa_check(item->owner == loop);
        VexaEventLoopItem** slot = event_loop_link_slot(item->contract->get_link(object), item->event);
        vexa_check(*slot == item);
        *slot = nullptr;
        if (vexa_list_node_linked(&item->waiting)) {
            vexa_list_unlink(&item->waiting);
        }
        // Called from the item's own callback: the loop frees it once the callback returns.
        free_now = item != loop->current_item;
        if (!free_now) {
            item->owner = nullptr;
        }
    }
    if (free_now) {
        free(item);
    }
    event_loop_tree_release_if_empty(&loop->tree);
}

bool vexa_event_loop_is_subscribed(VexaEventLoop* loop, VexaEventLoopObject object) {
    vexa_event_loop_check_owner(loop);
    VexaCriticalGuard guard;
    return event_loop_tree_find(&loop->tree, object) != nullptr;
}

void vexa_event_loop_tick_set(VexaEventLoop* loop, uint32_t interval, VexaEventLoopTickCallback callback,
                              void* context) {
    vexa_event_loop_check_owner(loop);
    vexa_check(callback);
    vexa_check(interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = xTaskGetTickCount();
}

void vexa_event_loop_link_notify(VexaEventLoopLink* link, VexaEventLoopEvent event) {
    vexa_assert(link);
    VexaCriticalGuard guard;
    VexaEventLoopItem* item;
    if (event & VexaEventLoopEventIn) {
        item = link->item_in;
    } else if (event & VexaEventLoopEventOut) {
        item = link->item_out;
    } else {
        vexa_crash(VEXA_CRASH_MESSAGE_FATAL);
    }
    if (item) {
        event_loop_item_queue_locked(item);
    }
}
