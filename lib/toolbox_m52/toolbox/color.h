#pragma once

// Colours of the status light.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A status-light colour, in this byte order (also on the StatusLights channel).
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
    uint8_t a;  // kept by the status lights; not read by the conversion
} ColorHsv;

// Red first, unlike Color.
typedef struct {
    uint8_t r;
    uint8_t g;
    uint8_t b;
} ColorRgb;

// Integer hue/saturation/value to red/green/blue; hue 0-255 covers the circle in six regions of 43.
ColorRgb color_hsv_to_rgb(ColorHsv hsv);

#ifdef __cplusplus
}
#endif
