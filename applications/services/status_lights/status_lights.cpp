#include <math.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "intercom.h"
#include "status_lights_i.h"
#include "vexa_hal_pwm.h"

static_assert(sizeof(StatusLightsCommand) == 12, "the command is the 12-byte host frame");

namespace {

constexpr const char* kTag = "StatusLights";

void set_pwm(StatusLights* instance, Color color) {
    vexa_hal_pwm_set_rgb(status_lights_scale_component(color.r, instance->brightness),
                         status_lights_scale_component(color.g, instance->brightness),
                         status_lights_scale_component(color.b, instance->brightness));
}

void status_lights_run_pattern(void* context) {
    StatusLights* instance = static_cast<StatusLights*>(context);
    Color color{};
    instance->preset_api->run(instance->preset_instance, &color);
    instance->active_color = color;
    set_pwm(instance, color);
}

void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand& command) {
    const StatusLightsPreset preset = command.as_run_preset.preset;
    vexa_check(preset < StatusLightsPresetsCount);
    if (instance->preset_api != nullptr) {
        instance->preset_api->free(instance->preset_instance);
        instance->preset_instance = nullptr;
        vexa_event_loop_timer_stop(instance->timer);
    }
    instance->preset_api = status_lights_preset_list[preset];
    if (instance->preset_api == nullptr) {
        vexa_hal_pwm_stop();
        return;
    }
    vexa_hal_pwm_start();
    instance->preset_instance = instance->preset_api->alloc(command.as_run_preset.color);
    vexa_event_loop_timer_start(instance->timer, static_cast<uint32_t>(instance->preset_api->period_ms));
    status_lights_run_pattern(instance);
}

void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand& command) {
    const float brightness = command.as_set_brightness.brightness;
    vexa_check(brightness >= 0.0f && brightness <= 1.0f);
    instance->brightness = brightness;
    if (instance->preset_api != nullptr) set_pwm(instance, instance->active_color);
}

void status_lights_queue_callback(VexaEventLoopObject, void* context) {
    StatusLights* instance = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    if (vexa_message_queue_get(instance->command_queue, &command, 0) != VexaStatusOk) return;
    switch (command.id) {
        case StatusLightsCommandIdRunPreset:
            status_lights_do_run_preset(instance, command);
            break;
        case StatusLightsCommandIdSetBrightness:
            status_lights_do_set_brightness(instance, command);
            break;
        default:
            vexa_crash("Invalid StatusLightsCommandId");
    }
}

// The host's limits: checked before a frame reaches the queue, so a bad frame changes nothing.
bool command_is_valid(const StatusLightsCommand& command) {
    switch (command.id) {
        case StatusLightsCommandIdRunPreset:
            if (command.as_run_preset.preset >= StatusLightsPresetsCount) {
                vexa_log_print_format(VexaLogLevelWarn, kTag, "Dropped RunPreset with preset %u",
                                      unsigned{command.as_run_preset.preset});
                return false;
            }
            return true;
        case StatusLightsCommandIdSetBrightness: {
            const float brightness = command.as_set_brightness.brightness;
            if (isnan(brightness) || brightness < 0.0f || brightness > 1.0f) {
                vexa_log_print_format(VexaLogLevelWarn, kTag, "Dropped SetBrightness outside 0.0 to 1.0");
                return false;
            }
            return true;
        }
        default:
            vexa_log_print_format(VexaLogLevelWarn, kTag, "Dropped command with id %u", unsigned{command.id});
            return false;
    }
}

}  // namespace

extern "C" StatusLights* status_lights_alloc(void) {
    StatusLights* instance = new StatusLights{};
    vexa_check(instance != nullptr);
    instance->brightness = 1.0f;
    instance->event_loop = vexa_event_loop_alloc();
    instance->command_queue =
        vexa_message_queue_alloc(STATUS_LIGHTS_QUEUE_DEPTH, sizeof(StatusLightsCommand));
    vexa_event_loop_subscribe_message_queue(instance->event_loop, instance->command_queue,
                                            VexaEventLoopEventIn, status_lights_queue_callback, instance);
    instance->timer = vexa_event_loop_timer_alloc(instance->event_loop, status_lights_run_pattern,
                                                  VexaEventLoopTimerTypePeriodic, instance);
    vexa_record_create("status_lights", instance);
    return instance;
}

extern "C" void status_lights_run(StatusLights* instance) {
    vexa_event_loop_run(instance->event_loop);
}

extern "C" StatusLightsReceive status_lights_receive(StatusLights* instance, const void* data, size_t size) {
    if (size != sizeof(StatusLightsCommand)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Dropped frame of %u bytes",
                              static_cast<unsigned>(size));
        return StatusLightsReceiveDropped;
    }
    StatusLightsCommand command;
    memcpy(&command, data, sizeof(command));
    if (!command_is_valid(command)) return StatusLightsReceiveDropped;
    if (vexa_message_queue_put(instance->command_queue, &command, INTERCOM_RX_WAIT_MS) != VexaStatusOk)
        return StatusLightsReceiveBusy;
    return StatusLightsReceiveQueued;
}

extern "C" void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    vexa_check(instance != nullptr);
    vexa_check(preset < StatusLightsPresetsCount);
    StatusLightsCommand command;
    memset(&command, 0, sizeof(command));
    command.id = StatusLightsCommandIdRunPreset;
    command.as_run_preset.preset = preset;
    command.as_run_preset.color = color;
    vexa_check(vexa_message_queue_put(instance->command_queue, &command, VexaWaitForever) == VexaStatusOk);
}
