// The input service's entry and its host link: channel Input carries each event to the host while the
// link is Ok.
//
// The channel is opened from the service loop once the link is Ok, not before the loop runs: opening
// blocks until the handshake has ended, and the panel must keep working for the device's own users (the
// start-up update hook among them) while the host is silent.
#include "core/record.h"
#include "input_i.h"
#include "intercom.h"

namespace {

constexpr uint32_t kSendTimeoutMs = 100;

IntercomStatus link_status(const Input* instance) {
    return intercom_get_status(instance->intercom);
}

// In the thread that changes the link status: wake the loop when the link is up.
void on_link_status(const void* value, void* context) {
    if (*static_cast<const IntercomStatus*>(value) == IntercomStatusOk)
        vexa_event_loop_set_custom_event(static_cast<Input*>(context)->event_loop, InputEventFlagLinkOk);
}

void on_link_ok(Input* instance) {
    // A link that failed again since it was Ok has nobody to announce the channel to.
    if (instance->intercom_ch != nullptr || link_status(instance) != IntercomStatusOk) return;
    // What is still queued was made before the host's side was set up: only published, so that the
    // held keys below are the host's one report of them.
    input_serve_queued(instance);
    instance->intercom_ch =
        intercom_channel_open(instance->intercom, IntercomChannelIdInput, nullptr, nullptr);
    // Keys held through the sync are told to the host now.
    input_send_held_keys(instance);
}

// Retries until all four bytes are handed over, as long as the link stays Ok. Events made before the
// channel is open are only published, like those made before the sync.
void forward_to_host(Input* instance, const InputCommonEvent* event) {
    if (instance->intercom_ch == nullptr) return;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(event);
    size_t sent = 0;
    while (sent < sizeof(*event) && link_status(instance) == IntercomStatusOk)
        sent += intercom_tx(instance->intercom_ch, bytes + sent, sizeof(*event) - sent, kSendTimeoutMs);
}

}  // namespace

extern "C" int32_t input_srv(void*) {
    Input* instance = input_alloc();
    instance->intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    instance->forward = forward_to_host;
    instance->link_ok = on_link_ok;
    vexa_state_subscribe(intercom_get_state(instance->intercom), on_link_status, instance);
    input_run(instance);
    return 0;
}
