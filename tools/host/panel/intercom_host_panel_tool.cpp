#include "intercom_host_panel_tool.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "intercom_host_cli_tool.h"

namespace vexa_host {
namespace {

constexpr std::array<std::pair<const char*, StatusLightsPreset>, 5> kPresets = {{
    {"off", StatusLightsPreset::Off},
    {"static", StatusLightsPreset::StaticColor},
    {"fade", StatusLightsPreset::Fade},
    {"rainbow", StatusLightsPreset::RainbowGradient},
    {"blink", StatusLightsPreset::Blink},
}};
constexpr std::array<const char*, 3> kButtons = {"Ok", "Back", "Start"};
constexpr std::array<const char*, 5> kPositions = {"Vaxo", "Status", "Off", "Apps", "Settings"};

// "R,G,B", each 0 to 255.
bool parse_color(const std::string& text, LightColor& color) {
    std::array<std::uint8_t, 3> parts{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t end = i + 1 < parts.size() ? text.find(',', at) : text.size();
        if (end == std::string::npos) return false;
        const std::string part = text.substr(at, end - at);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long value = std::strtoul(part.c_str(), nullptr, 10);
        if (value > 255) return false;
        parts[i] = static_cast<std::uint8_t>(value);
        at = end + 1;
    }
    color = {parts[0], parts[1], parts[2], 255};
    return true;
}

}  // namespace

bool light_tool_parse(const std::vector<std::string>& words, LightToolOptions& options, std::string& error) {
    if (words.empty()) {
        error = "light needs a PRESET: off, static, fade, rainbow or blink";
        return false;
    }
    bool known = false;
    for (const auto& [name, preset] : kPresets) {
        if (words[0] == name) {
            options.preset = preset;
            known = true;
        }
    }
    if (!known) {
        error = "unknown light preset " + words[0] + " (off, static, fade, rainbow or blink)";
        return false;
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word != "--color" && word != "--brightness") {
            error = "light takes no " + word;
            return false;
        }
        if (i + 1 >= words.size()) {
            error = word + " needs a value";
            return false;
        }
        const std::string& value = words[++i];
        if (word == "--color") {
            if (!parse_color(value, options.color)) {
                error = "--color takes R,G,B (each 0 to 255), not '" + value + "'";
                return false;
            }
            continue;
        }
        char* end = nullptr;
        const float brightness = std::strtof(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(brightness >= 0.0f && brightness <= 1.0f)) {
            error = "--brightness takes 0.0 to 1.0, not '" + value + "'";
            return false;
        }
        options.brightness = brightness;
    }
    return true;
}

int light_tool_run(Link& link, const LightToolOptions& options, std::uint32_t timeout_ms) {
    StatusLightsChannel channel(link);
    if (options.brightness) channel.set_brightness(*options.brightness);
    channel.run_preset(options.preset, options.color);
    // The device does not answer: done once the commands have left for the device.
    const bool sent = cli_tool_wait(
        link, [&] { return link.peer_ready(ChannelId::StatusLights) && link.pending_bytes() == 0; },
        timeout_ms, "the device to announce StatusLights");
    if (!sent && link.is_terminal()) return cli_tool_no_answer(link, "StatusLights", timeout_ms);
    if (!sent) {
        cli_tool_note("the device did not announce StatusLights in %u ms", unsigned{timeout_ms});
        return ExitNoAnswer;
    }
    return ExitOk;
}

std::string input_event_text(const InputEvent& event) {
    switch (event.device) {
        case InputDevice::Button:
            return std::string("button ") + kButtons[static_cast<std::size_t>(event.button)] +
                   (event.action == InputAction::Press ? " pressed" : " released");
        case InputDevice::Switch:
            return std::string("switch ") + kPositions[static_cast<std::size_t>(event.position)];
        case InputDevice::Encoder:
            return "encoder " + std::string(event.encoder_delta > 0 ? "+" : "") +
                   std::to_string(event.encoder_delta);
    }
    return "unknown event";
}

}  // namespace vexa_host
