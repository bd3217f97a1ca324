#include "core/event_loop_link.h"

#include <stddef.h>

#include "core/check.h"

namespace {

// Queues a subscription as ready in its loop. No loop can subscribe yet, so a set item is a
// contract breach rather than a notification to drop silently.
void event_loop_link_queue(VexaEventLoopItem* item) {
    if (item == nullptr) {
        return;
    }
    vexa_assert(false);
}

}  // namespace

extern "C" void vexa_event_loop_link_notify(VexaEventLoopLink* link, VexaEventLoopEvent event) {
    vexa_assert(link);
    if (event & VexaEventLoopEventIn) {
        event_loop_link_queue(link->item_in);
    } else if (event & VexaEventLoopEventOut) {
        event_loop_link_queue(link->item_out);
    } else {
        vexa_crash(VEXA_CRASH_MESSAGE_FATAL);
    }
}
