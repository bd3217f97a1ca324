/* The board's side of the chip's pins: the board drives or releases a pad and reads what a pad
 * carries. A released pad takes the level of its pull (pull-up high, otherwise low). Edges reach the
 * GPIO blocks as on the chip: only through pads whose receiver is enabled. */
#ifndef VEXA_CHIP_PINS_H
#define VEXA_CHIP_PINS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The GPIO domains, numbered as the hardware layer numbers them. */
typedef uint8_t VexaChipGpioDomain;
enum {
    VexaChipGpioDomainHp = 0,   /* pins 0 to 75 */
    VexaChipGpioDomainUlp = 1,  /* pins 0 to 11 */
    VexaChipGpioDomainUulp = 2, /* pins 0 to 4 */
};

/* Drive a pad to a level, or stop driving it. Any thread. A pin that does not exist is a fatal error
 * of the caller. */
void vexa_chip_pin_drive(VexaChipGpioDomain domain, uint32_t pin, bool level);
void vexa_chip_pin_release(VexaChipGpioDomain domain, uint32_t pin);

/* A contact that bounces: the pad goes to `level` at once, then falls back and returns `bounces` times,
 * one change every interval_us on the simulated clock, and stays at `level`. Replaces a bounce still
 * running on the same pad. Any thread. */
void vexa_chip_pin_bounce(VexaChipGpioDomain domain, uint32_t pin, bool level, uint32_t bounces,
                          uint32_t interval_us);

/* The level the pad carries: the chip's output when it drives the pad, else the board's drive, else
 * the pull. */
bool vexa_chip_pin_level(VexaChipGpioDomain domain, uint32_t pin);

#ifdef __cplusplus
}
#endif

#endif
