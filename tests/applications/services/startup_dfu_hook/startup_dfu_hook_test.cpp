// The start-up update hook with the input and status light services on the board; the host link's
// status is a state the test sets.
#include <gtest/gtest.h>

#include "../../../targets/m52/vexa_hal/hal_test_support.h"
#include "../input/panel_pins_test_support.h"
#include "../status_lights/light_test_support.h"
#include "core/record.h"
#include "core/thread.h"
#include "input_i.h"
#include "intercom_frame.h"
#include "startup_dfu_hook_i.h"
#include "status_lights_i.h"
#include "vexa_chip_light.h"
#include "vexa_chip_pins.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_pwm.h"
#include "vexa_hal_resources.h"

using namespace hal_test;

namespace {

// Boots the board with Start either held or released, runs the input and status light services and
// the start-up update hook on their own threads, and checks the status light and whether the hook
// returned. The hook reads its link status from link_status, a state the tests write through
// set_link. hook_body sets hook_done once startup_dfu_hook_run returns. power_up must press Start
// before boot so the input service sees it held from its start. The tests then step simulated time
// and read the light with light().
VexaState* link_status;
bool hook_done;

int32_t input_body(void*) {
    input_run(input_alloc());
    return 0;
}

int32_t lights_body(void*) {
    status_lights_run(status_lights_alloc());
    return 0;
}

int32_t hook_body(void*) {
    startup_dfu_hook_run(static_cast<Input*>(vexa_record_open("input")),
                         static_cast<StatusLights*>(vexa_record_open("status_lights")),
                         static_cast<VexaPubSub*>(vexa_record_open("input_events")), link_status);
    hook_done = true;
    return 0;
}

// The three levels light() reads for the colours the hook is expected to show.
constexpr Rgb kOrange{255, 165, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kDark{0, 0, 0};

void set_link(IntercomStatus status) {
    // The write runs as a simulated task and holds the state between acquire and release, the same
    // pattern power_up uses to store the first value.
    vexa_sim::run_task([status] {
        *static_cast<IntercomStatus*>(vexa_state_acquire(link_status)) = status;
        vexa_state_release(link_status);
    });
}

class StartupDfuHook : public ::testing::Test {
protected:
    // release_all_inputs comes first so a press left from an earlier test does not reach this
    // boot. The link starts as IntercomStatusUnknown, and the hook thread starts last, after the
    // two services whose records it opens.
    void power_up(bool start_held) {
        release_all_inputs();
        if (start_held) press(gpio_sw_start_pause);
        boot([] { vexa_hal_resources_init_early(); });
        in_task([] {
            vexa_hal_interrupt_init();
            vexa_hal_resources_init();
            vexa_hal_pwm_init();
            link_status = vexa_state_alloc(sizeof(IntercomStatus));
            *static_cast<IntercomStatus*>(vexa_state_acquire(link_status)) = IntercomStatusUnknown;
            vexa_state_release(link_status);
            vexa_thread_start(vexa_thread_alloc_ex("InputSrv", 1024, input_body, nullptr));
            vexa_thread_start(vexa_thread_alloc_ex("StatusLightsSrv", 1024, lights_body, nullptr));
            vexa_thread_start(vexa_thread_alloc_ex("Hook thread", 1024, hook_body, nullptr));
        });
        // 10 ms of simulated time lets the three threads start; with Start released the hook has
        // already returned by then.
        vexa_sim::run_for(10);
    }
};

TEST_F(StartupDfuHook, StartNotHeldDoesNothingVisible) {
    power_up(false);
    EXPECT_TRUE(hook_done);
    vexa_sim::run_for(4000);
    EXPECT_EQ(light(), kDark);
}

TEST_F(StartupDfuHook, StartHeldThroughBootBlinksOrangeThenRedUntilTheSyncThenOff) {
    power_up(true);
    EXPECT_EQ(light(), kOrange);
    vexa_sim::run_for(500);  // 510 ms: the off half of the blink
    EXPECT_EQ(light(), kDark);
    vexa_sim::run_for(1700);  // 2.21 s: still warning
    EXPECT_EQ(light(), kOrange);
    vexa_sim::run_for(800);  // 3.01 s: the update indication
    EXPECT_EQ(light(), kRed);
    vexa_sim::run_for(5000);
    EXPECT_EQ(light(), kRed);
    EXPECT_FALSE(hook_done);

    set_link(IntercomStatusErrorSync);  // not a sync
    vexa_sim::run_for(100);
    EXPECT_EQ(light(), kRed);
    set_link(IntercomStatusOk);
    vexa_sim::run_for(10);
    EXPECT_EQ(light(), kDark);
    EXPECT_TRUE(hook_done);
}

TEST_F(StartupDfuHook, ReleasingStartWithinTheWarningTurnsTheLightOff) {
    power_up(true);
    vexa_sim::run_for(990);
    release(gpio_sw_start_pause);
    vexa_sim::run_for(40);  // debounced release
    EXPECT_EQ(light(), kDark);
    EXPECT_TRUE(hook_done);
    vexa_sim::run_for(3000);
    EXPECT_EQ(light(), kDark);
}

TEST_F(StartupDfuHook, LinkAlreadyUpEndsTheWarningAtOnce) {
    power_up(false);
    set_link(IntercomStatusOk);
    // A second hook run with Start now held and the link Ok: orange for at most a frame, then off.
    press(gpio_sw_start_pause);
    // The 40 ms let the debounced press reach the input service before the second hook thread
    // starts.
    vexa_sim::run_for(40);
    // Cleared so the check below reflects only the second hook thread returning.
    hook_done = false;
    in_task([] { vexa_thread_start(vexa_thread_alloc_ex("Hook thread", 1024, hook_body, nullptr)); });
    vexa_sim::run_for(10);
    EXPECT_TRUE(hook_done);
    EXPECT_EQ(light(), kDark);
}

}  // namespace
