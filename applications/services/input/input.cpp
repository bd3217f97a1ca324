#include <string.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "core/record.h"
#include "input_i.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_qei.h"

static_assert(sizeof(InputCommonEvent) == 4, "the event is the 4-byte host frame");
static_assert(sizeof(InputAbsoluteState) == 2, "the absolute state is 2 bytes");

namespace {

constexpr const char* kTag = "InputSrv";

void queue_put_event(Input* instance, const InputCommonEvent& event) {
    if (vexa_message_queue_put(instance->input_queue, &event, 0) == VexaStatusOk) return;
    // Only the service thread makes button and switch events, so this count and its log stay there.
    if (instance->dropped_events++ == 0)
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Input queue full: dropping button and switch events");
}

void input_send(Input* instance, const InputKeyState& key, InputAction action) {
    const InputPin* pin = key.pin;
    InputCommonEvent event;
    memset(&event, 0, sizeof(event));
    event.device = pin->device;
    if (pin->device == InputDeviceButton) {
        event.button = pin->button;
        event.action = action;
        auto* state = static_cast<InputAbsoluteState*>(vexa_state_acquire(instance->absolute_state));
        const uint8_t bit = static_cast<uint8_t>(1u << pin->button);
        state->buttons = static_cast<InputButtonMask>(action == InputActionPress ? state->buttons | bit
                                                                                 : state->buttons & ~bit);
        vexa_state_release(instance->absolute_state);
    } else if (pin->device == InputDeviceSwitch) {
        // Only the position the switch moves to is reported.
        if (action != InputActionPress) return;
        event.switch_position = pin->pos;
        auto* state = static_cast<InputAbsoluteState*>(vexa_state_acquire(instance->absolute_state));
        state->switch_position = pin->pos;
        vexa_state_release(instance->absolute_state);
    } else {
        vexa_crash("Invalid InputDevice value");
    }
    queue_put_event(instance, event);
}

void input_pin_isr(void* context) {
    vexa_event_loop_set_custom_event(static_cast<Input*>(context)->event_loop, InputEventFlagActivity);
}

void input_custom_event(uint32_t events, void* context) {
    Input* instance = static_cast<Input*>(context);
    if ((events & InputEventFlagActivity) && !vexa_event_loop_timer_is_running(instance->debounce_timer))
        vexa_event_loop_timer_start(instance->debounce_timer, INPUT_DEBOUNCE_PERIOD_MS);
    if ((events & InputEventFlagLinkOk) && instance->link_ok != nullptr) instance->link_ok(instance);
}

// A change is reported once the pin has held its new level for ten passes, one pin change per pass
// and in table order.
void input_debounce(void* context) {
    Input* instance = static_cast<Input*>(context);
    bool changing = false;
    for (size_t row = 0; row < input_pins_count; ++row) {
        InputKeyState& key = instance->key_states[row];
        const bool active = !vexa_hal_gpio_read(key.pin->gpio);
        if (active && key.debounce_count < INPUT_DEBOUNCE_COUNT) {
            key.debounce_count++;
            changing = true;
            continue;
        }
        if (!active && key.debounce_count > 0) {
            key.debounce_count--;
            changing = true;
            continue;
        }
        if (changing) continue;
        if (active != key.level) {
            key.level = active;
            input_send(instance, key, active ? InputActionPress : InputActionRelease);
        }
    }
    if (!changing) vexa_event_loop_timer_stop(instance->debounce_timer);
}

InputCommonEvent encoder_event(int16_t delta) {
    InputCommonEvent event;
    memset(&event, 0, sizeof(event));
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta;
    return event;
}

int16_t clamp16(int32_t value) {
    return static_cast<int16_t>(value > INT16_MAX ? INT16_MAX : value < INT16_MIN ? INT16_MIN : value);
}

// Movement that does not fit in the queue is kept as one total and sent once there is room, so none
// is lost. Called with the critical section held.
void put_encoder_locked(Input* instance, int32_t delta) {
    int32_t total = instance->pending_encoder_delta + delta;
    while (total != 0) {
        const int16_t part = clamp16(total);
        const InputCommonEvent event = encoder_event(part);
        if (vexa_message_queue_put(instance->input_queue, &event, 0) != VexaStatusOk) break;
        total -= part;
    }
    instance->pending_encoder_delta = total;
}

void input_encoder_callback(int16_t delta, void* context) {
    Input* instance = static_cast<Input*>(context);
    const __VexaCriticalInfo info = __vexa_critical_enter();
    put_encoder_locked(instance, delta);
    __vexa_critical_exit(info);
}

void flush_pending_encoder(Input* instance) {
    const __VexaCriticalInfo info = __vexa_critical_enter();
    if (instance->pending_encoder_delta != 0) put_encoder_locked(instance, 0);
    __vexa_critical_exit(info);
}

// Takes one event, publishes it and hands it on; false when the queue was empty.
bool input_serve_one(Input* instance) {
    InputCommonEvent event;
    if (vexa_message_queue_get(instance->input_queue, &event, 0) != VexaStatusOk) return false;
    flush_pending_encoder(instance);
    vexa_pubsub_publish(instance->event_pubsub, &event);
    if (instance->forward != nullptr) instance->forward(instance, &event);
    return true;
}

void input_queue_callback(VexaEventLoopObject, void* context) {
    input_serve_one(static_cast<Input*>(context));
}

}  // namespace

