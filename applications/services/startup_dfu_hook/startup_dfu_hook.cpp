#include "core/check.h"
#include "core/thread.h"
#include "intercom_frame.h"
#include "startup_dfu_hook_i.h"

namespace {

constexpr uint32_t kFlagStartReleased = 1;
constexpr uint32_t kFlagLinkOk = 2;

constexpr Color kWarningOrange{0, 165, 255, 255};
constexpr Color kUpdateRed{0, 0, 255, 255};
constexpr Color kOff{0, 0, 0, 255};

void on_input_event(const void* message, void* context) {
    const InputCommonEvent* event = static_cast<const InputCommonEvent*>(message);
    if (event->device == InputDeviceButton && event->button == InputButtonStart &&
        event->action == InputActionRelease) {
        vexa_thread_flags_set(static_cast<VexaThreadId>(context), kFlagStartReleased);
    }
}

void on_link_status(const void* value, void* context) {
    if (*static_cast<const IntercomStatus*>(value) == IntercomStatusOk)
        vexa_thread_flags_set(static_cast<VexaThreadId>(context), kFlagLinkOk);
}

bool flags_received(uint32_t result) {
    return (result & VexaFlagError) == 0;
}

void run_sequence(StatusLights* status_lights) {
    StartupDfuHookState state = StartupDfuHookStateDfuWarn;
    while (state != StartupDfuHookStateExit) {
        switch (state) {
            case StartupDfuHookStateDfuWarn: {
                status_lights_run_preset(status_lights, StatusLightsPresetBlink, kWarningOrange);
                const uint32_t result = vexa_thread_flags_wait(kFlagStartReleased | kFlagLinkOk,
                                                               VexaFlagWaitAny, STARTUP_DFU_HOOK_WARN_MS);
                state = flags_received(result) ? StartupDfuHookStateAbort : StartupDfuHookStateDfuEnter;
                break;
            }
            case StartupDfuHookStateDfuEnter:
                status_lights_run_preset(status_lights, StatusLightsPresetStaticColor, kUpdateRed);
                vexa_thread_flags_wait(kFlagLinkOk, VexaFlagWaitAny, VexaWaitForever);
                state = StartupDfuHookStateAbort;
                break;
            case StartupDfuHookStateAbort:
                status_lights_run_preset(status_lights, StatusLightsPresetOff, kOff);
                state = StartupDfuHookStateExit;
                break;
            default:
                vexa_crash("Invalid StartupDfuHookState value");
        }
    }
}

}  // namespace

extern "C" void startup_dfu_hook_run(Input* input, StatusLights* status_lights, VexaPubSub* input_events,
                                     VexaState* link_status) {
    void* self = static_cast<void*>(vexa_thread_get_current_id());
    VexaPubSubSubscription* input_subscription = vexa_pubsub_subscribe(input_events, on_input_event, self);
    VexaStateSub* link_subscription = vexa_state_subscribe(link_status, on_link_status, self);

    if (input_get_absolute_state(input).buttons & InputButtonMaskStart) run_sequence(status_lights);

    vexa_pubsub_unsubscribe(input_events, input_subscription);
    vexa_state_unsubscribe(link_subscription);
}
