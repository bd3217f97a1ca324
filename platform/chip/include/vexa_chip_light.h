/* The board's status light as the PWM outputs drive it: a red, a green and a blue LED on the pins of
 * PWM channels 0, 2 and 3 (HP 7, 11 and 15). */
#ifndef VEXA_CHIP_LIGHT_H
#define VEXA_CHIP_LIGHT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /* Share of the period each LED is lit, 0.0 to 1.0. */
    float red;
    float green;
    float blue;
    /* The same as the 8-bit level it was set from (duty x 256 / period, rounded). */
    uint8_t red_level;
    uint8_t green_level;
    uint8_t blue_level;
} VexaChipLightColor;

/* The colour the light shows now. An LED is dark unless its channel runs with a period and its pin
 * carries the PWM function as an output. Any thread. */
VexaChipLightColor vexa_chip_light_color(void);

/* True when no LED is lit. */
bool vexa_chip_light_is_dark(void);

#ifdef __cplusplus
}
#endif

#endif
