// The front panel over the host link on the booted board: the link service, the input and status light
// services and the start-up update hook as the boot tables start them, the host library at the far end
// of USART0, the board's buttons, switch, encoder and light, in virtual time.
#include <gtest/gtest.h>
#include <math.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "../../applications/services/input/panel_pins_test_support.h"
#include "../../applications/services/status_lights/light_test_support.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/state.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "input.h"
#include "intercom.h"
#include "intercom_host_panel.h"
#include "intercom_test_board.h"
#include "intercom_watchdog.h"
#include "startup_dfu_hook.h"
#include "status_lights.h"
#include "task.h"
#include "vexa_chip_bus.h"
#include "vexa_chip_encoder.h"
#include "vexa_chip_light.h"
#include "vexa_chip_pins.h"
#include "vexa_chip_regs.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_pwm.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial_control.h"
#include "vexa_sim.h"

namespace {

using core_test::LogCapture;
using vexa_host::ChannelId;
using vexa_host::LightColor;
using vexa_host::LinkStatus;
using vexa_host::StatusLightsPreset;

constexpr Rgb kDark{0, 0, 0};
constexpr Rgb kOrange{255, 165, 0};
constexpr Rgb kRed{255, 0, 0};

std::string describe(const vexa_host::InputEvent& event) {
    static const char* const buttons[] = {"Ok", "Back", "Start"};
    static const char* const positions[] = {"Vaxo", "Status", "Off", "Apps", "Settings"};
    switch (event.device) {
        case vexa_host::InputDevice::Button:
            return std::string(buttons[static_cast<int>(event.button)]) +
                   (event.action == vexa_host::InputAction::Press ? " Press" : " Release");
        case vexa_host::InputDevice::Switch:
            return std::string("Switch ") + positions[static_cast<int>(event.position)];
        case vexa_host::InputDevice::Encoder:
            return "Encoder " + std::to_string(event.encoder_delta);
    }
    return "?";
}

uint32_t mcpwm(uint32_t offset) {
    return vexa_chip_read32(VEXA_CHIP_MCPWM_BASE + offset);
}

bool logged(const char* text) {
    return LogCapture::instance().text().find(text) != std::string::npos;
}

class Panel : public ::testing::Test {
protected:
    // The board before power-up: every button up and the switch in no position, but for `held`; then
    // the hardware layer's set-up and the panel's threads in the order of the boot tables.
    void power_up(std::initializer_list<const GpioPin*> held = {}, bool host_first = false) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        release_all_inputs();
        for (const GpioPin* pin : held) press(*pin);
        if (open_input_at_start_) open_input();
        intercom_test::boot_board();
        ASSERT_TRUE(vexa_sim::run_task([this] {
            vexa_hal_serial_control_init();
            vexa_hal_interrupt_init();
            vexa_hal_resources_init();
            vexa_hal_pwm_init();
            intercom_ = intercom_test::start_link_services(record_status, this);
        }));
        // A host that was waiting for the device: the handshake is over before the panel's services
        // start.
        if (host_first) {
            host_.attach(vexa_sim::now_ms());
            ASSERT_TRUE(run_until([this] { return device_status_ == IntercomStatusOk; }, 100));
        }
        ASSERT_TRUE(vexa_sim::run_task([this] {
            intercom_test::start_service("InputSrv", 1024, input_srv);
            lights_thread_ = intercom_test::start_service("StatusLightsSrv", 1024, status_lights_srv);
            vexa_thread_start(vexa_thread_alloc_ex("Hook thread", 1024, run_hook, this));
        }));
        powered_ms_ = vexa_sim::now_ms();
    }

    // Powers up with the host listening and waits until both ends know both panel channels.
    void power_up_synced(std::initializer_list<const GpioPin*> held = {}, bool host_first = false) {
        power_up(held, host_first);
        if (!host_first) host_.attach(vexa_sim::now_ms());
        ASSERT_TRUE(run_until(
            [this] {
                return device_status_ == IntercomStatusOk && host_.link.peer_ready(ChannelId::Input) &&
                       host_.link.peer_ready(ChannelId::StatusLights);
            },
            3000));
    }

    static int32_t run_hook(void* context) {
        startup_dfu_hook_on_system_start();
        static_cast<Panel*>(context)->hook_done_ = true;
        return 0;
    }

