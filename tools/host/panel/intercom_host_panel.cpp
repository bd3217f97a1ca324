#include "intercom_host_panel.h"

#include <cmath>
#include <cstring>

namespace vexa_host {

std::optional<InputEvent> decode_input_event(std::span<const std::uint8_t> payload) {
    if (payload.size() != kInputEventSize) return std::nullopt;
    InputEvent event;
    switch (payload[0]) {
        case 0:
            if (payload[2] > 2 || payload[3] > 1) return std::nullopt;
            event.device = InputDevice::Button;
            event.button = static_cast<InputButton>(payload[2]);
            event.action = static_cast<InputAction>(payload[3]);
            return event;
        case 1:
            if (payload[2] > 4) return std::nullopt;
            event.device = InputDevice::Switch;
            event.position = static_cast<InputSwitchPosition>(payload[2]);
            return event;
        case 2:
            event.device = InputDevice::Encoder;
            event.encoder_delta = static_cast<std::int16_t>(payload[2] | (payload[3] << 8));
            return event;
        default:
            return std::nullopt;
    }
}

StatusLightsCommandBytes encode_run_preset(StatusLightsPreset preset, LightColor color) {
    StatusLightsCommandBytes bytes{};
    bytes[0] = static_cast<std::uint8_t>(preset);
    bytes[1] = color.b;
    bytes[2] = color.g;
    bytes[3] = color.r;
    bytes[4] = color.a;
    bytes[8] = 0;  // RunPreset
    return bytes;
}

StatusLightsCommandBytes encode_set_brightness(float brightness) {
    StatusLightsCommandBytes bytes{};
    std::uint32_t bits = 0;
    static_assert(sizeof(bits) == sizeof(brightness));
    std::memcpy(&bits, &brightness, sizeof(bits));
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    bytes[8] = 1;  // SetBrightness
    return bytes;
}

InputChannel::InputChannel(Link& link, std::function<void(const InputEvent&)> on_event)
    : on_event_(std::move(on_event)) {
    link.open_channel(ChannelId::Input, [this](std::span<const std::uint8_t> payload) {
        if (auto event = decode_input_event(payload)) {
            if (on_event_) on_event_(*event);
        } else {
            ++dropped_;
        }
    });
}

StatusLightsChannel::StatusLightsChannel(Link& link) : link_(link) {
    link_.open_channel(ChannelId::StatusLights, [](std::span<const std::uint8_t>) {});
}

bool StatusLightsChannel::run_preset(StatusLightsPreset preset, LightColor color) {
    const StatusLightsCommandBytes bytes = encode_run_preset(preset, color);
    return link_.send(ChannelId::StatusLights, bytes) == bytes.size();
}

bool StatusLightsChannel::set_brightness(float brightness) {
    if (std::isnan(brightness) || brightness < 0.0f || brightness > 1.0f) return false;
    const StatusLightsCommandBytes bytes = encode_set_brightness(brightness);
    return link_.send(ChannelId::StatusLights, bytes) == bytes.size();
}

}  // namespace vexa_host
