// The status light's PWM driver on the PWM block, seen through the board's light.
#include "vexa_hal_pwm.h"

#include <gtest/gtest.h>

#include "hal_test_support.h"
#include "vexa_chip_light.h"
#include "vexa_hal_resources.h"
#include "vexa_sdk_clock.h"

using namespace hal_test;

namespace {

uint32_t duty(uint32_t channel) {
    return rd(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_DUTY(channel));
}

uint32_t pin_config(uint32_t hp_pin) {
    return rd(VEXA_CHIP_HP_GPIO_BASE + VEXA_CHIP_GPIO_PIN_STRIDE * hp_pin);
}

class HalPwm : public ::testing::Test {
protected:
    void SetUp() override {
        boot([] { vexa_hal_resources_init_early(); });
        ASSERT_EQ(SystemCoreClock, 180000000u);
        in_task([] { vexa_hal_pwm_init(); });
    }
};

TEST_F(HalPwm, InitPreparesThreeChannelsAt3kHzWithTheLightDark) {
    for (uint32_t channel : {0u, 2u, 3u}) {
        EXPECT_EQ(rd(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_TIME_PRD(channel)), 60000u) << channel;
        EXPECT_EQ(duty(channel), 0u);
    }
    EXPECT_EQ(rd(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_TIME_PRD(1)), 0u);
    EXPECT_EQ(rd(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_RUN_SET), 0u);
    in_task([] { vexa_hal_pwm_set_rgb(255, 255, 255); });
    EXPECT_TRUE(vexa_chip_light_is_dark());  // not started
}

TEST_F(HalPwm, LevelsBecomeDutiesOfTheirChannels) {
    struct Case {
        uint8_t level;
        uint32_t counts;
    };
    const Case cases[] = {{255, 59765}, {128, 30000}, {1, 234}, {0, 0}};
    in_task([] { vexa_hal_pwm_start(); });
    for (const Case& c : cases) {
        in_task([&] { vexa_hal_pwm_set_rgb(c.level, 0, 0); });
        EXPECT_EQ(duty(0), c.counts) << int{c.level};
    }
    in_task([] { vexa_hal_pwm_set_rgb(255, 0, 128); });
    EXPECT_EQ(duty(0), 59765u);
    EXPECT_EQ(duty(2), 0u);
    EXPECT_EQ(duty(3), 30000u);
    const VexaChipLightColor color = vexa_chip_light_color();
    EXPECT_EQ(color.red_level, 255);
    EXPECT_EQ(color.green_level, 0);
    EXPECT_EQ(color.blue_level, 128);
    EXPECT_NEAR(color.red, 59765.0 / 60000.0, 1e-6);
}

TEST_F(HalPwm, StartConnectsThePinsAndStopReleasesThemAndResetsTheCounters) {
    in_task([] {
        vexa_hal_pwm_start();
        vexa_hal_pwm_set_rgb(10, 20, 30);
    });
    EXPECT_EQ(rd(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_RUN_SET), 0xDu);
    for (uint32_t pin : {7u, 11u, 15u}) {
        EXPECT_FALSE(pin_config(pin) & VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT) << pin;
        EXPECT_EQ((pin_config(pin) >> VEXA_CHIP_GPIO_CONFIG_MODE_SHIFT) & VEXA_CHIP_GPIO_CONFIG_MODE_MASK,
                  10u);
    }
    EXPECT_FALSE(vexa_chip_light_is_dark());
    vexa_sim::run_for(1);
    EXPECT_NE(rd(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_COUNTER(0)), 0u);

    in_task([] { vexa_hal_pwm_stop(); });
    for (uint32_t pin : {7u, 11u, 15u}) {
        EXPECT_TRUE(pin_config(pin) & VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT) << pin;
        EXPECT_EQ((pin_config(pin) >> VEXA_CHIP_GPIO_CONFIG_MODE_SHIFT) & VEXA_CHIP_GPIO_CONFIG_MODE_MASK,
                  0u);
    }
    EXPECT_EQ(rd(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_RUN_SET), 0u);
    for (uint32_t channel : {0u, 2u, 3u})
        EXPECT_EQ(rd(VEXA_CHIP_MCPWM_BASE + VEXA_CHIP_MCPWM_COUNTER(channel)), 0u) << channel;
    EXPECT_TRUE(vexa_chip_light_is_dark());

    // A second start shows the kept levels again.
    in_task([] { vexa_hal_pwm_start(); });
    EXPECT_EQ(vexa_chip_light_color().blue_level, 30);
}

}  // namespace
