/* The vendor's driver for the motor-control PWM block, over the chip's registers. Channels are 0 to 3;
 * a call for another channel does nothing and returns -1. */
#ifndef MCPWM_DRIVER_H
#define MCPWM_DRIVER_H

#include <stdint.h>

#include "vexa_chip_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct McpwmBlock McpwmBlock;
#define MCPWM ((McpwmBlock*)(uintptr_t)VEXA_CHIP_MCPWM_BASE)

/* Output polarity of the low and the high side: 1 is active high. */
int mcpwm_set_output_polarity(McpwmBlock* pwm, uint8_t polarity_low, uint8_t polarity_high);
/* Period in timer counts and the counter's start value. */
int mcpwm_set_time_period(McpwmBlock* pwm, uint8_t channel, uint16_t period, uint16_t initial_value);
/* Mode 0: complementary outputs; 1: independent. */
int mcpwm_set_output_mode(McpwmBlock* pwm, uint8_t mode, uint8_t channel);
/* Mode 0: free running. */
int mcpwm_set_base_timer_mode(McpwmBlock* pwm, uint8_t mode, uint8_t channel);
int mcpwm_period_control_config(McpwmBlock* pwm, uint8_t postscale, uint8_t prescale, uint8_t channel);
int mcpwm_start(McpwmBlock* pwm, uint8_t channel);
int mcpwm_stop(McpwmBlock* pwm, uint8_t channel);
int mcpwm_counter_reset(McpwmBlock* pwm, uint8_t channel);

#ifdef __cplusplus
}
#endif

#endif
