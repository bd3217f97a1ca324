/* The status light's PWM: channels 0 (red), 2 (green) and 3 (blue) of the motor-control PWM block at
 * 3 kHz, with 8-bit levels. */
#ifndef VEXA_HAL_PWM_H
#define VEXA_HAL_PWM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares the three channels with the outputs off. Once, at board start. */
void vexa_hal_pwm_init(void);
/* Starts the channels and connects the pins. */
void vexa_hal_pwm_start(void);
/* Disconnects the pins (plain inputs), then stops the channels and resets their counters. */
void vexa_hal_pwm_stop(void);
/* Sets the three duty cycles: 0 is off, 255 is 255/256 of the period. */
void vexa_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue);

#ifdef __cplusplus
}
#endif

#endif
