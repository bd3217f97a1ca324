// GPIO configuration, reads and edge interrupts, and the board's pins, driven by the board model.
#include "vexa_hal_gpio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "cmsis_core.h"
#include "death_test.h"
#include "hal_test_support.h"
#include "vexa_chip_pins.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_resources.h"

using namespace hal_test;

namespace {

std::atomic<int> calls[8];

void count_call(void* context) {
    calls[reinterpret_cast<uintptr_t>(context)]++;
}

void* ctx(uintptr_t index) {
    return reinterpret_cast<void*>(index);
}

uint32_t slot_ctrl(uint32_t block, uint32_t slot) {
    return rd(block + VEXA_CHIP_GPIO_INTR_BASE + VEXA_CHIP_GPIO_INTR_STRIDE * slot);
}

class HalGpio : public ::testing::Test {
protected:
    void SetUp() override {
        boot([] { vexa_hal_resources_init_early(); });
        in_task([] { vexa_hal_resources_init(); });
    }

    // The board drives a pin and the core runs until the pin's interrupts are served.
    static void drive(const GpioPin& pin, bool level) {
        vexa_chip_pin_drive(pin.type, pin.pin, level);
        vexa_sim::run_for(1);
    }
};

TEST_F(HalGpio, InputPinsIdleHighThroughTheirPullUps) {
    for (size_t row = 0; row < input_pins_count; ++row) {
        const GpioPin* gpio = input_pins[row].gpio;
        if (gpio->type == GpioTypeUulp)
            vexa_chip_pin_drive(gpio->type, gpio->pin, true);  // pulled up on the board
        bool level = false;
        in_task([&] { level = vexa_hal_gpio_read(gpio); });
        EXPECT_TRUE(level) << input_pins[row].name;
        vexa_chip_pin_drive(gpio->type, gpio->pin, false);
        in_task([&] { level = vexa_hal_gpio_read(gpio); });
        EXPECT_FALSE(level) << input_pins[row].name;
    }
}

TEST_F(HalGpio, InputPinTableHasTheFrontPanel) {
    ASSERT_EQ(input_pins_count, 8u);
    const std::string names[] = {"Ok",          "Back",           "Start/Pause",
                                 "Switch Vaxo", "Switch Status",  "Switch Off",
                                 "Switch Apps", "Switch Settings"};
    for (size_t row = 0; row < input_pins_count; ++row) {
        EXPECT_EQ(input_pins[row].name, names[row]);
        EXPECT_EQ(input_pins[row].cond, row < 3 ? GpioConditionRiseFall : GpioConditionFall);
        EXPECT_EQ(input_pins[row].device, row < 3 ? InputDeviceButton : InputDeviceSwitch);
    }
    EXPECT_EQ(input_pins[2].button, InputButtonStart);
    EXPECT_EQ(input_pins[7].pos, InputSwitchPositionSettings);
    EXPECT_EQ(input_pins[5].gpio, &gpio_sw_off);
}

TEST_F(HalGpio, PinInterruptsRunAtPriorityFive) {
    for (uint32_t line : {52u, 55u, 59u, 18u, 21u}) {
        EXPECT_EQ(NVIC_GetPriority(static_cast<IRQn_Type>(line)), 5u) << line;
        EXPECT_TRUE(NVIC_GetEnableIRQ(static_cast<IRQn_Type>(line))) << line;
    }
    for (uint32_t line : {50u, 51u, 19u})
        EXPECT_FALSE(NVIC_GetEnableIRQ(static_cast<IRQn_Type>(line))) << line;
}

TEST_F(HalGpio, RiseFallPinCallsBackOnEachEdge) {
    vexa_chip_pin_drive(GpioTypeUulp, gpio_sw_ok.pin, true);
    in_task([] { vexa_hal_gpio_add_int_callback(&gpio_sw_ok, GpioConditionRiseFall, count_call, ctx(0)); });
    drive(gpio_sw_ok, false);
    EXPECT_EQ(calls[0], 1);
    drive(gpio_sw_ok, true);
    EXPECT_EQ(calls[0], 2);
}

TEST_F(HalGpio, FallingPinIgnoresRisingEdges) {
    in_task([] { vexa_hal_gpio_add_int_callback(&gpio_sw_vaxo, GpioConditionFall, count_call, ctx(1)); });
    drive(gpio_sw_vaxo, false);
    drive(gpio_sw_vaxo, true);
    drive(gpio_sw_vaxo, false);
    EXPECT_EQ(calls[1], 2);
}

TEST_F(HalGpio, BouncingButtonDeliversEveryEdge) {
    vexa_chip_pin_drive(GpioTypeUulp, gpio_sw_back.pin, true);
    in_task([] { vexa_hal_gpio_add_int_callback(&gpio_sw_back, GpioConditionRiseFall, count_call, ctx(2)); });
    vexa_chip_pin_bounce(GpioTypeUulp, gpio_sw_back.pin, false, 3, 300);
    vexa_sim::run_for(5);
    EXPECT_EQ(calls[2], 7);
    bool level = true;
    in_task([&] { level = vexa_hal_gpio_read(&gpio_sw_back); });
    EXPECT_FALSE(level);
}

TEST_F(HalGpio, PinCallbackIsHeldOffByTheKernelsMaskAndRunsOnceItLifts) {
    in_task([] { vexa_hal_gpio_add_int_callback(&gpio_sw_apps, GpioConditionFall, count_call, ctx(3)); });
    int while_masked = -1;
    in_task([&] {
        vexa_sim::set_basepri(0x14);  // what the kernel's critical sections mask
        vexa_chip_pin_drive(GpioTypeUlp, gpio_sw_apps.pin, false);
        for (int spin = 0; spin < 100; ++spin) rd(VEXA_CHIP_ULP_GPIO_BASE);
        while_masked = calls[3];
        vexa_sim::set_basepri(0);
    });
    EXPECT_EQ(while_masked, 0);
    EXPECT_EQ(calls[3], 1);
}

TEST_F(HalGpio, EachDomainHasEightSlots) {
    in_task([] {
        for (int slot = 0; slot < 8; ++slot)
            vexa_hal_gpio_add_int_callback(&gpio_sw_vaxo, GpioConditionFall, count_call, ctx(4));
        for (int slot = 0; slot < 8; ++slot)
            vexa_hal_gpio_add_int_callback(&gpio_sw_status, GpioConditionFall, count_call, ctx(5));
    });
    drive(gpio_sw_vaxo, false);
    EXPECT_EQ(calls[4], 8) << "the same pin in eight slots calls back eight times";
    EXPECT_EXIT(in_task([] {
                    vexa_hal_gpio_add_int_callback(&gpio_sw_settings, GpioConditionFall, count_call, ctx(4));
                }),
                vexa_test::halted(), "Maximum HP/ULP interrupt count exceeded");
}

TEST_F(HalGpio, HpSlotSelectsPortAndPinOfThePort) {
    in_task([] { vexa_hal_gpio_add_int_callback(&gpio_sw_settings, GpioConditionRise, count_call, ctx(6)); });
    const uint32_t ctrl = slot_ctrl(VEXA_CHIP_HP_GPIO_BASE, 0);
    EXPECT_EQ((ctrl >> VEXA_CHIP_GPIO_INTR_PORT_SHIFT) & VEXA_CHIP_GPIO_INTR_PORT_MASK, 3u);  // pin 51
    EXPECT_EQ((ctrl >> VEXA_CHIP_GPIO_INTR_PIN_SHIFT) & VEXA_CHIP_GPIO_INTR_PIN_MASK, 3u);
    EXPECT_EQ(ctrl & (VEXA_CHIP_GPIO_INTR_RISE_EN_BIT | VEXA_CHIP_GPIO_INTR_FALL_EN_BIT),
              VEXA_CHIP_GPIO_INTR_RISE_EN_BIT);
}

TEST_F(HalGpio, HpPinAboveThePortRangeCannotTakeAnInterrupt) {
    EXPECT_EXIT(in_task([] {
                    vexa_hal_gpio_add_int_callback(&gpio_i_encoder_a, GpioConditionRise, count_call, ctx(0));
                }),
                vexa_test::halted(), "vexa_check failed");
}

TEST_F(HalGpio, UulpPinsHaveNoPulls) {
    in_task([] { vexa_hal_gpio_init(&gpio_sw_ok, GpioModeInput, GpioPullNo, GpioSpeedLow); });
    EXPECT_EXIT(in_task([] { vexa_hal_gpio_init(&gpio_sw_ok, GpioModeInput, GpioPullUp, GpioSpeedLow); }),
                vexa_test::halted(), "vexa_check failed");
}

TEST_F(HalGpio, UulpInterruptBeyondPinThreeIsABrokenContract) {
    static const GpioPin fifth = {GpioTypeUulp, 4};
    EXPECT_EXIT(
        in_task([] { vexa_hal_gpio_add_int_callback(&fifth, GpioConditionRise, count_call, ctx(0)); }),
        vexa_test::halted(), "vexa_assert failed");
}

TEST_F(HalGpio, EdgeOfTheFifthAlwaysOnPinIsNotPresent) {
    wr(VEXA_CHIP_UULP_GPIO_CTRL_BASE + 4 * 4, VEXA_CHIP_UULP_CTRL_REN_BIT | VEXA_CHIP_UULP_CTRL_OEN_BIT);
    wr(VEXA_CHIP_UULP_INTR_CONFIG, 1u << 4);
    wr(VEXA_CHIP_UULP_INTR_MASK_CLR, 1u << 5);
    EXPECT_EXIT(drive(GpioPin{GpioTypeUulp, 4}, true), vexa_test::halted(),
                "\\[ISR NPSS_TO_MCU_GPIO_INTR\\] Not present");
}

TEST_F(HalGpio, GroupInterruptsAreNotImplemented) {
    for (uint32_t line : {50u, 51u, 19u}) {
        EXPECT_EXIT(
            {
                NVIC_EnableIRQ(static_cast<IRQn_Type>(line));
                NVIC_SetPendingIRQ(static_cast<IRQn_Type>(line));
                vexa_sim::run_for(1);
            },
            vexa_test::halted(), "Not implemented")
            << line;
    }
}

TEST_F(HalGpio, OutputModesDriveThePad) {
    static const GpioPin hp = {GpioTypeHp, 20};
    static const GpioPin uulp = {GpioTypeUulp, 3};
    bool pushed = false;
    in_task([] { vexa_hal_gpio_init_simple(&hp, GpioModeOutputPushPull); });
    wr(VEXA_CHIP_HP_GPIO_BASE + VEXA_CHIP_GPIO_PIN_STRIDE * 20 + VEXA_CHIP_GPIO_DATA_OFFSET, 1);
    pushed = vexa_chip_pin_level(GpioTypeHp, 20);
    EXPECT_TRUE(pushed);

    // Open drain: released (input) with its output latch at 0, pulled low by switching to output.
    in_task([] { vexa_hal_gpio_init(&hp, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedHigh); });
    EXPECT_TRUE(vexa_chip_pin_level(GpioTypeHp, 20));
    wr(VEXA_CHIP_HP_GPIO_BASE + VEXA_CHIP_GPIO_PIN_STRIDE * 20,
       rd(VEXA_CHIP_HP_GPIO_BASE + VEXA_CHIP_GPIO_PIN_STRIDE * 20) & ~VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT);
    EXPECT_FALSE(vexa_chip_pin_level(GpioTypeHp, 20));

    in_task([] { vexa_hal_gpio_init_simple(&uulp, GpioModeOutputOpenDrain); });
    EXPECT_EQ(rd(VEXA_CHIP_UULP_GPIO_CTRL_BASE + 4 * 3) &
                  (VEXA_CHIP_UULP_CTRL_OEN_BIT | VEXA_CHIP_UULP_CTRL_OUT_BIT),
              VEXA_CHIP_UULP_CTRL_OEN_BIT);
}

TEST_F(HalGpio, UlpFunctionIsSelectedForTheSocPad) {
    in_task([] { vexa_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, GpioAltFn3ULP_UART_RX); });
    EXPECT_EQ(rd(VEXA_CHIP_ULP_SOC_GPIO_MODE_BASE + 4 * 2), 3u);
    EXPECT_EXIT(in_task([] { vexa_hal_gpio_enable_ulp_on_hp(&gpio_sw_vaxo, GpioAltFn3ULP_UART_RX); }),
                vexa_test::halted(), "vexa_check failed");
}

TEST_F(HalGpio, EarlySetUpOwnsThePinClocks) {
    EXPECT_EXIT(in_task([] { vexa_hal_bus_enable(VexaHalBusEGPIO_CLK); }), vexa_test::halted(),
                "vexa_check failed");
    EXPECT_EQ(rd(VEXA_CHIP_PAD_OWNER_REG_41300610), 0x3FFDFEu);
    EXPECT_EQ(rd(VEXA_CHIP_PAD_OWNER_REG_41300618), 0xFCEu);
}

}  // namespace