    static void record_status(const void* value, void* context) {
        auto* self = static_cast<Panel*>(context);
        self->device_status_ = *static_cast<const IntercomStatus*>(value);
        // A host that stops taking bytes the moment the link is up: the first announcement stalls.
        if (self->hold_cts_at_ok_ && self->device_status_ == IntercomStatusOk) {
            self->host_.transport.set_ready(false);
        }
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host_, ms); }
    // Runs until ms after power-up.
    void run_to(uint64_t ms) {
        const uint64_t now = vexa_sim::now_ms() - powered_ms_;
        if (ms > now) run_for(static_cast<uint32_t>(ms - now));
    }

    // A command frame from the host, and time for the device to apply it.
    void host_sends(std::span<const uint8_t> frame) {
        ASSERT_EQ(host_.link.send(ChannelId::StatusLights, frame), frame.size());
        run_for(5);
    }

    intercom_test::Host host_;
    std::vector<std::string> events_;
    int encoder_total_ = 0;
    // The host's end of channel Input; a host may open it late (open_input).
    void open_input() {
        input_.emplace(host_.link, [this](const vexa_host::InputEvent& e) {
            events_.push_back(describe(e));
            if (e.device == vexa_host::InputDevice::Encoder) encoder_total_ += e.encoder_delta;
        });
    }
    bool open_input_at_start_ = true;
    std::optional<vexa_host::InputChannel> input_;
    vexa_host::StatusLightsChannel lights_{host_.link};
    Intercom* intercom_ = nullptr;
    VexaThread* lights_thread_ = nullptr;
    IntercomStatus device_status_ = IntercomStatusUnknown;
    bool hold_cts_at_ok_ = false;
    uint64_t powered_ms_ = 0;
    bool hook_done_ = false;
};

using Strings = std::vector<std::string>;

TEST_F(Panel, BouncingOkPressReachesTheHostAsOnePressAndOneRelease) {
    power_up_synced();
    vexa_chip_pin_bounce(gpio_sw_ok.type, gpio_sw_ok.pin, false, 5, 1000);
    ASSERT_TRUE(run_until([this] { return !events_.empty(); }, 100));
    vexa_chip_pin_bounce(gpio_sw_ok.type, gpio_sw_ok.pin, true, 3, 700);
    run_for(200);
    EXPECT_EQ(events_, (Strings{"Ok Press", "Ok Release"}));
    EXPECT_EQ(input_->dropped(), 0u);
}

TEST_F(Panel, KeysHeldThroughTheSyncAreToldToTheHostThenEverySwitchMoveIsOneEvent) {
    power_up_synced({&gpio_sw_status, &gpio_sw_back});
    run_for(50);
    EXPECT_EQ(events_, (Strings{"Back Press", "Switch Status"}));

    struct Move {
        const GpioPin& to;
        const char* event;
    };
    const GpioPin* at = &gpio_sw_status;
    for (const Move& move : {Move{gpio_sw_apps, "Switch Apps"}, Move{gpio_sw_settings, "Switch Settings"},
                             Move{gpio_sw_vaxo, "Switch Vaxo"}, Move{gpio_sw_off, "Switch Off"},
                             Move{gpio_sw_status, "Switch Status"}}) {
        events_.clear();
        release(*at);
        run_for(1);
        press(move.to);
        at = &move.to;
        run_for(60);
        EXPECT_EQ(events_, Strings{move.event});
    }
}

// Keys held at power-up reach the host once each after the sync, whether the host was there first or
// came a little later.
class PanelHostFirst : public Panel, public ::testing::WithParamInterface<bool> {};

