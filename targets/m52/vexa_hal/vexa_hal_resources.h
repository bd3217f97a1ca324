/* The board's pin assignments, the table of the eight front-panel input pins, and the set-up of the
 * pads and pin interrupts. */
#ifndef VEXA_HAL_RESOURCES_H
#define VEXA_HAL_RESOURCES_H

#include <stddef.h>

#include "input_types.h"
#include "vexa_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const GpioPin gpio_sw_off;         /* UULP 0: mode switch position Off */
extern const GpioPin gpio_sw_ok;          /* UULP 1: Ok button */
extern const GpioPin gpio_sw_start_pause; /* UULP 2: Start/Pause button */
extern const GpioPin gpio_sw_back;        /* UULP 3: Back button */
extern const GpioPin gpio_ulp_2;          /* ULP 2: ULP UART receive, ULP side */
extern const GpioPin gpio_ulp_i_3;        /* ULP 3: ULP UART transmit, ULP side */
extern const GpioPin gpio_sw_apps;        /* ULP 6: mode switch position Apps */
extern const GpioPin gpio_sw_status;      /* ULP 7: mode switch position Status */
extern const GpioPin gpio_uart1_rx;       /* ULP 8 */
extern const GpioPin gpio_encoder_a;      /* ULP 9: rotary encoder phase A */
extern const GpioPin gpio_encoder_b;      /* ULP 10: rotary encoder phase B */
extern const GpioPin gpio_uart1_tx;       /* ULP 11 */
extern const GpioPin gpio_pwm_red;        /* HP 7: PWM channel 0 */
extern const GpioPin gpio_ulp_uart_rx;    /* HP 8: log port receive */
extern const GpioPin gpio_ulp_uart_tx;    /* HP 9: log port transmit */
extern const GpioPin gpio_pwm_green;      /* HP 11: PWM channel 2 */
extern const GpioPin gpio_pwm_blue;       /* HP 15: PWM channel 3 */
extern const GpioPin gpio_sw_vaxo;        /* HP 50: mode switch position Vaxo */
extern const GpioPin gpio_sw_settings;    /* HP 51: mode switch position Settings */
extern const GpioPin gpio_usart0_rts;     /* HP 53: host link RTS */
extern const GpioPin gpio_usart0_tx;      /* HP 54: host link transmit */
extern const GpioPin gpio_usart0_rx;      /* HP 55: host link receive */
extern const GpioPin gpio_usart0_cts;     /* HP 56: host link CTS */
extern const GpioPin gpio_i_uart1_rx;     /* HP 72: internal pad carrying UART1 receive to ULP 8 */
extern const GpioPin gpio_i_encoder_a;    /* HP 73: internal pad carrying encoder phase A from ULP 9 */
extern const GpioPin gpio_i_encoder_b;    /* HP 74: internal pad carrying encoder phase B from ULP 10 */
extern const GpioPin gpio_i_uart1_tx;     /* HP 75: internal pad carrying UART1 transmit to ULP 11 */

/* A row of the input pin table. All input pins are active low. */
typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond;
    InputDevice device;
    union {
        InputButton button;      /* device Button */
        InputSwitchPosition pos; /* device Switch */
    };
} InputPin;

extern const InputPin input_pins[];
extern const size_t input_pins_count;

/* Pin clocks, pad ownership and the input pins as inputs. Before the scheduler. */
void vexa_hal_resources_init_early(void);

/* Enables the pin interrupts at preemption priority 5. In the "Init" thread. */
void vexa_hal_resources_init(void);

#ifdef __cplusplus
}
#endif

#endif
