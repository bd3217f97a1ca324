/**
 * @file event_loop_link.h
 * The link every waitable core object embeds so that an event loop can watch it, and the contract an
 * object kind offers to the loop.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t VexaEventLoopEvent;
enum {
    VexaEventLoopEventIn = 0x00000001U,  /**< something can be taken from the object */
    VexaEventLoopEventOut = 0x00000002U, /**< room was freed in the object */
    VexaEventLoopEventMask = 0x00000003U,

    VexaEventLoopEventFlagEdge = 0x00000004U,
    VexaEventLoopEventFlagOnce = 0x00000008U,
    VexaEventLoopEventFlagMask = 0xFFFFFFFCU,

    VexaEventLoopEventReserved = 0xFFFFFFFFU,
};

/** One subscription of an event loop; owned by the loop. */
typedef struct VexaEventLoopItem VexaEventLoopItem;

/** The subscriptions watching one object: at most one per direction, NULL when none. */
typedef struct {
    VexaEventLoopItem* item_in;
    VexaEventLoopItem* item_out;
} VexaEventLoopLink;

/** True when no event loop watches the object: the one state in which it may be freed. */
static inline bool vexa_event_loop_link_is_idle(const VexaEventLoopLink* link) {
    return link->item_in == NULL && link->item_out == NULL;
}

typedef void* VexaEventLoopObject;

typedef VexaEventLoopLink* (*VexaEventLoopContractGetLink)(VexaEventLoopObject object);
/** True while the object can serve the base event (In or Out); any other event crashes. */
typedef bool (*VexaEventLoopContractGetLevel)(VexaEventLoopObject object, VexaEventLoopEvent event);

typedef struct {
    const VexaEventLoopContractGetLink get_link;
    const VexaEventLoopContractGetLevel get_level;
} VexaEventLoopContract;

/** Tells the subscriber of the event's side, if any, that the object changed. In goes to item_in, Out
 * to item_out; an event with neither bit crashes. Allocates nothing; callable from threads and
 * interrupts. */
void vexa_event_loop_link_notify(VexaEventLoopLink* link, VexaEventLoopEvent event);

#ifdef __cplusplus
}
#endif
