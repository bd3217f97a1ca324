/**
 * @file thread_list_i.h
 * Private to the core library: not for use outside it.
 * The refresh steps that enumeration drives.
 */
#pragma once

#include "core/thread_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The item of a task handle, or a new zeroed one appended for it. */
VexaThreadListItem* vexa_thread_list_get_or_insert(VexaThreadList* list, VexaThread* thread);

/** Takes the new run-time and interrupt totals, drops the items this tick's refresh did not see and
 * computes every other item's share. */
void vexa_thread_list_process(VexaThreadList* list, uint32_t runtime, uint32_t tick);

#ifdef __cplusplus
}
#endif
