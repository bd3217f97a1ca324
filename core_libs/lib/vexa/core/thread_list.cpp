/*
 * Keeps a table of every kernel task between refreshes. vexa_thread_enumerate suspends the
 * scheduler, takes a snapshot of all tasks, finds or adds an item per task handle and copies its
 * name, app id, priority, stack and heap figures into it. Items live in two parallel arrays: one
 * in first-seen order for callers to index, one sorted by handle for binary search.
 * vexa_thread_list_process then shifts the run-time totals, drops items the refresh did not stamp
 * with its tick, and turns each task's counter delta into a CPU percentage; the interrupt share
 * comes from the same pair of totals.
 */
#include "core/thread_list.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "FreeRTOS.h"
#include "core/board_hooks.h"
#include "core/check.h"
#include "core/memmgr.h"
#include "core/primitive_i.h"
#include "core/thread_list_i.h"
#include "task.h"

// Above this a share is an artefact (a counter that restarted with its task), not a measurement.
#define VEXA_THREAD_LIST_CPU_MAX 200.0f

namespace {

// Pairs a handle with its item so the sorted array can be searched by address and still lead to
// the item.
struct ThreadListEntry {
    VexaThread* thread;
    VexaThreadListItem* item;
};

}  // namespace

struct VexaThreadList {
    VexaThreadListItem** items;  // in first-seen order
    ThreadListEntry* search;     // the same items, sorted by task handle
    size_t size;                 // of both arrays
    size_t capacity;             // of both arrays

    uint32_t runtime_previous;  // kernel's total run time at the previous and the last refresh
    uint32_t runtime_current;
    uint32_t isr_previous;  // time in interrupt handlers at the same moments
    uint32_t isr_current;
};

namespace {

// Position of thread in the search array, or where it would be inserted.
size_t thread_list_search_position(VexaThreadList* list, VexaThread* thread) {
    // Binary search on the address as an integer; lower_bound yields the first entry not below the
    // key, which is the match if one exists. Example: entries at 0x100 and 0x300 with key 0x200
    // give position 1.
    const ThreadListEntry* found =
        std::lower_bound(list->search, list->search + list->size, reinterpret_cast<uintptr_t>(thread),
                         [](const ThreadListEntry& entry, uintptr_t key) {
                             return reinterpret_cast<uintptr_t>(entry.thread) < key;
                         });
    return static_cast<size_t>(found - list->search);
}

void thread_list_grow(VexaThreadList* list) {
    // Doubles, starting at 16, and reallocates both arrays together so they keep one capacity.
    size_t capacity = list->capacity ? list->capacity * 2 : 16;
    list->items = static_cast<VexaThreadListItem**>(realloc(list->items, capacity * sizeof(list->items[0])));
    list->search = static_cast<ThreadListEntry*>(realloc(list->search, capacity * sizeof(list->search[0])));
    list->capacity = capacity;
}

// Finds the item's twin in the sorted array by its thread, removes both entries by shifting their
// tails down, then frees the item.
void thread_list_remove_at(VexaThreadList* list, size_t position) {
    VexaThreadListItem* item = list->items[position];
    size_t found = thread_list_search_position(list, item->thread);
    vexa_assert(found < list->size && list->search[found].item == item);

    memmove(&list->search[found], &list->search[found + 1],
            (list->size - found - 1) * sizeof(list->search[0]));
    memmove(&list->items[position], &list->items[position + 1],
            (list->size - position - 1) * sizeof(list->items[0]));
    list->size--;
    free(item);
}

// A zero whole gives 0 instead of a division by zero.
float thread_list_share(uint32_t part, uint32_t whole) {
    return whole ? static_cast<float>(part) / static_cast<float>(whole) : 0.0f;
}

// Copies at most the field size minus one and always terminates; NULL becomes the empty string.
// Example: a name longer than the field is cut to its first size-1 characters.
void thread_list_copy_text(char (&to)[VEXA_THREAD_LIST_TEXT_SIZE], const char* from) {
    const char* text = from != nullptr ? from : "";
    const size_t length = strnlen(text, sizeof(to) - 1);
    memcpy(to, text, length);
    to[length] = '\0';
}

const char* thread_list_state_name(eTaskState state) {
    switch (state) {
        case eRunning:
            return "Running";
        case eReady:
            return "Ready";
        case eBlocked:
            return "Blocked";
        case eSuspended:
            return "Suspended";
        case eDeleted:
            return "Deleted";
        case eInvalid:
            return "Invalid";
        default:
            return "?";
    }
}

}  // namespace

VexaThreadList* vexa_thread_list_alloc(void) {
    return static_cast<VexaThreadList*>(malloc(sizeof(VexaThreadList)));
}

void vexa_thread_list_free(VexaThreadList* list) {
    vexa_check(list);
    for (size_t i = 0; i < list->size; i++) {
        free(list->items[i]);
    }
    free(list->items);
    free(list->search);
    free(list);
}

size_t vexa_thread_list_size(VexaThreadList* list) {
    vexa_check(list);
    return list->size;
}

