/* The status light service: one animated preset at a time on the RGB status light, at a global
 * brightness, commanded by the host and by other services. */
#ifndef STATUS_LIGHTS_H
#define STATUS_LIGHTS_H

#include <stdint.h>

#include "toolbox/color.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t StatusLightsPreset;
enum {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
};

typedef uint8_t StatusLightsCommandId;
enum {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdsCount = 2,
};

/* One command, as the host sends it on the StatusLights channel (12 bytes, little-endian). */
typedef struct __attribute__((packed)) {
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            StatusLightsPreset preset;
            Color color;
            uint8_t reserved[3];
        } as_run_preset;
        struct __attribute__((packed)) {
            float brightness;
            uint8_t reserved[4];
        } as_set_brightness;
    };
    StatusLightsCommandId id;
    uint8_t padding[3];
} StatusLightsCommand;

typedef struct StatusLights StatusLights;

/* The service entry ("StatusLightsSrv"). */
int32_t status_lights_srv(void* p);

/* Queues a RunPreset command, waiting for room without limit. A NULL instance or a preset above 4
 * crashes. Any thread. */
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);

#ifdef __cplusplus
}
#endif

#endif
