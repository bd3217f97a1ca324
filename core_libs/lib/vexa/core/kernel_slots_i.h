/**
 * @file kernel_slots_i.h
 * Private to the core library: not for use outside it.
 * The kernel's per-task slots that the core hands out, all in one place so that no two users share
 * one. Notification slot 0 stays the kernel's own (its plain, unindexed notification calls).
 */
#pragma once

#include "FreeRTOS.h"

// Task-notification slots.
#define VEXA_THREAD_FLAGS_NOTIFY_INDEX 1  // the thread's flags
#define VEXA_EVENT_LOOP_NOTIFY_INDEX 2    // the wake-up bits of the event loop the thread runs

// Thread-local storage pointers.
#define VEXA_THREAD_TLS_INDEX 2  // the task's VexaThread

static_assert(VEXA_THREAD_FLAGS_NOTIFY_INDEX < configTASK_NOTIFICATION_ARRAY_ENTRIES, "notification slot");
static_assert(VEXA_EVENT_LOOP_NOTIFY_INDEX < configTASK_NOTIFICATION_ARRAY_ENTRIES, "notification slot");
static_assert(VEXA_THREAD_TLS_INDEX < configNUM_THREAD_LOCAL_STORAGE_POINTERS, "thread-local slot");
