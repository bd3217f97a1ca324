#pragma once

// The front panel as the host sees it: events from channel Input (4 bytes each) and commands to
// channel StatusLights (12 bytes each), with their codecs.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "intercom_host_link.h"

namespace vexa_host {

enum class InputDevice : std::uint8_t { Button = 0, Switch = 1, Encoder = 2 };
enum class InputButton : std::uint8_t { Ok = 0, Back = 1, Start = 2 };
enum class InputAction : std::uint8_t { Press = 0, Release = 1 };
enum class InputSwitchPosition : std::uint8_t { Vaxo = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };

struct InputEvent {
    InputDevice device = InputDevice::Button;
    InputButton button = InputButton::Ok;                      // Button
    InputAction action = InputAction::Press;                   // Button
    InputSwitchPosition position = InputSwitchPosition::Vaxo;  // Switch
    std::int16_t encoder_delta = 0;                            // Encoder
};

constexpr std::size_t kInputEventSize = 4;

// nullopt for a payload that is not 4 bytes or names a device, button, action or position that does
// not exist.
std::optional<InputEvent> decode_input_event(std::span<const std::uint8_t> payload);

enum class StatusLightsPreset : std::uint8_t {
    Off = 0,
    StaticColor = 1,
    Fade = 2,
    RainbowGradient = 3,
    Blink = 4
};

struct LightColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
};

constexpr std::size_t kStatusLightsCommandSize = 12;
using StatusLightsCommandBytes = std::array<std::uint8_t, kStatusLightsCommandSize>;

StatusLightsCommandBytes encode_run_preset(StatusLightsPreset preset, LightColor color);
StatusLightsCommandBytes encode_set_brightness(float brightness);

// Opens channel Input on the link; every valid event goes to the callback, the rest to the drop count.
class InputChannel {
public:
    InputChannel(Link& link, std::function<void(const InputEvent&)> on_event);
    std::uint64_t dropped() const { return dropped_; }

private:
    std::function<void(const InputEvent&)> on_event_;
    std::uint64_t dropped_ = 0;
};

// Opens channel StatusLights on the link and sends commands on it.
class StatusLightsChannel {
public:
    explicit StatusLightsChannel(Link& link);
    bool run_preset(StatusLightsPreset preset, LightColor color = {});
    // False for a brightness outside 0.0 to 1.0 (or NaN), which the device would drop.
    bool set_brightness(float brightness);

private:
    Link& link_;
};

}  // namespace vexa_host
