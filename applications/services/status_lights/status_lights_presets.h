/* The status light's presets and the brightness curve; no state of the service. */
#ifndef STATUS_LIGHTS_PRESETS_H
#define STATUS_LIGHTS_PRESETS_H

#include <stdint.h>

#include "status_lights.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void StatusLightsGenericPreset;

typedef struct {
    int period_ms;
    StatusLightsGenericPreset* (*alloc)(Color color);
    void (*free)(StatusLightsGenericPreset* instance);
    void (*run)(StatusLightsGenericPreset* instance, Color* out);
} StatusLightsPresetBase;

extern const StatusLightsPresetBase status_lights_preset_static_color;
extern const StatusLightsPresetBase status_lights_preset_fade;
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;
extern const StatusLightsPresetBase status_lights_preset_blink;

/* By preset; Off has no definition (NULL). */
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount];

/* One colour component at a brightness, on the LEDs' perceived-brightness curve. */
uint8_t status_lights_scale_component(uint8_t component, float brightness);

#ifdef __cplusplus
}
#endif

#endif
