// The status light service on the board: commands from the host and from other services, as the
// light shows them.
#include "status_lights.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "../../../targets/m52/vexa_hal/hal_test_support.h"
#include "core/record.h"
#include "core/thread.h"
#include "death_test.h"
#include "intercom.h"
#include "light_test_support.h"
#include "status_lights_i.h"
#include "vexa_chip_light.h"
#include "vexa_hal_pwm.h"
#include "vexa_hal_resources.h"

using namespace hal_test;

namespace {

// Boots the board, starts the status light service on its own thread and drives it through its
// record. Commands arrive either as raw frames, the way the host link hands them to
// status_lights_receive, or as status_lights_run_preset calls from another task. host_sends queues
// a frame and then runs 1 ms so the service has applied it before light() reads the chip's levels.
// The tests pair Color{10, 20, 30, 255} with the light (30, 20, 10), so kRed's 255 in the third
// field shows as full red.
constexpr Color kRed{0, 0, 255, 255};

int32_t service_body(void*) {
    StatusLights* instance = status_lights_alloc();
    status_lights_run(instance);
    return 0;
}

// The command is zeroed first so every byte of the frame is defined, including those the
// run-preset member does not set; set_brightness below does the same.
StatusLightsCommand run_preset(StatusLightsPreset preset, Color color) {
    StatusLightsCommand command;
    memset(&command, 0, sizeof(command));
    command.id = StatusLightsCommandIdRunPreset;
    command.as_run_preset.preset = preset;
    command.as_run_preset.color = color;
    return command;
}

StatusLightsCommand set_brightness(float brightness) {
    StatusLightsCommand command;
    memset(&command, 0, sizeof(command));
    command.id = StatusLightsCommandIdSetBrightness;
    command.as_set_brightness.brightness = brightness;
    return command;
}

class StatusLightsService : public ::testing::Test {
protected:
    StatusLights* instance = nullptr;
    VexaThread* service = nullptr;

    // The record is opened in the same task that started the service, and the assertion stops the
    // test before any command if the open returned null.
    void SetUp() override {
        boot([] { vexa_hal_resources_init_early(); });
        in_task([this] {
            vexa_hal_pwm_init();
            service = vexa_thread_alloc_ex("StatusLightsSrv", 1024, service_body, nullptr);
            vexa_thread_start(service);
            instance = static_cast<StatusLights*>(vexa_record_open("status_lights"));
        });
        ASSERT_NE(instance, nullptr);
    }

