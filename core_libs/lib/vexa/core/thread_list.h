/**
 * @file thread_list.h
 * A snapshot of every kernel task, refreshed in place, with each task's share of processor time between
 * the last two refreshes and the share spent in interrupt handlers. Belongs to one thread.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Room for a task name (the kernel's longest) or an application id, cut to fit, with its end. */
#define VEXA_THREAD_LIST_TEXT_SIZE 32

/** Names and ids are copies: a task may end, and its memory go, while a row is still being printed. */
typedef struct {
    VexaThread* thread;                      /**< the task handle; not a VexaThread for kernel tasks */
    char app_id[VEXA_THREAD_LIST_TEXT_SIZE]; /**< "system" for tasks that are not VexaThreads */
    char name[VEXA_THREAD_LIST_TEXT_SIZE];   /**< the kernel's task name */
    VexaThreadPriority priority;             /**< current priority, inheritance included */
    uint32_t stack_address;                  /**< lowest address of the stack */
    size_t heap;                             /**< traced heap bytes, 0 when not traced */
    uint32_t stack_size;                     /**< stack bytes */
    uint32_t stack_min_free;                 /**< lowest free stack in bytes since the task started */
    const char* state;         /**< "Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid" or "?" */
    float cpu;                 /**< percentage of run time used between the last two refreshes */
    uint32_t counter_previous; /**< run-time counter at the previous refresh */
    uint32_t counter_current;  /**< run-time counter at this refresh */
    uint32_t tick;             /**< tick of the refresh that last saw the task */
} VexaThreadListItem;

typedef struct VexaThreadList VexaThreadList;

/** An empty list. */
VexaThreadList* vexa_thread_list_alloc(void);

void vexa_thread_list_free(VexaThreadList* list);

size_t vexa_thread_list_size(VexaThreadList* list);

/** The item at position (first-seen order); crashes when position is not below the size. */
VexaThreadListItem* vexa_thread_list_get_at(VexaThreadList* list, size_t position);

/** The fraction (not percentage) of run time spent in interrupt handlers between the last two refreshes;
 * 0 when no run time passed. */
float vexa_thread_list_get_isr_time(VexaThreadList* list);

/** Refreshes the list from the kernel with the scheduler suspended. Thread context only. @return true */
bool vexa_thread_enumerate(VexaThreadList* list);

#ifdef __cplusplus
}
#endif
