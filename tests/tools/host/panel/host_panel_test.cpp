// The host's codecs for the front panel's channels, byte for byte as the device reads and writes them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "intercom_host_panel.h"

using namespace vexa_host;

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(HostPanel, InputEventsDecodeByDevice) {
    auto press = decode_input_event(bytes({0, 0x5A, 2, 0}));
    ASSERT_TRUE(press);
    EXPECT_EQ(press->device, InputDevice::Button);
    EXPECT_EQ(press->button, InputButton::Start);
    EXPECT_EQ(press->action, InputAction::Press);

    auto sw = decode_input_event(bytes({1, 0, 3, 0x77}));
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->position, InputSwitchPosition::Apps);

    auto back = decode_input_event(bytes({2, 0, 0xFD, 0xFF}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->encoder_delta, -3);
    auto forward = decode_input_event(bytes({2, 0, 0x2C, 0x01}));
    EXPECT_EQ(forward->encoder_delta, 300);
}

TEST(HostPanel, MalformedInputEventsAreRefused) {
    const std::vector<std::uint8_t> bad[] = {
        bytes({0, 0, 0}),    bytes({0, 0, 0, 0, 0}), bytes({3, 0, 0, 0}),
        bytes({0, 0, 3, 0}), bytes({0, 0, 0, 2}),    bytes({1, 0, 5, 0}),
    };
    for (const auto& payload : bad) EXPECT_FALSE(decode_input_event(payload)) << payload.size();
}

TEST(HostPanel, StatusLightsCommandsHaveTheDevicesLayout) {
    const auto run = encode_run_preset(StatusLightsPreset::Blink, LightColor{255, 165, 0, 255});
    EXPECT_EQ(std::vector<std::uint8_t>(run.begin(), run.end()),
              bytes({4, 0, 165, 255, 255, 0, 0, 0, 0, 0, 0, 0}));

    const auto half = encode_set_brightness(0.5f);  // 0x3F000000, little-endian
    EXPECT_EQ(std::vector<std::uint8_t>(half.begin(), half.end()),
              bytes({0, 0, 0, 0x3F, 0, 0, 0, 0, 1, 0, 0, 0}));
}

}  // namespace
