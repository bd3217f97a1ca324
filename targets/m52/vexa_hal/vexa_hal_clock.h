/* The chip's clocks: the core at 180 MHz from the SoC PLL, the interface PLL at 160 MHz feeding the
 * QSPI flash clock, and the 1 kHz system tick. */
#ifndef VEXA_HAL_CLOCK_H
#define VEXA_HAL_CLOCK_H

#include <stdint.h>

#include "vexa_sdk_clock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Refreshes SystemCoreClock from the clock the chip runs on after reset. Before the scheduler. */
void vexa_hal_clock_init_early(void);

/* The full clock set-up; any failing step crashes. Once, in the "Init" thread, before the drivers that
 * depend on the final clocks. */
void vexa_hal_clock_init(void);

/* Switches the QSPI flash controller's clock to a source (0 ULP reference, 1 modem PLL clock 2,
 * 2 interface PLL, 3 SoC PLL, 4 the core's clock without synchroniser) with a divider of at most 63.
 * Returns 0 when done, 1 for a NULL block, a divider above 63 or an unknown source, and
 * ERROR_CLOCK_NOT_ENABLED when the chosen PLL is not running. */
uint32_t vexa_hal_qspi_flash_clk_config(M4CLK_Type* clock_block, uint32_t source, uint32_t swallow_enable,
                                        uint32_t odd_divide_enable, uint32_t divider);

#ifdef __cplusplus
}
#endif

#endif
