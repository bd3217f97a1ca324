#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "intercom_i.h"

#define TAG "IntercomChannel"

namespace {

enum : uint8_t {
    IntercomMetaTypeChannelReady = 0,
    IntercomMetaTypeMax = 1,
};

struct __attribute__((packed)) IntercomMetaFrame {
    uint8_t type;
    uint8_t channel_id;
};
static_assert(sizeof(IntercomMetaFrame) == 2);

IntercomChannelId intercom_channel_get_id(const IntercomChannel* channel) {
    return static_cast<IntercomChannelId>(channel - channel->intercom->channels);
}

}  // namespace

void intercom_channel_init(IntercomChannel* channel, Intercom* intercom) {
    channel->intercom = intercom;
    channel->flags = vexa_event_flag_alloc();
}

// The receiver and its context change together, so the receive thread never pairs one with the other's
// predecessor.
void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context) {
    const __VexaCriticalInfo critical = __vexa_critical_enter();
    channel->callback_context = context;
    channel->rx_callback = callback;
    __vexa_critical_exit(critical);
}

void intercom_channel_call_callback(const IntercomChannel* channel, const IntercomFrame* frame) {
    const __VexaCriticalInfo critical = __vexa_critical_enter();
    const IntercomRxCallback callback = channel->rx_callback;
    void* const context = channel->callback_context;
    __vexa_critical_exit(critical);
    if (callback == nullptr) {
        vexa_log_print_format(VexaLogLevelWarn, TAG, "rx_callback==NULL, other side sent data");
        return;
    }
    callback(frame->data, frame->data_size, context);
}

uint32_t intercom_rx_drop_busy(Intercom* instance, IntercomChannelId channel_id) {
    vexa_check(instance != nullptr && channel_id < IntercomChannelIdMax);
    const uint32_t count = ++instance->channels[channel_id].busy_drops;
    vexa_log_print_format(VexaLogLevelWarn, TAG, "%s: service busy, frame dropped (%lu total)",
                          intercom_channel_id_name(channel_id), static_cast<unsigned long>(count));
    return count;
}

void intercom_channel_send_ready(IntercomChannel* channel) {
    const IntercomChannelId channel_id = intercom_channel_get_id(channel);
    const IntercomMetaFrame ready = {IntercomMetaTypeChannelReady, channel_id};
    const size_t sent =
        intercom_tx_internal(channel->intercom, IntercomChannelIdMeta, &ready, sizeof ready, VexaWaitForever);
    // Without a limit the only way to send nothing is a link that has failed.
    if (sent == 0) {
        vexa_log_print_format(VexaLogLevelWarn, TAG, "THIS side not announced, the link is down: %s",
                              intercom_channel_id_name(channel_id));
        return;
    }
    vexa_check(sent == sizeof ready);
    vexa_log_print_format(VexaLogLevelDebug, TAG, "THIS side ready: %s",
                          intercom_channel_id_name(channel_id));
}

bool intercom_channel_await_peer_ready(IntercomChannel* channel, VexaWait timeout) {
    const uint32_t result =
        vexa_event_flag_wait(channel->flags, IntercomChannelFlagPeerReady | IntercomChannelFlagLinkDown,
                             VexaFlagWaitAny | VexaFlagNoClear, timeout);
    if (result == VexaFlagErrorTimeout || result == VexaFlagErrorResource) {
        return false;
    }
    vexa_check(!(result & VexaFlagError));
    return !(result & IntercomChannelFlagLinkDown);
}

void intercom_channel_set_link_down(IntercomChannel* channel) {
    vexa_event_flag_set(channel->flags, IntercomChannelFlagLinkDown);
}

void intercom_meta_rx_callback(const void* data, size_t size, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if (size != sizeof(IntercomMetaFrame)) {
        vexa_log_print_format(VexaLogLevelWarn, TAG, "Meta frame of %u bytes dropped",
                              static_cast<unsigned>(size));
        return;
    }
    const IntercomMetaFrame* meta = static_cast<const IntercomMetaFrame*>(data);
    if (meta->type != IntercomMetaTypeChannelReady) {
        return;
    }
    if (meta->channel_id >= IntercomChannelIdMeta) {
        vexa_log_print_format(VexaLogLevelWarn, TAG, "ChannelReady for channel %u dropped",
                              static_cast<unsigned>(meta->channel_id));
        return;
    }
    vexa_log_print_format(VexaLogLevelDebug, TAG, "OTHER side ready: %s",
                          intercom_channel_id_name(meta->channel_id));
    vexa_event_flag_set(intercom->channels[meta->channel_id].flags, IntercomChannelFlagPeerReady);
}
