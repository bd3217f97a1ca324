#include "vexa_hal_pwm.h"

#include "core/check.h"
#include "mcpwm_driver.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_reg.h"
#include "vexa_hal_resources.h"
#include "vexa_sdk_clock.h"

namespace {

constexpr uint32_t kPwmHz = 3000;
constexpr uint8_t kChannelRed = 0;
constexpr uint8_t kChannelGreen = 2;
constexpr uint8_t kChannelBlue = 3;
constexpr uint8_t kChannels[] = {kChannelRed, kChannelGreen, kChannelBlue};

uint32_t period() {
    return SystemCoreClock / kPwmHz;
}

void set_duty(uint8_t channel, uint16_t duty) {
    vexa_check(channel <= 3);
    vexa_hal_reg_write(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_DUTY(channel), duty);
}

uint16_t duty_of(uint8_t level) {
    return static_cast<uint16_t>((period() * level) >> 8);
}

}  // namespace

extern "C" void vexa_hal_pwm_init(void) {
    vexa_hal_bus_enable(VexaHalBusMCPWM_PCLK);
    mcpwm_set_output_polarity(MCPWM, 1, 1);
    for (uint8_t channel : kChannels) {
        vexa_check(channel <= 3);
        mcpwm_set_time_period(MCPWM, channel, static_cast<uint16_t>(period()), 0);
        mcpwm_set_output_mode(MCPWM, 0, channel);
        set_duty(channel, 0);
        mcpwm_set_base_timer_mode(MCPWM, 0, channel);
        vexa_hal_reg_set_bits(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_TIME_PRD_COMMON, 1u);
    }
    for (uint8_t channel : kChannels) mcpwm_period_control_config(MCPWM, 0, 0, channel);
    for (int i = 0; i < 3; ++i) {
        vexa_hal_reg_write(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_DUTY_CTRL_SET, 1u);
        vexa_hal_reg_write(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_DUTY_CTRL_RESET, 1u);
    }
}

extern "C" void vexa_hal_pwm_start(void) {
    for (uint8_t channel : kChannels)
        vexa_hal_reg_clear_bits(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_TIME_PRD_CTRL(channel), 1u);
    for (uint8_t channel : kChannels) mcpwm_start(MCPWM, channel);
    vexa_hal_gpio_init_ex(&gpio_pwm_red, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10PWM_0H);
    vexa_hal_gpio_init_ex(&gpio_pwm_green, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10PWM_2H);
    vexa_hal_gpio_init_ex(&gpio_pwm_blue, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10PWM_3H);
}

extern "C" void vexa_hal_pwm_stop(void) {
    vexa_hal_gpio_init_simple(&gpio_pwm_red, GpioModeInput);
    vexa_hal_gpio_init_simple(&gpio_pwm_green, GpioModeInput);
    vexa_hal_gpio_init_simple(&gpio_pwm_blue, GpioModeInput);
    for (uint8_t channel : kChannels) {
        mcpwm_stop(MCPWM, channel);
        mcpwm_counter_reset(MCPWM, channel);
    }
}

extern "C" void vexa_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue) {
    set_duty(kChannelRed, duty_of(red));
    set_duty(kChannelGreen, duty_of(green));
    set_duty(kChannelBlue, duty_of(blue));
}
