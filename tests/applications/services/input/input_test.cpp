// The input service on the board: pins that bounce, the mode switch and the encoder, as events on
// "input_events" and as the absolute state.
#include "input.h"

#include <gtest/gtest.h>

#include <vector>

#include "../../../targets/m52/vexa_hal/hal_test_support.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/thread.h"
#include "death_test.h"
#include "input_i.h"
#include "panel_pins_test_support.h"
#include "vexa_chip_encoder.h"
#include "vexa_chip_pins.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"

using namespace hal_test;

namespace {

constexpr uint32_t kGo = 1;       // lets the service thread run its loop
constexpr uint32_t kRelease = 2;  // lets a held subscriber return

// Published events, recorded in the service thread without allocating.
InputCommonEvent seen[512];
size_t seen_count;
bool hold_first_event;
bool slow_subscriber;  // every event takes the service 1 ms

void on_event(const void* message, void*) {
    if (seen_count < 512) seen[seen_count++] = *static_cast<const InputCommonEvent*>(message);
    if (hold_first_event && seen_count == 1)
        vexa_thread_flags_wait(kRelease, VexaFlagWaitAny, VexaWaitForever);
    if (slow_subscriber) vexa_delay_ms(1);
}

// Counts the log lines that report a full queue.
size_t full_queue_warnings;
void count_full_queue_warnings(const uint8_t* data, size_t size, void*) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find("Input queue full") != std::string::npos) full_queue_warnings++;
}

int32_t service_body(void*) {
    Input* instance = input_alloc();
    vexa_thread_flags_wait(kGo, VexaFlagWaitAny, VexaWaitForever);
    input_run(instance);
    return 0;
}

std::string describe(const InputCommonEvent& e) {
    static const char* const actions[] = {"Press", "Release"};
    switch (e.device) {
        case InputDeviceButton:
            return "Button " + std::to_string(e.button) + " " + actions[e.action & 1];
        case InputDeviceSwitch:
            return "Switch " + std::to_string(e.switch_position);
        case InputDeviceEncoder:
            return "Encoder " + std::to_string(e.encoder_delta);
        default:
            return "?";
    }
}

std::vector<std::string> events() {
    std::vector<std::string> out;
    for (size_t i = 0; i < seen_count; ++i) out.push_back(describe(seen[i]));
    return out;
}

class InputService : public ::testing::Test {
protected:
    Input* instance = nullptr;
    VexaThread* service = nullptr;
    InputAbsoluteState at_start{};

    // Board state before power-up: the buttons' and switch's lines idle high.
    virtual void board() {}

    void SetUp() override {
        release_all_inputs();
        board();
        boot([] { vexa_hal_resources_init_early(); });
        in_task([this] {
            vexa_hal_interrupt_init();
            vexa_hal_resources_init();
            service = vexa_thread_alloc_ex("InputSrv", 1024, service_body, nullptr);
            vexa_thread_start(service);
            instance = static_cast<Input*>(vexa_record_open("input"));
            at_start = input_get_absolute_state(instance);
            auto* pubsub = static_cast<VexaPubSub*>(vexa_record_open("input_events"));
            vexa_pubsub_subscribe(pubsub, on_event, nullptr);
            vexa_thread_flags_set(vexa_thread_get_id(service), kGo);
        });
        vexa_sim::run_for(5);
    }

    InputAbsoluteState state() {
        InputAbsoluteState out{};
        in_task([&] { out = input_get_absolute_state(instance); });
        return out;
    }
};

TEST_F(InputService, BouncingOkPressGivesOnePressAndOneRelease) {
    // 10 ms of bounce, then pressed: reported about 20 ms after it settles.
    vexa_chip_pin_bounce(gpio_sw_ok.type, gpio_sw_ok.pin, false, 5, 1000);
    vexa_sim::run_for(10 + 18);
    EXPECT_TRUE(events().empty());
    vexa_sim::run_for(6);
    EXPECT_EQ(events(), std::vector<std::string>{"Button 0 Press"});
    EXPECT_EQ(state().buttons, InputButtonMaskOk);

    vexa_chip_pin_bounce(gpio_sw_ok.type, gpio_sw_ok.pin, true, 3, 700);
    vexa_sim::run_for(100);
    EXPECT_EQ(events(), (std::vector<std::string>{"Button 0 Press", "Button 0 Release"}));
    EXPECT_EQ(state().buttons, 0);
}

TEST_F(InputService, ButtonsPressedTogetherComeInTableOrder) {
    press(gpio_sw_start_pause);
    press(gpio_sw_back);
    press(gpio_sw_ok);
    vexa_sim::run_for(60);
    EXPECT_EQ(events(), (std::vector<std::string>{"Button 0 Press", "Button 1 Press", "Button 2 Press"}));
    EXPECT_EQ(state().buttons, InputButtonMaskOk | InputButtonMaskBack | InputButtonMaskStart);
}

