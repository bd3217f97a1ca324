#pragma once

// intercom-host light PRESET and the Input channel's events by name, for the command line.

#include <optional>
#include <string>
#include <vector>

#include "intercom_host_panel.h"

namespace vexa_host {

struct LightToolOptions {
    StatusLightsPreset preset = StatusLightsPreset::Off;
    LightColor color{255, 255, 255, 255};
    std::optional<float> brightness;  // sent before the preset when given
};

// Parses the words after "light": PRESET (off, static, fade, rainbow, blink) [--color R,G,B]
// [--brightness 0.0-1.0]; false with a message in error.
bool light_tool_parse(const std::vector<std::string>& words, LightToolOptions& options, std::string& error);

// Sends the commands once the device has announced StatusLights and waits until they have left:
// ExitOk, ExitNoAnswer when the channel was not announced within timeout_ms, ExitLink.
int light_tool_run(Link& link, const LightToolOptions& options, std::uint32_t timeout_ms);

// An event as words: "button Ok pressed", "switch Apps", "encoder -2".
std::string input_event_text(const InputEvent& event);

}  // namespace vexa_host