    // A frame from the host, as the link's receive thread hands it over.
    bool host_sends(const void* data, size_t size) {
        bool queued = false;
        in_task([&] { queued = status_lights_receive(instance, data, size) == StatusLightsReceiveQueued; });
        vexa_sim::run_for(1);
        return queued;
    }
    bool host_sends(const StatusLightsCommand& command) { return host_sends(&command, sizeof(command)); }
};

TEST_F(StatusLightsService, DarkUntilTheFirstCommand) {
    vexa_sim::run_for(100);
    EXPECT_TRUE(vexa_chip_light_is_dark());
}

TEST_F(StatusLightsService, StaticRedShowsAtOnceAndBrightnessFollowsTheGammaCurve) {
    ASSERT_TRUE(host_sends(run_preset(StatusLightsPresetStaticColor, kRed)));
    EXPECT_EQ(light(), (Rgb{255, 0, 0}));
    EXPECT_EQ(vexa_chip_read32(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_DUTY(0)), 59765u);

    // 255 x 0.5^2.08 + 0.5 = 60.8: applied at once, without waiting for the next frame.
    ASSERT_TRUE(host_sends(set_brightness(0.5f)));
    EXPECT_EQ(light(), (Rgb{60, 0, 0}));
    // The duty is 60000 * level >> 8: level 60 gives 14062 here, and level 255 gives the 59765
    // checked above.
    EXPECT_EQ(vexa_chip_read32(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_DUTY(0)), 60000u * 60 >> 8);
    vexa_sim::run_for(2000);
    EXPECT_EQ(light(), (Rgb{60, 0, 0}));

    // Brightness 0 darkens the light without ending the preset; 1 restores it.
    ASSERT_TRUE(host_sends(set_brightness(0.0f)));
    EXPECT_TRUE(vexa_chip_light_is_dark());
    ASSERT_TRUE(host_sends(set_brightness(1.0f)));
    EXPECT_EQ(light(), (Rgb{255, 0, 0}));
}

TEST_F(StatusLightsService, OffStopsThePwmAndBrightnessAloneDoesNotLightIt) {
    ASSERT_TRUE(host_sends(run_preset(StatusLightsPresetStaticColor, Color{10, 20, 30, 255})));
    EXPECT_EQ(light(), (Rgb{30, 20, 10}));
    ASSERT_TRUE(host_sends(run_preset(StatusLightsPresetOff, Color{})));
    EXPECT_TRUE(vexa_chip_light_is_dark());
    // Off also stops the PWM itself: the run register reads 0, not just a zero duty.
    EXPECT_EQ(vexa_chip_read32(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_RUN_SET), 0u);
    // A brightness alone after Off is queued but lights nothing over the next 1.5 s, because no
    // preset is running.
    ASSERT_TRUE(host_sends(set_brightness(0.7f)));
    vexa_sim::run_for(1500);
    EXPECT_TRUE(vexa_chip_light_is_dark());
}

TEST_F(StatusLightsService, BlinkIsHalfASecondOnAndHalfASecondOff) {
    ASSERT_TRUE(host_sends(run_preset(StatusLightsPresetBlink, kRed)));
    EXPECT_EQ(light(), (Rgb{255, 0, 0}));
    vexa_sim::run_for(400);
    EXPECT_EQ(light(), (Rgb{255, 0, 0}));
    vexa_sim::run_for(200);  // 601 ms after the start
    EXPECT_TRUE(vexa_chip_light_is_dark());
    vexa_sim::run_for(500);
    EXPECT_EQ(light(), (Rgb{255, 0, 0}));
}

TEST_F(StatusLightsService, FadeFollowsATriangleOnStrongComponentsOnly) {
    // r 100 stays 0, g 200 follows the triangle, b 0 stays 0.
    ASSERT_TRUE(host_sends(run_preset(StatusLightsPresetFade, Color{0, 200, 100, 255})));
    // The first frame at once (level 1), then one every 10 ms.
    int peak = 0;
    int frames_to_peak = 0;
    // The light is read before each 10 ms step, so frame 1 is the one shown at once. Only a
    // strictly higher level moves the peak, so frames_to_peak is the first frame at 128, which
    // means one level per frame on the way up.
    for (int frame = 1; frame <= 256; ++frame) {
        const Rgb now = light();
        EXPECT_EQ(now.r, 0);
        EXPECT_EQ(now.b, 0);
        if (now.g > peak) {
            peak = now.g;
            frames_to_peak = frame;
        }
        vexa_sim::run_for(10);
    }
    EXPECT_EQ(peak, 128);
    EXPECT_EQ(frames_to_peak, 128);
    // A full triangle takes 2.56 s: 256 frames later it starts again from the bottom.
    EXPECT_LE(light().g, 2);
}

TEST_F(StatusLightsService, RainbowStartsMostlyRedAndTurnsDimly) {
    ASSERT_TRUE(host_sends(run_preset(StatusLightsPresetRainbowGradient, Color{1, 2, 3, 4})));
    const Rgb first = light();
    EXPECT_GT(first.r, first.g);
    EXPECT_GT(first.r, first.b);
    EXPECT_LE(first.r, 16);
    vexa_sim::run_for(16 * 85);  // a third of a turn: green leads
    const Rgb third = light();
    EXPECT_GT(third.g, third.r);
    EXPECT_LE(third.g, 16);
}

TEST_F(StatusLightsService, ServicesRunPresetsInOrderAndEachReplacesTheLast) {
    in_task([this] {
        // Both presets are issued in one task before the service runs, so the 1 ms below shows
        // whether it applies them in order.
        status_lights_run_preset(instance, StatusLightsPresetBlink, kRed);
        status_lights_run_preset(instance, StatusLightsPresetStaticColor, Color{0, 255, 0, 255});
    });
    vexa_sim::run_for(1);
    EXPECT_EQ(light(), (Rgb{0, 255, 0}));
    vexa_sim::run_for(1600);  // no blink left behind
    EXPECT_EQ(light(), (Rgb{0, 255, 0}));
}

TEST_F(StatusLightsService, BadHostFramesAreDroppedAndChangeNothing) {
    ASSERT_TRUE(host_sends(run_preset(StatusLightsPresetStaticColor, kRed)));
    ASSERT_TRUE(host_sends(set_brightness(0.5f)));
    const Rgb before = light();

    StatusLightsCommand bad_id = run_preset(StatusLightsPresetOff, Color{});
    // Each frame below must be refused and leave the light as it was: an unknown id, preset 5, a
    // brightness outside 0..1 or not finite, and frames of 11, 13 or 0 bytes.
    bad_id.id = 2;
    const uint8_t short_frame[11] = {};
    const uint8_t long_frame[13] = {};
    const StatusLightsCommand bad[] = {bad_id,
                                       run_preset(5, kRed),
                                       set_brightness(NAN),
                                       set_brightness(-0.1f),
                                       set_brightness(1.01f),
                                       set_brightness(INFINITY)};
    for (const StatusLightsCommand& command : bad) EXPECT_FALSE(host_sends(command));
    EXPECT_FALSE(host_sends(short_frame, sizeof(short_frame)));
    EXPECT_FALSE(host_sends(long_frame, sizeof(long_frame)));
    EXPECT_FALSE(host_sends(long_frame, 0));
    // After 1.1 s the light still matches the state set by the two valid frames.
    vexa_sim::run_for(1100);
    EXPECT_EQ(light(), before);
}

TEST_F(StatusLightsService, FullQueueDropsTheFrameWithinTheWatchdogsLimit) {
    // The service thread is held, so nothing drains: eight fit, the ninth waits the link's receive wait
    // and is refused as busy, for the link to count.
    const StatusLightsCommand command = set_brightness(0.25f);
    StatusLightsReceive queued[9] = {};
    uint32_t ninth_ms = 0;
    in_task([&] {
        // With the service thread suspended nothing drains the queue, so the nine receives show
        // its capacity: eight are queued and the ninth blocks.
        vexa_thread_suspend(vexa_thread_get_id(service));
        for (int i = 0; i < 9; ++i) {
            const uint32_t start = vexa_sim::tick();
            queued[i] = status_lights_receive(instance, &command, sizeof(command));
            // The ninth call's time is measured in simulated ticks around the blocking receive; it
            // must wait at least INTERCOM_RX_WAIT_MS and return within 5 ms after that.
            if (i == 8) ninth_ms = vexa_sim::tick() - start;
        }
    });
    for (int i = 0; i < 8; ++i) EXPECT_EQ(queued[i], StatusLightsReceiveQueued) << i;
    EXPECT_EQ(queued[8], StatusLightsReceiveBusy);
    EXPECT_GE(ninth_ms, INTERCOM_RX_WAIT_MS);
    EXPECT_LT(ninth_ms, INTERCOM_RX_WAIT_MS + 5);
}

TEST_F(StatusLightsService, ContractBreachesCrash) {
    // A null instance and an unknown preset each halt the board with the vexa_check failure
    // message. EXPECT_EXIT runs each one in a child process.
    EXPECT_EXIT(in_task([] { status_lights_run_preset(nullptr, StatusLightsPresetOff, Color{}); }),
                vexa_test::halted(), "vexa_check failed");
    EXPECT_EXIT(in_task([this] { status_lights_run_preset(instance, 5, Color{}); }), vexa_test::halted(),
                "vexa_check failed");
}

}  // namespace