TEST_F(InputService, EncoderTurnIsOneEventAtOnce) {
    vexa_chip_encoder_turn(3, 0);
    vexa_sim::run_for(1);
    EXPECT_EQ(events(), std::vector<std::string>{"Encoder 3"});
    vexa_sim::run_for(50);
    vexa_chip_encoder_turn(-2, 0);
    vexa_sim::run_for(1);
    EXPECT_EQ(events(), (std::vector<std::string>{"Encoder 3", "Encoder -2"}));
}

TEST_F(InputService, EncoderMovementIsNotLostWhileTheQueueIsFull) {
    hold_first_event = true;
    // 40 separate flicks while the service is held in its first event: more than the queue holds.
    for (int i = 0; i < 40; ++i) {
        vexa_chip_encoder_turn(1, 0);
        vexa_sim::run_for(40);
    }
    in_task([this] { vexa_thread_flags_set(vexa_thread_get_id(service), kRelease); });
    vexa_sim::run_for(10);
    int total = 0;
    for (size_t i = 0; i < seen_count; ++i) {
        ASSERT_EQ(seen[i].device, InputDeviceEncoder);
        total += seen[i].encoder_delta;
    }
    EXPECT_EQ(total, 40);
    EXPECT_LE(seen_count, 34u);
}

TEST_F(InputService, ButtonEventsThatFindTheQueueFullAreCountedAndLoggedOnce) {
    // A busier sender refills the queue the moment a slot frees while the service takes 1 ms per event,
    // so the events the debounce passes make in the meantime find no room.
    in_task([] { vexa_log_add_handler(VexaLogHandler{count_full_queue_warnings, nullptr}); });
    slow_subscriber = true;
    bool filled = false;
    vexa_sim::spawn(
        "filler",
        [this, &filled] {
            InputCommonEvent filler;
            memset(&filler, 0, sizeof(filler));
            filler.device = InputDeviceEncoder;
            for (int i = 0; i < 300; ++i)
                vexa_message_queue_put(instance->input_queue, &filler, VexaWaitForever);
            filled = true;
        },
        VexaThreadPriorityHigh);
    vexa_sim::run_for(5);
    press(gpio_sw_ok);
    vexa_sim::run_for(60);
    release(gpio_sw_ok);
    vexa_sim::run_for(60);
    press(gpio_sw_back);
    vexa_sim::run_for(60);
    ASSERT_TRUE(vexa_sim::run_until([&] { return filled; }, 1000));
    vexa_sim::run_for(100);

    EXPECT_EQ(instance->dropped_events, 3u);
    EXPECT_EQ(full_queue_warnings, 1u);
    // The state still follows the buttons.
    EXPECT_EQ(state().buttons, InputButtonMaskBack);
    // Once there is room again, events flow.
    release(gpio_sw_back);
    vexa_sim::run_for(60);
    EXPECT_EQ(events().back(), "Button 1 Release");
}

class InputServiceSwitchAtStatus : public InputService {
    void board() override { press(gpio_sw_status); }
};

TEST_F(InputServiceSwitchAtStatus, SwitchMovesGiveOneEventForTheNewPositionOnly) {
    EXPECT_EQ(at_start.switch_position, InputSwitchPositionStatus);
    EXPECT_EQ(events(), std::vector<std::string>{"Switch 1"});
    release(gpio_sw_status);
    vexa_sim::run_for(1);
    press(gpio_sw_apps);
    vexa_sim::run_for(60);
    EXPECT_EQ(events(), (std::vector<std::string>{"Switch 1", "Switch 3"}));
    EXPECT_EQ(state().switch_position, InputSwitchPositionApps);
    release(gpio_sw_apps);
    press(gpio_sw_settings);
    vexa_sim::run_for(60);
    EXPECT_EQ(events(), (std::vector<std::string>{"Switch 1", "Switch 3", "Switch 4"}));
}

class InputServiceStartHeld : public InputService {
    void board() override { press(gpio_sw_start_pause); }
};

TEST_F(InputServiceStartHeld, HeldButtonIsKnownBeforeTheRecordsExistAndReleasesNormally) {
    EXPECT_EQ(at_start.buttons, InputButtonMaskStart);
    EXPECT_EQ(events(), std::vector<std::string>{"Button 2 Press"});
    release(gpio_sw_start_pause);
    vexa_sim::run_for(60);
    EXPECT_EQ(events(), (std::vector<std::string>{"Button 2 Press", "Button 2 Release"}));
    EXPECT_EQ(state().buttons, 0);
}

TEST(InputContract, NullInstanceCrashes) {
    boot();
    EXPECT_EXIT(in_task([] { input_get_absolute_state(nullptr); }), vexa_test::halted(), "vexa_check failed");
}

}  // namespace
