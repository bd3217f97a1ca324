/* The rotary encoder through the quadrature encoder interface: signed position deltas, reported from
 * the QEI interrupt while the knob turns. */
#ifndef VEXA_HAL_QEI_H
#define VEXA_HAL_QEI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called in the QEI interrupt (preemption priority 10): short, interrupt-safe calls only. */
typedef void (*VexaHalQeiDeltaPosCallback)(int16_t delta, void* context);

typedef uint8_t VexaHalQeiState;
enum {
    HalQeiStateIDLE = 0,     /* at rest, waiting for the first count */
    HalQeiStateStart = 1,    /* the first count came; velocity measurement started */
    HalQeiStateRotation = 2, /* turning: one report per measurement period */
    HalQeiStateStop = 3,     /* not entered */
};

/* Sets up the pins and the QEI and installs its interrupt. */
void vexa_hal_qei_init(void);

/* Sets the delta callback; crashes with "VexaHalQei callback pointer NULL" for a NULL callback. */
void vexa_hal_qei_set_delta_pos_callback(VexaHalQeiDeltaPosCallback callback, void* context);

/* The driver's state, for diagnostics. */
VexaHalQeiState vexa_hal_qei_get_state(void);

#ifdef __cplusplus
}
#endif

#endif
