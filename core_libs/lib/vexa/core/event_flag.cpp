#include "core/event_flag.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/event_loop_link.h"
#include "core/primitive_i.h"
#include "event_groups.h"

// The kernel keeps the top 8 bits of an event group for itself.
#define VEXA_EVENT_FLAG_MASK 0x00FFFFFFU

struct VexaEventFlag {
    StaticEventGroup_t container;  // the kernel event group; its handle is this object's address
    VexaEventLoopLink event_loop_link;
};

namespace {

EventGroupHandle_t event_flag_handle(VexaEventFlag* flag) {
    return reinterpret_cast<EventGroupHandle_t>(&flag->container);
}

// Set or clear, one path for both. From an interrupt handler the change is handed to the kernel's
// timer task, so the result can only be what was asked (set) or the word before (clear). The change
// and its notification are not split by another set or clear.
uint32_t event_flag_change(VexaEventFlag* flag, uint32_t flags, bool set) {
    vexa_check(flag);
    vexa_check((flags & ~VEXA_EVENT_FLAG_MASK) == 0);

    VexaCriticalGuard guard;
    EventGroupHandle_t handle = event_flag_handle(flag);
    uint32_t result;
    if (vexa_in_isr()) {
        BaseType_t woken = pdFALSE;
        BaseType_t handed_over;
        if (set) {
            result = flags;
            handed_over = xEventGroupSetBitsFromISR(handle, flags, &woken);
        } else {
            result = xEventGroupGetBitsFromISR(handle);
            handed_over = xEventGroupClearBitsFromISR(handle, flags);
            woken = pdTRUE;  // the timer task must run once the interrupt ends
        }
        if (handed_over != pdPASS) {
            result = VexaFlagErrorResource;
            woken = pdFALSE;
        }
        portYIELD_FROM_ISR(woken);
    } else {
        result = set ? xEventGroupSetBits(handle, flags) : xEventGroupClearBits(handle, flags);
    }
    // A failed hand-over changed nothing, so it notifies nobody.
    if ((result & VexaFlagError) == 0 && (result & flags) != 0) {
        vexa_event_loop_link_notify(&flag->event_loop_link,
                                    set ? VexaEventLoopEventIn : VexaEventLoopEventOut);
    }
    return result;
}

}  // namespace

VexaEventFlag* vexa_event_flag_alloc(void) {
    vexa_check(!vexa_in_isr());

    VexaEventFlag* flag = static_cast<VexaEventFlag*>(malloc(sizeof(VexaEventFlag)));
    EventGroupHandle_t handle = xEventGroupCreateStatic(&flag->container);
    vexa_check(handle == event_flag_handle(flag));
    return flag;
}

void vexa_event_flag_free(VexaEventFlag* flag) {
    vexa_check(!vexa_in_isr());
    vexa_check(flag);
    vexa_check(vexa_event_loop_link_is_idle(&flag->event_loop_link));

    vEventGroupDelete(event_flag_handle(flag));
    free(flag);
}

uint32_t vexa_event_flag_set(VexaEventFlag* flag, uint32_t flags) {
    return event_flag_change(flag, flags, true);
}

uint32_t vexa_event_flag_clear(VexaEventFlag* flag, uint32_t flags) {
    return event_flag_change(flag, flags, false);
}

uint32_t vexa_event_flag_wait(VexaEventFlag* flag, uint32_t flags, uint32_t options, VexaWait timeout) {
    vexa_check(!vexa_in_isr());
    vexa_check(flag);
    vexa_check((flags & ~VEXA_EVENT_FLAG_MASK) == 0);

    bool wait_all = (options & VexaFlagWaitAll) != 0;
    bool clear = (options & VexaFlagNoClear) == 0;
    uint32_t result = xEventGroupWaitBits(event_flag_handle(flag), flags, clear ? pdTRUE : pdFALSE,
                                          wait_all ? pdTRUE : pdFALSE, timeout);
    bool met = wait_all ? (result & flags) == flags : (result & flags) != 0;
    if (!met) {
        return vexa_primitive_flag_wait_failed(timeout);
    }
    vexa_event_loop_link_notify(&flag->event_loop_link, VexaEventLoopEventOut);
    return result;
}
