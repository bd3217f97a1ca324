#include "fuzz_link.h"

#include <mutex>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/state.h"
#include "intercom_frame.h"
#include "vexa_sim_context.h"

struct IntercomChannel {
    IntercomRxCallback callback;
    void* context;
    std::vector<std::vector<uint8_t>> sent;  // host memory, under g_sent_lock
    uint32_t send_ms;
    uint32_t busy_drops;  // frames the channel's busy service could not take
};

struct Intercom {
    VexaState* state;
    IntercomChannel channels[IntercomChannelIdMax];
};

namespace {

Intercom g_intercom;
std::mutex g_sent_lock;

}  // namespace

IntercomChannel* intercom_channel_open(Intercom* instance, IntercomChannelId channel_id,
                                       IntercomRxCallback callback, void* context) {
    vexa_check(instance == &g_intercom && channel_id < IntercomChannelIdMeta);
    IntercomChannel* channel = &instance->channels[channel_id];
    channel->callback = callback;
    channel->context = context;
    return channel;
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t) {
    vexa_check(channel != nullptr && data != nullptr && data_size != 0);
    if (channel->send_ms != 0) vexa_delay_ms(channel->send_ms);
    VexaSimHostScope host;
    std::lock_guard<std::mutex> guard(g_sent_lock);
    const auto* bytes = static_cast<const uint8_t*>(data);
    channel->sent.emplace_back(bytes, bytes + data_size);
    return data_size;
}

// As the link does: counted per channel, one Warn naming it.
uint32_t intercom_rx_drop_busy(Intercom* instance, IntercomChannelId channel_id) {
    vexa_check(instance == &g_intercom && channel_id < IntercomChannelIdMax);
    const uint32_t count = ++instance->channels[channel_id].busy_drops;
    vexa_log_print_format(VexaLogLevelWarn, "IntercomChannel", "%s: service busy, frame dropped (%lu total)",
                          intercom_channel_id_name(channel_id), static_cast<unsigned long>(count));
    return count;
}

VexaState* intercom_get_state(const Intercom* instance) {
    return instance->state;
}

IntercomStatus intercom_get_status(const Intercom* instance) {
    IntercomStatus status;
    vexa_state_get(instance->state, &status);
    return status;
}

namespace fuzz {

void link_start() {
    g_intercom.state = vexa_state_alloc(sizeof(IntercomStatus));
    IntercomStatus* status = static_cast<IntercomStatus*>(vexa_state_acquire(g_intercom.state));
    *status = IntercomStatusOk;
    vexa_state_release(g_intercom.state);
    vexa_record_create("intercom", &g_intercom);
}

bool link_deliver(IntercomChannelId channel_id, std::span<const uint8_t> payload) {
    const IntercomChannel& channel = g_intercom.channels[channel_id];
    if (channel.callback == nullptr) return false;
    channel.callback(payload.data(), payload.size(), channel.context);
    return true;
}

void link_set_send_ms(IntercomChannelId channel_id, uint32_t ms) {
    g_intercom.channels[channel_id].send_ms = ms;
}

std::vector<std::vector<uint8_t>> link_take_sent(IntercomChannelId channel_id) {
    std::lock_guard<std::mutex> guard(g_sent_lock);
    return std::move(g_intercom.channels[channel_id].sent);
}

}  // namespace fuzz
