/* Inside the start-up update hook: the sequence on the objects it was given, apart from where they
 * come from. */
#ifndef STARTUP_DFU_HOOK_I_H
#define STARTUP_DFU_HOOK_I_H

#include <stdint.h>

#include "core/pubsub.h"
#include "core/state.h"
#include "input.h"
#include "status_lights.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t StartupDfuHookState;
enum {
    StartupDfuHookStateDfuWarn = 0,
    StartupDfuHookStateDfuEnter = 1,
    StartupDfuHookStateAbort = 2,
    StartupDfuHookStateExit = 3,
};

/* How long the warning blinks before the update indication. */
#define STARTUP_DFU_HOOK_WARN_MS 3000u

/* Subscribes to the input events and the link status (a 1-byte IntercomStatus), runs the sequence when
 * Start is held, and unsubscribes. In the hook thread. */
void startup_dfu_hook_run(Input* input, StatusLights* status_lights, VexaPubSub* input_events,
                          VexaState* link_status);

#ifdef __cplusplus
}
#endif

#endif
