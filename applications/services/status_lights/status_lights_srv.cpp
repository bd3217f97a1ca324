// The status light service's entry and its host link: channel StatusLights is opened once the link is
// Ok, from the service thread.
#include "core/record.h"
#include "intercom.h"
#include "status_lights_i.h"

namespace {

void on_link_status(const void* value, void* context) {
    if (*static_cast<const IntercomStatus*>(value) == IntercomStatusOk)
        vexa_event_loop_set_custom_event(static_cast<StatusLights*>(context)->event_loop,
                                         StatusLightsEventSyncDone);
}

// The link's receive thread: the light has no answer to send, so a command the full queue refuses is
// dropped and counted by the link.
void on_host_frame(const void* data, size_t size, void* context) {
    StatusLights* instance = static_cast<StatusLights*>(context);
    if (status_lights_receive(instance, data, size) == StatusLightsReceiveBusy)
        intercom_rx_drop_busy(instance->intercom, IntercomChannelIdStatusLights);
}

void on_custom_event(uint32_t events, void* context) {
    StatusLights* instance = static_cast<StatusLights*>(context);
    if (!(events & StatusLightsEventSyncDone)) return;
    // A link that failed again since it was Ok has nobody to announce the channel to.
    if (intercom_get_status(instance->intercom) == IntercomStatusOk)
        intercom_channel_open(instance->intercom, IntercomChannelIdStatusLights, on_host_frame, instance);
}

}  // namespace

extern "C" int32_t status_lights_srv(void*) {
    StatusLights* instance = status_lights_alloc();
    vexa_event_loop_set_custom_event_callback(instance->event_loop, on_custom_event, instance);
    instance->intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    vexa_state_subscribe(intercom_get_state(instance->intercom), on_link_status, instance);
    status_lights_run(instance);
    return 0;
}