VexaThreadListItem* vexa_thread_list_get_at(VexaThreadList* list, size_t position) {
    vexa_check(list);
    vexa_check(position < list->size);
    return list->items[position];
}

// A fraction of run time spent in interrupt handlers between the last two refreshes, not scaled by
// 100 as item cpu is; unsigned subtraction keeps each delta correct across one counter wrap.
float vexa_thread_list_get_isr_time(VexaThreadList* list) {
    vexa_check(list);
    return thread_list_share(list->isr_current - list->isr_previous,
                             list->runtime_current - list->runtime_previous);
}

// Returns the existing item for thread, or creates one appended to items and inserted at its
// sorted place in search; fields other than thread are left for the caller to fill.
VexaThreadListItem* vexa_thread_list_get_or_insert(VexaThreadList* list, VexaThread* thread) {
    vexa_check(list);
    size_t position = thread_list_search_position(list, thread);
    if (position < list->size && list->search[position].thread == thread) {
        return list->search[position].item;
    }

    // Growing before the memmove guarantees room for the shifted tail.
    if (list->size == list->capacity) {
        thread_list_grow(list);
    }
    VexaThreadListItem* item = static_cast<VexaThreadListItem*>(malloc(sizeof(VexaThreadListItem)));
    item->thread = thread;
    memmove(&list->search[position + 1], &list->search[position],
            (list->size - position) * sizeof(list->search[0]));
    list->search[position] = {thread, item};
    list->items[list->size] = item;
    list->size++;
    return item;
}

// Expects a pass that stamped every live item with tick; unstamped items are removed here, and the
// loop advances only when it keeps an item.
void vexa_thread_list_process(VexaThreadList* list, uint32_t runtime, uint32_t tick) {
    vexa_assert(list);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = vexa_hal_interrupt_get_time_in_isr_total();

    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    size_t position = 0;
    while (position < list->size) {
        VexaThreadListItem* item = list->items[position];
        // Not seen by this refresh: the task is gone.
        if (item->tick != tick) {
            thread_list_remove_at(list, position);
            continue;
        }

        // Percentage of the runtime delta used by this task. A zero counter on either side means
        // there is no valid pair yet, so the share stays 0. Example: a delta of 250 over a runtime
        // delta of 1000 gives 25.
        uint32_t delta = item->counter_current - item->counter_previous;
        item->cpu = 0.0f;
        if (delta != 0 && item->counter_previous != 0 && item->counter_current != 0) {
            float cpu = thread_list_share(delta, runtime_delta) * 100.0f;
            item->cpu = cpu > VEXA_THREAD_LIST_CPU_MAX ? 0.0f : cpu;
        }
        position++;
    }
}

bool vexa_thread_enumerate(VexaThreadList* list) {
    vexa_check(list);
    vexa_check(!vexa_in_isr());

    // Interrupts stay on; the task set and every counter come from one instant.
    vTaskSuspendAll();
    uint32_t tick = xTaskGetTickCount();
    UBaseType_t count = uxTaskGetNumberOfTasks();
    // Sized by the count taken under the same suspension; uxTaskGetSystemState returns the number
    // it filled, which replaces the count.
    TaskStatus_t* status = static_cast<TaskStatus_t*>(malloc(count * sizeof(TaskStatus_t)));
    configRUN_TIME_COUNTER_TYPE runtime = 0;
    count = uxTaskGetSystemState(status, count, &runtime);

    for (UBaseType_t i = 0; i < count; i++) {
        // Every task is listed by its handle, including kernel tasks that are not VexaThreads;
        // vexa_thread_get_appid reports "system" for those.
        VexaThread* thread = reinterpret_cast<VexaThread*>(status[i].xHandle);
        VexaThreadListItem* item = vexa_thread_list_get_or_insert(list, thread);
        size_t heap = memmgr_heap_get_thread_memory(thread);

        item->thread = thread;
        thread_list_copy_text(item->app_id, vexa_thread_get_appid(thread));
        thread_list_copy_text(item->name, status[i].pcTaskName);
        item->priority = static_cast<VexaThreadPriority>(status[i].uxCurrentPriority);
        item->stack_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status[i].pxStackBase));
        // A SIZE_MAX answer from the memory manager is shown as 0.
        item->heap = heap == SIZE_MAX ? 0 : heap;
        // pxEndOfStack is the last word, so one word is added to the span. Example: base 0x1000
        // and end 0x13FC give 1024 bytes with 4-byte words.
        item->stack_size =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(status[i].pxEndOfStack) -
                                  reinterpret_cast<uintptr_t>(status[i].pxStackBase) + sizeof(StackType_t));
        item->stack_min_free = status[i].usStackHighWaterMark * sizeof(StackType_t);
        item->state = thread_list_state_name(status[i].eCurrentState);
        // Shifts the counters so process can take this refresh's delta.
        item->counter_previous = item->counter_current;
        item->counter_current = status[i].ulRunTimeCounter;
        // Stamps the item as seen; process removes any item left with an older tick.
        item->tick = tick;
    }

    free(status);
    // Processed before resuming so the totals and the counters come from the same snapshot.
    vexa_thread_list_process(list, runtime, tick);
    xTaskResumeAll();
    return true;
}
