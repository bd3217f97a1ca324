// The input service's entry and its host link: channel Input carries each event to the host while the
// link is Ok.
#include "core/record.h"
#include "input_i.h"
#include "intercom.h"

namespace {

constexpr uint32_t kSendTimeoutMs = 100;

IntercomStatus link_status(const Input* instance) {
    return __atomic_load_n(&instance->intercom_status, __ATOMIC_SEQ_CST);
}

void on_link_status(const void* value, void* context) {
    Input* instance = static_cast<Input*>(context);
    __atomic_store_n(&instance->intercom_status, *static_cast<const IntercomStatus*>(value),
                     __ATOMIC_SEQ_CST);
}

// Retries until all four bytes are handed over, as long as the link stays Ok.
void forward_to_host(Input* instance, const InputCommonEvent* event) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(event);
    size_t sent = 0;
    while (sent < sizeof(*event) && link_status(instance) == IntercomStatusOk)
        sent += intercom_tx(instance->intercom_ch, bytes + sent, sizeof(*event) - sent, kSendTimeoutMs);
}

}  // namespace

extern "C" int32_t input_srv(void*) {
    Input* instance = input_alloc();
    Intercom* intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    instance->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdInput, nullptr, nullptr);
    vexa_state_subscribe(intercom_get_state(intercom), on_link_status, instance);
    instance->forward = forward_to_host;
    // Keys held through the sync are told to the host now.
    input_send_held_keys(instance);
    input_run(instance);
    return 0;
}
