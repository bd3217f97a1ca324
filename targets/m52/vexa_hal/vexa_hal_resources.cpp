#include "vexa_hal_resources.h"

#include "cmsis_core.h"
#include "core/log.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_reg.h"

extern "C" {

const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};
const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};
const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};
const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};
const GpioPin gpio_sw_vaxo = {GpioTypeHp, 50};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};
const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};

const InputPin input_pins[] = {
    {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonOk}},
    {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonBack}},
    {&gpio_sw_start_pause,
     "Start/Pause",
     GpioConditionRiseFall,
     InputDeviceButton,
     {.button = InputButtonStart}},
    {&gpio_sw_vaxo, "Switch Vaxo", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionVaxo}},
    {&gpio_sw_status,
     "Switch Status",
     GpioConditionFall,
     InputDeviceSwitch,
     {.pos = InputSwitchPositionStatus}},
    {&gpio_sw_off, "Switch Off", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionOff}},
    {&gpio_sw_apps, "Switch Apps", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionApps}},
    {&gpio_sw_settings,
     "Switch Settings",
     GpioConditionFall,
     InputDeviceSwitch,
     {.pos = InputSwitchPositionSettings}},
};

const size_t input_pins_count = sizeof(input_pins) / sizeof(input_pins[0]);

}  // extern "C"

namespace {

constexpr uint32_t kPinInterruptPriority = 5;
constexpr uint32_t kPinInterrupts[] = {
    VEXA_CHIP_IRQ_HP_GPIO_PIN0,     VEXA_CHIP_IRQ_HP_GPIO_PIN0 + 1, VEXA_CHIP_IRQ_HP_GPIO_PIN0 + 2,
    VEXA_CHIP_IRQ_HP_GPIO_PIN0 + 3, VEXA_CHIP_IRQ_HP_GPIO_PIN0 + 4, VEXA_CHIP_IRQ_HP_GPIO_PIN0 + 5,
    VEXA_CHIP_IRQ_HP_GPIO_PIN0 + 6, VEXA_CHIP_IRQ_HP_GPIO_PIN0 + 7, VEXA_CHIP_IRQ_ULP_GPIO_PIN,
    VEXA_CHIP_IRQ_UULP_GPIO,
};

}  // namespace

extern "C" {

void vexa_hal_resources_init_early(void) {
    vexa_hal_bus_enable(VexaHalBusEGPIO_CLK);
    vexa_hal_bus_enable(VexaHalBusUlpEGPIO_CLK_EN);
    vexa_hal_reg_write(VEXA_CHIP_PAD_OWNER_REG_41300610, 0x3FFDFE);
    vexa_hal_reg_write(VEXA_CHIP_PAD_OWNER_REG_41300618, 0xFCE);
    for (size_t row = 0; row < input_pins_count; ++row) {
        const GpioPin* gpio = input_pins[row].gpio;
        vexa_hal_gpio_init(gpio, GpioModeInput, gpio->type == GpioTypeUulp ? GpioPullNo : GpioPullUp,
                           GpioSpeedLow);
    }
}

void vexa_hal_resources_init(void) {
    const uint32_t priority = NVIC_EncodePriority(NVIC_GetPriorityGrouping(), kPinInterruptPriority, 0);
    for (uint32_t irq : kPinInterrupts) {
        NVIC_SetPriority(static_cast<IRQn_Type>(irq), priority);
        NVIC_EnableIRQ(static_cast<IRQn_Type>(irq));
    }
    vexa_log_print_format(VexaLogLevelInfo, "VexaHalResources", "Init OK");
}

}  // extern "C"
