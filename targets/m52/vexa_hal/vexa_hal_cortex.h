/* The processor's cycle counter: microsecond delays and timeouts, and the debug hook of the crash
 * report (those two declared in core/board_hooks.h; the debug hook does nothing on this board). A
 * microsecond count must be below 0xFFFFFFFF / (SystemCoreClock / 1000000) (23,860,929 at 180 MHz); a
 * larger one crashes. */
#ifndef VEXA_HAL_CORTEX_H
#define VEXA_HAL_CORTEX_H

#include <stdbool.h>
#include <stdint.h>

#include "core/board_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start; /* the cycle counter when the timer was taken */
    uint32_t value; /* the timeout in cycles */
} VexaHalCortexTimer;

/* Enables trace and the debug monitor, starts the cycle counter at 0. Before the scheduler. */
void vexa_hal_cortex_init_early(void);

/* A timeout on the free-running cycle counter; expiry is correct across the counter's wrap as long
 * as it is tested within one wrap (about 23.9 s at 180 MHz). Any context. */
VexaHalCortexTimer vexa_hal_cortex_timer_get(uint32_t timeout_us);
bool vexa_hal_cortex_timer_is_expired(VexaHalCortexTimer timer);

#ifdef __cplusplus
}
#endif

#endif
