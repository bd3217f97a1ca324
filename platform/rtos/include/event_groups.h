/*
 * Event groups: 24 usable bits (the top 8 are the kernel's; using them asserts). Changes requested
 * from interrupts are carried out later by the timer task "TimersSrv" through its 10-entry queue of
 * pended calls; when that queue is full the FromISR call fails.
 */
#ifndef EVENT_GROUPS_H
#define EVENT_GROUPS_H

#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EventGroupDef_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;
typedef TickType_t EventBits_t;

/* The handle is pxEventGroupBuffer; all bits clear. */
EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer);
void vEventGroupDelete(EventGroupHandle_t xEventGroup);
/* Waits until any (or all, xWaitForAllBits) of uxBitsToWaitFor are set. Returns the bits when the
 * wait ended (on timeout: the bits then). xClearOnExit clears the waited bits, only on success. */
EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait);
/* Sets bits and wakes the waiters they satisfy. Returns the bits at return (bits cleared by woken
 * waiters are already gone). */
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet);
/* Clears bits; returns the bits before. */
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);
/* Deferred to the timer task: pdPASS when queued, pdFAIL when its queue is full. */
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup);
#define xEventGroupGetBits(xEventGroup) xEventGroupClearBits((xEventGroup), 0)
/* Sets uxBitsToSet, then waits for all of uxBitsToWaitFor and clears them (a rendezvous). */
EventBits_t xEventGroupSync(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                            const EventBits_t uxBitsToWaitFor, TickType_t xTicksToWait);

/* The timer task's calls for the deferred changes. */
void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet);
void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear);

#ifdef __cplusplus
}
#endif

#endif /* EVENT_GROUPS_H */