extern "C" Input* input_alloc(void) {
    vexa_check(input_pins_count <= INPUT_PINS_MAX);
    Input* instance = new Input{};
    vexa_check(instance != nullptr);
    instance->event_pubsub = vexa_pubsub_alloc();
    instance->input_queue = vexa_message_queue_alloc(INPUT_QUEUE_DEPTH, sizeof(InputCommonEvent));
    instance->event_loop = vexa_event_loop_alloc();
    instance->debounce_timer = vexa_event_loop_timer_alloc(instance->event_loop, input_debounce,
                                                           VexaEventLoopTimerTypePeriodic, instance);
    instance->absolute_state = vexa_state_alloc(sizeof(InputAbsoluteState));

    for (size_t row = 0; row < input_pins_count; ++row) {
        InputKeyState& key = instance->key_states[row];
        key.pin = &input_pins[row];
        key.level = !vexa_hal_gpio_read(key.pin->gpio);
        vexa_hal_gpio_add_int_callback(key.pin->gpio, key.pin->cond, input_pin_isr, instance);
    }
    input_send_held_keys(instance);
    // Only now, so that whoever opens the records sees the keys held at power-up.
    vexa_record_create("input", instance);
    vexa_record_create("input_events", instance->event_pubsub);
    return instance;
}

extern "C" void input_send_held_keys(Input* instance) {
    for (size_t row = 0; row < input_pins_count; ++row) {
        const InputKeyState& key = instance->key_states[row];
        if (key.level) input_send(instance, key, InputActionPress);
    }
}

extern "C" void input_serve_queued(Input* instance) {
    while (input_serve_one(instance)) {
    }
}

extern "C" void input_run(Input* instance) {
    vexa_event_loop_set_custom_event_callback(instance->event_loop, input_custom_event, instance);
    vexa_event_loop_subscribe_message_queue(instance->event_loop, instance->input_queue, VexaEventLoopEventIn,
                                            input_queue_callback, instance);
    vexa_hal_qei_init();
    vexa_hal_qei_set_delta_pos_callback(input_encoder_callback, instance);
    vexa_event_loop_run(instance->event_loop);
}

extern "C" InputAbsoluteState input_get_absolute_state(Input* instance) {
    vexa_check(instance != nullptr);
    InputAbsoluteState state;
    vexa_state_get(instance->absolute_state, &state);
    return state;
}