TEST_P(PanelHostFirst, KeysHeldAtPowerUpReachTheHostOnce) {
    power_up_synced({&gpio_sw_ok, &gpio_sw_back, &gpio_sw_start_pause, &gpio_sw_off}, GetParam());
    run_for(100);
    EXPECT_EQ(events_, (Strings{"Ok Press", "Back Press", "Start Press", "Switch Off"}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, PanelHostFirst, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HostFirst" : "HostLater"; });

TEST_F(Panel, EncoderTurnIsOneEventWithTheWholeMovement) {
    power_up_synced();
    vexa_chip_encoder_turn(3, 0);
    run_for(20);
    EXPECT_EQ(events_, Strings{"Encoder 3"});
    run_for(100);
    vexa_chip_encoder_turn(-2, 0);
    run_for(20);
    EXPECT_EQ(events_, (Strings{"Encoder 3", "Encoder -2"}));
}

TEST_F(Panel, EncoderMovementWaitsWholeForAHostThatOpensInputLate) {
    open_input_at_start_ = false;
    power_up_synced();
    // The service waits in its send loop for the host's side of the channel, while the knob turns in
    // more flicks than the queue holds.
    for (int i = 0; i < 40; ++i) {
        vexa_chip_encoder_turn(1, 0);
        run_for(40);
    }
    EXPECT_TRUE(events_.empty());
    open_input();
    run_for(500);
    EXPECT_EQ(encoder_total_, 40);
    EXPECT_LE(events_.size(), 34u);
    EXPECT_EQ(device_status_, IntercomStatusOk);
}

TEST_F(Panel, StaticRedFromTheHostSetsTheDutiesAndBrightnessFollowsTheGammaCurve) {
    power_up_synced();
    // 180 MHz / 3 kHz; a level l gives period x l / 256 counts.
    ASSERT_EQ(mcpwm(VEXA_CHIP_MCPWM_TIME_PRD(0)), 60000u);
    ASSERT_TRUE(lights_.run_preset(StatusLightsPreset::StaticColor, LightColor{255, 0, 0, 255}));
    run_for(5);
    EXPECT_EQ(mcpwm(VEXA_CHIP_MCPWM_DUTY(0)), 59765u);
    EXPECT_EQ(mcpwm(VEXA_CHIP_MCPWM_DUTY(2)), 0u);
    EXPECT_EQ(mcpwm(VEXA_CHIP_MCPWM_DUTY(3)), 0u);
    EXPECT_EQ(light(), kRed);

    // 255 x 0.5^2.08 + 0.5 = 60.8, so level 60.
    ASSERT_TRUE(lights_.set_brightness(0.5f));
    run_for(5);
    EXPECT_EQ(mcpwm(VEXA_CHIP_MCPWM_DUTY(0)), 60000u * 60 / 256);
    EXPECT_EQ(light(), (Rgb{60, 0, 0}));
}

// What the light does after a RunPreset: a frame at once, then one per period, repeating after a cycle.
struct PresetTiming {
    const char* name;
    StatusLightsPreset preset;
    LightColor color;
    uint32_t period_ms;
    uint32_t cycle_frames;  // frames until the pattern starts again
    uint32_t min_changes;   // changes of the light in one cycle, at least
    uint32_t max_changes;
};

void PrintTo(const PresetTiming& timing, std::ostream* out) {
    *out << timing.name;
}

class PanelPresetTiming : public Panel, public ::testing::WithParamInterface<PresetTiming> {};

TEST_P(PanelPresetTiming, FramesComeOncePerPeriodAndTheCycleRepeats) {
    const PresetTiming timing = GetParam();
    power_up_synced();
    const uint64_t sent_ms = vexa_sim::now_ms();
    ASSERT_TRUE(lights_.run_preset(timing.preset, timing.color));
    ASSERT_TRUE(run_until([] { return !vexa_chip_light_is_dark(); }, 20));
    const uint64_t first_ms = vexa_sim::now_ms();
    EXPECT_LE(first_ms - sent_ms, 5u) << "the first frame comes at once";
    const Rgb first = light();

    std::vector<uint64_t> changes;
    Rgb last = first;
    const uint32_t cycle_ms = timing.period_ms * timing.cycle_frames;
    run_until(
        [&] {
            const Rgb now = light();
            if (!(now == last)) {
                changes.push_back(vexa_sim::now_ms() - first_ms);
                last = now;
            }
            return false;
        },
        cycle_ms + timing.period_ms / 2);
    EXPECT_EQ(light(), first) << "one cycle later";
    ASSERT_GE(changes.size(), timing.min_changes);
    ASSERT_LE(changes.size(), timing.max_changes);
    for (const uint64_t at : changes) {
        const uint64_t into_frame = at % timing.period_ms;
        EXPECT_TRUE(into_frame <= 1 || into_frame == timing.period_ms - 1) << "change at " << at << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Presets, PanelPresetTiming,
    ::testing::Values(
        PresetTiming{"StaticColor", StatusLightsPreset::StaticColor, {0, 0, 255, 255}, 1000, 3, 0, 0},
        PresetTiming{"Fade", StatusLightsPreset::Fade, {255, 0, 0, 255}, 10, 256, 256, 256},
        PresetTiming{"RainbowGradient", StatusLightsPreset::RainbowGradient, {}, 16, 256, 64, 256},
        PresetTiming{"Blink", StatusLightsPreset::Blink, {0, 255, 0, 255}, 500, 4, 4, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames the device must drop: each leaves the light as it was and is logged with its reason.
struct BadFrame {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* warning;
};

std::vector<uint8_t> command_bytes(const vexa_host::StatusLightsCommandBytes& command) {
    return {command.begin(), command.end()};
}

std::vector<uint8_t> brightness_frame(float value) {
    return command_bytes(vexa_host::encode_set_brightness(value));
}

TEST_F(Panel, BadStatusLightsFramesChangeNothingAndTheLinkCarriesOn) {
    power_up_synced();
    ASSERT_TRUE(lights_.run_preset(StatusLightsPreset::StaticColor, LightColor{10, 20, 30, 255}));
    run_for(5);
    ASSERT_EQ(light(), (Rgb{10, 20, 30}));

    std::vector<uint8_t> bad_id = command_bytes(vexa_host::encode_run_preset(StatusLightsPreset::Off, {}));
    bad_id[8] = 2;
    std::vector<uint8_t> bad_preset =
        command_bytes(vexa_host::encode_run_preset(StatusLightsPreset::Off, LightColor{255, 255, 255, 255}));
    bad_preset[0] = 5;
    std::vector<uint8_t> long_frame =
        command_bytes(vexa_host::encode_run_preset(StatusLightsPreset::Off, {}));
    long_frame.push_back(0);
    const BadFrame frames[] = {
        {"short", std::vector<uint8_t>(11, 0), "Dropped frame of 11 bytes"},
        {"long", long_frame, "Dropped frame of 13 bytes"},
        {"id 2", bad_id, "Dropped command with id 2"},
        {"preset 5", bad_preset, "Dropped RunPreset with preset 5"},
        {"NaN", brightness_frame(NAN), "Dropped SetBrightness outside 0.0 to 1.0"},
        {"below 0", brightness_frame(-0.1f), "Dropped SetBrightness outside 0.0 to 1.0"},
        {"above 1", brightness_frame(1.01f), "Dropped SetBrightness outside 0.0 to 1.0"},
        {"infinite", brightness_frame(INFINITY), "Dropped SetBrightness outside 0.0 to 1.0"},
    };
    for (const BadFrame& frame : frames) {
        LogCapture::instance().clear();
        host_sends(frame.bytes);
        EXPECT_TRUE(logged(frame.warning)) << frame.name;
        EXPECT_EQ(light(), (Rgb{10, 20, 30})) << frame.name;
    }
    run_for(1100);  // past the next frame of the preset
    EXPECT_EQ(light(), (Rgb{10, 20, 30}));
    ASSERT_TRUE(lights_.run_preset(StatusLightsPreset::Off));
    run_for(5);
    EXPECT_TRUE(vexa_chip_light_is_dark());
    EXPECT_EQ(device_status_, IntercomStatusOk);
    EXPECT_EQ(host_.link.status(), LinkStatus::Ok);
}

TEST_F(Panel, ABurstTheLightCannotTakeIsDroppedWithoutStoppingTheLink) {
    power_up_synced();
    // The light's thread stops taking commands: eight fit in its queue, each further one is dropped
    // after the link's receive wait, well within the time the link's receive thread is allowed per frame.
    ASSERT_TRUE(vexa_sim::run_task([this] { vexa_thread_suspend(vexa_thread_get_id(lights_thread_)); }));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(lights_.set_brightness(0.5f));
    run_for(12 * INTERCOM_RX_WAIT_MS + 500);
    EXPECT_TRUE(logged("StatusLights: service busy, frame dropped (4 total)"));
    EXPECT_FALSE(logged("Watchdog"));
    EXPECT_EQ(device_status_, IntercomStatusOk);
    EXPECT_EQ(host_.link.status(), LinkStatus::Ok);

    // The queued commands are applied once the thread runs again, and the link still carries new ones.
    ASSERT_TRUE(vexa_sim::run_task(
        [this] { vTaskResume(static_cast<TaskHandle_t>(vexa_thread_get_id(lights_thread_))); }));
    ASSERT_TRUE(lights_.run_preset(StatusLightsPreset::StaticColor, LightColor{255, 0, 0, 255}));
    run_for(20);
    EXPECT_EQ(light(), (Rgb{60, 0, 0}));
}

// The host syncs and then takes nothing: the device's first announcement stalls on the wire and the link
// fails 1000 ms later. The panel goes on working for the device's own users: the update hook's Off
// reaches the light, local presets are shown, and keys are debounced and published.
TEST_F(Panel, LinkFailingRightAfterTheSyncLeavesThePanelWorkingOnItsOwn) {
    hold_cts_at_ok_ = true;
    power_up({&gpio_sw_start_pause});
    run_to(800);
    host_.attach(vexa_sim::now_ms());
    ASSERT_TRUE(run_until([this] { return device_status_ == IntercomStatusErrorTimeout; }, 1500));
    run_for(20);
    EXPECT_EQ(light(), kDark) << "the hook ended the warning when the link came up";
    EXPECT_TRUE(hook_done_);
    run_to(4000);
    EXPECT_EQ(light(), kDark);

    static int published = 0;
    ASSERT_TRUE(vexa_sim::run_task([] {
        auto* lights = static_cast<StatusLights*>(vexa_record_open("status_lights"));
        status_lights_run_preset(lights, StatusLightsPresetStaticColor, Color{0, 0, 255, 255});
        auto* events = static_cast<VexaPubSub*>(vexa_record_open("input_events"));
        vexa_pubsub_subscribe(
            events, [](const void*, void*) { published++; }, nullptr);
    }));
    run_for(5);
    EXPECT_EQ(light(), kRed);
    press(gpio_sw_ok);
    run_for(50);
    EXPECT_EQ(published, 1);
    InputAbsoluteState state{};
    ASSERT_TRUE(vexa_sim::run_task(
        [&] { state = input_get_absolute_state(static_cast<Input*>(vexa_record_open("input"))); }));
    EXPECT_EQ(state.buttons, InputButtonMaskOk | InputButtonMaskStart);
    EXPECT_EQ(device_status_, IntercomStatusErrorTimeout);
}

// The update indication through boot, against the link as it really comes up (or not).
struct HookCase {
    const char* name;
    int64_t host_attaches_ms;                     // -1: the host stays silent and the handshake fails
    int64_t start_released_ms;                    // -1: held throughout
    std::vector<std::pair<uint64_t, Rgb>> light;  // after power-up
    IntercomStatus link_at_end;
    bool hook_ends;
};

void PrintTo(const HookCase& hook, std::ostream* out) {
    *out << hook.name;
}

class PanelStartHeld : public Panel, public ::testing::WithParamInterface<HookCase> {};

TEST_P(PanelStartHeld, UpdateIndicationFollowsTheButtonAndTheLink) {
    const HookCase hook = GetParam();
    power_up({&gpio_sw_start_pause});
    bool released = false;
    for (const auto& [at_ms, expected] : hook.light) {
        if (hook.host_attaches_ms >= 0 && !host_.attached && at_ms >= uint64_t(hook.host_attaches_ms)) {
            run_to(uint64_t(hook.host_attaches_ms));
            host_.attach(vexa_sim::now_ms());
        }
        if (hook.start_released_ms >= 0 && !released && at_ms >= uint64_t(hook.start_released_ms)) {
            run_to(uint64_t(hook.start_released_ms));
            release(gpio_sw_start_pause);
            released = true;
        }
        run_to(at_ms);
        EXPECT_EQ(light(), expected) << "at " << at_ms << " ms";
    }
    EXPECT_EQ(device_status_, hook.link_at_end);
    EXPECT_EQ(hook_done_, hook.hook_ends);
}

INSTANTIATE_TEST_SUITE_P(Boots, PanelStartHeld,
                         ::testing::Values(
                             // Orange blinking for 3 s, then red; the handshake has failed, so red stays.
                             HookCase{"HostSilent",
                                      -1,
                                      -1,
                                      {{100, kOrange},
                                       {600, kDark},
                                       {1100, kOrange},
                                       {2100, kOrange},
                                       {2900, kDark},
                                       {3100, kRed},
                                       {3600, kRed},
                                       {8000, kRed}},
                                      IntercomStatusErrorSync,
                                      false},
                             // The button is seen after the handshake failed: the light goes off.
                             HookCase{"ReleasedWhileTheHostIsSilent",
                                      -1,
                                      1500,
                                      {{1400, kOrange}, {1600, kDark}, {2100, kDark}, {4000, kDark}},
                                      IntercomStatusErrorSync,
                                      true},
                             // The link comes up during the warning: the light goes off at once.
                             HookCase{"HostSyncsDuringTheWarning",
                                      800,
                                      -1,
                                      {{100, kOrange}, {600, kDark}, {1100, kDark}, {4000, kDark}},
                                      IntercomStatusOk,
                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
