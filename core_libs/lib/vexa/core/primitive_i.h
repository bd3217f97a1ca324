/**
 * @file primitive_i.h
 * Private to the core library: not for use outside it.
 * What the blocking primitives of the core share: the result rule of a failed wait and the event-loop
 * contract of a watchable object. C++ only.
 */
#pragma once

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/check.h"
#include "core/common.h"
#include "core/context_i.h"
#include "core/event_loop_link.h"
#include "core/kernel.h"

/** A wait that did not succeed: a timeout when the caller was willing to wait, else no resource. */
inline VexaStatus vexa_primitive_wait_failed(VexaWait timeout) {
    return timeout != 0U ? VexaStatusErrorTimeout : VexaStatusErrorResource;
}

/** The same rule for calls that answer with a flag word. */
inline uint32_t vexa_primitive_flag_wait_failed(VexaWait timeout) {
    return timeout != 0U ? VexaFlagErrorTimeout : VexaFlagErrorResource;
}

/** The contract of an object kind that embeds `event_loop_link`: In is ready while can_take holds, Out
 * while has_room does. */
template <typename Object, bool (*can_take)(Object*), bool (*has_room)(Object*)>
struct VexaPrimitiveContract {
    static VexaEventLoopLink* get_link(VexaEventLoopObject object) {
        vexa_assert(object);
        return &static_cast<Object*>(object)->event_loop_link;
    }

    static bool get_level(VexaEventLoopObject object, VexaEventLoopEvent event) {
        if (event == VexaEventLoopEventIn) {
            return can_take(static_cast<Object*>(object));
        }
        if (event == VexaEventLoopEventOut) {
            return has_room(static_cast<Object*>(object));
        }
        vexa_crash(VEXA_CRASH_MESSAGE_FATAL);
    }

    static constexpr VexaEventLoopContract contract = {get_link, get_level};
};
