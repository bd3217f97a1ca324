/* The vendor's clock drivers: the core clock value, the application core's clock source and the two
 * PLLs the board programs. All results are vendor error codes: 0 on success. */
#ifndef VEXA_SDK_CLOCK_H
#define VEXA_SDK_CLOCK_H

#include <stdint.h>

#include "vexa_chip_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The M4 clock block; its registers are reached through its address only. */
typedef struct M4CLK_Type M4CLK_Type;
#define M4CLK ((M4CLK_Type*)VEXA_CHIP_M4CLK_BASE)

/* Sources of the application core's clock. */
typedef enum {
    M4_ULPREFCLK = 0,
    M4_SOCPLLCLK = 1,
    M4_INTFPLLCLK = 2,
} M4_SOC_CLK_SRC_SEL_T;

#define RSI_OK 0u
#define ERROR_CLOCK_NOT_ENABLED 0x1701u
#define ERROR_INVALID_PARAM 0x1702u
#define ERROR_PLL_NOT_LOCKED 0x1703u
#define ERROR_CLOCK_SWITCH_TIMEOUT 0x1704u

/* The application core's clock in Hz; follows the hardware after SystemCoreClockUpdate and after
 * every clk_m4_soc_clk_config. */
extern uint32_t SystemCoreClock;

/* Reads the core's clock source, divider and PLL settings back from the clock block. */
void SystemCoreClockUpdate(void);

/* Switches the application core to a source, divided by div_factor (0: undivided). A PLL source must
 * be running (ERROR_CLOCK_NOT_ENABLED otherwise). Waits for the switch and updates SystemCoreClock. */
uint32_t clk_m4_soc_clk_config(M4CLK_Type* clock_block, M4_SOC_CLK_SRC_SEL_T source, uint32_t div_factor);

/* Program a PLL to pll_freq Hz from a reference of pll_ref_clk Hz and wait for it to lock. Both must be
 * whole MHz, the reference 1 to 63 MHz and the output 1 to 180 MHz. */
uint32_t RSI_CLK_SetSocPllFreq(const M4CLK_Type* clock_block, uint32_t pll_freq, uint32_t pll_ref_clk);
uint32_t RSI_CLK_SetIntfPllFreq(const M4CLK_Type* clock_block, uint32_t pll_freq, uint32_t pll_ref_clk);

#ifdef __cplusplus
}
#endif

#endif
