/* Pins of the chip's three GPIO domains: configuration (mode, pull, speed, function), input level and
 * edge-interrupt callbacks. */
#ifndef VEXA_HAL_GPIO_H
#define VEXA_HAL_GPIO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t GpioType;
enum {
    GpioTypeHp = 0,   /* high-power GPIO of the SoC */
    GpioTypeUlp = 1,  /* ultra-low-power GPIO, pins 0 to 11 */
    GpioTypeUulp = 2, /* the always-on domain; pins 0 to 3 take interrupts */
};

typedef struct {
    GpioType type;
    uint8_t pin;
} GpioPin;

typedef uint8_t GpioMode;
enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
};

typedef uint8_t GpioPull;
enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
};

typedef uint8_t GpioSpeed;
enum {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
};

/* The pin's function number, 0 to 15, with the board's names for the functions it uses. */
typedef uint8_t GpioAltFn;
enum {
    GpioAltFnUnused = 0,
    GpioAltFn1 = 1,
    GpioAltFn2USART0_CLK = 2,
    GpioAltFn2USART0_RTS = 2,
    GpioAltFn2USART0_TX = 2,
    GpioAltFn2USART0_RX = 2,
    GpioAltFn2USART0_CTS = 2,
    GpioAltFn3ULP_UART_RX = 3,
    GpioAltFn3ULP_UART_TX = 3,
    GpioAltFn3QEI_PHA = 3,
    GpioAltFn3QEI_PHB = 3,
    GpioAltFn4 = 4,
    GpioAltFn5 = 5,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_8 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_9 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_10 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_11 = 6,
    GpioAltFn6UART1_RX = 6,
    GpioAltFn7 = 7,
    GpioAltFn8 = 8,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_2 = 9,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_3 = 9,
    GpioAltFn9UART1_TX = 9,
    GpioAltFn10 = 10,
    GpioAltFn10PWM_0H = 10,
    GpioAltFn10PWM_2H = 10,
    GpioAltFn10PWM_3H = 10,
    GpioAltFn11 = 11,
    GpioAltFn12 = 12,
    GpioAltFn13 = 13,
    GpioAltFn14 = 14,
    GpioAltFn15 = 15,
};

typedef uint8_t GpioCondition;
enum {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
};

/* Called in the pin interrupt (preemption priority 5): short, interrupt-safe calls only. */
typedef void (*GpioExtiCallback)(void* context);

/* Configures a pin completely, inside a critical section. Crashes for a pull on a UULP pin and for an
 * unknown domain or mode. */
void vexa_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);
/* The same as a plain GPIO. */
void vexa_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
/* The same without pull, at low speed. */
void vexa_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

/* Selects the function of a ULP pin in its SoC-GPIO mode register, so that a ULP peripheral reaches the
 * matching SoC pad. Crashes for a NULL or non-ULP pin. */
void vexa_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn);

/* The pin's input level. */
bool vexa_hal_gpio_read(const GpioPin* gpio);

/* Attaches an edge interrupt to a pin. HP and ULP pins take the first free of their domain's eight
 * slots (a ninth crashes with "Maximum HP/ULP interrupt count exceeded"; HP pins of 64 and above cannot
 * be routed to a slot and crash); UULP pins 0 to 3 have one slot each, and a second callback replaces
 * the first. Crashes for a NULL pin or callback. Threads, inside a critical section. */
void vexa_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback callback,
                                    void* context);

#ifdef __cplusplus
}
#endif

#endif
