/* The board's rotary encoder: two phases on ULP 9 (A) and ULP 10 (B), pulled up, carried to the
 * quadrature encoder interface through the internal pads HP 73 and HP 74. */
#ifndef VEXA_CHIP_ENCODER_H
#define VEXA_CHIP_ENCODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Turns the knob by `counts` quadrature edges (positive forward), one edge every interval_us on the
 * simulated clock, or all at once when interval_us is 0. Replaces a turn still running. Any thread. */
void vexa_chip_encoder_turn(int32_t counts, uint32_t interval_us);

#ifdef __cplusplus
}
#endif

#endif
