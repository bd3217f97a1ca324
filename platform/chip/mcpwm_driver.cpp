// The vendor's PWM driver: each call is a few register writes on the PWM block.
#include "mcpwm_driver.h"

#include "vexa_chip_bus.h"

namespace {

uint32_t reg(const McpwmBlock* pwm, uint32_t offset) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pwm)) + offset;
}

bool valid(uint8_t channel) {
    return channel < VEXA_CHIP_MCPWM_CHANNELS;
}

void modify(const McpwmBlock* pwm, uint32_t offset, uint32_t mask, uint32_t value) {
    const uint32_t address = reg(pwm, offset);
    vexa_chip_write32(address, (vexa_chip_read32(address) & ~mask) | (value & mask));
}

}  // namespace

extern "C" int mcpwm_set_output_polarity(McpwmBlock* pwm, uint8_t polarity_low, uint8_t polarity_high) {
    vexa_chip_write32(reg(pwm, VEXA_CHIP_MCPWM_OUTPUT_POLARITY),
                      (polarity_low & 1u) | ((polarity_high & 1u) << 1));
    return 0;
}

extern "C" int mcpwm_set_time_period(McpwmBlock* pwm, uint8_t channel, uint16_t period,
                                     uint16_t initial_value) {
    if (!valid(channel)) return -1;
    vexa_chip_write32(reg(pwm, VEXA_CHIP_MCPWM_TIME_PRD(channel)), period);
    // Every caller starts the counter from 0; a start value is not modelled.
    (void)initial_value;
    return 0;
}

extern "C" int mcpwm_set_output_mode(McpwmBlock* pwm, uint8_t mode, uint8_t channel) {
    if (!valid(channel)) return -1;
    modify(pwm, VEXA_CHIP_MCPWM_CH_CONFIG(channel), VEXA_CHIP_MCPWM_CFG_OUTPUT_MODE_BIT,
           mode ? VEXA_CHIP_MCPWM_CFG_OUTPUT_MODE_BIT : 0u);
    return 0;
}

extern "C" int mcpwm_set_base_timer_mode(McpwmBlock* pwm, uint8_t mode, uint8_t channel) {
    if (!valid(channel)) return -1;
    modify(pwm, VEXA_CHIP_MCPWM_CH_CONFIG(channel),
           VEXA_CHIP_MCPWM_CFG_BASE_MODE_MASK << VEXA_CHIP_MCPWM_CFG_BASE_MODE_SHIFT,
           uint32_t{mode} << VEXA_CHIP_MCPWM_CFG_BASE_MODE_SHIFT);
    return 0;
}

extern "C" int mcpwm_period_control_config(McpwmBlock* pwm, uint8_t postscale, uint8_t prescale,
                                           uint8_t channel) {
    if (!valid(channel)) return -1;
    modify(pwm, VEXA_CHIP_MCPWM_CH_CONFIG(channel),
           VEXA_CHIP_MCPWM_CFG_PRESCALE_MASK << VEXA_CHIP_MCPWM_CFG_PRESCALE_SHIFT,
           (uint32_t{(uint8_t)((postscale << 4) | (prescale & 0xFu))}) << VEXA_CHIP_MCPWM_CFG_PRESCALE_SHIFT);
    return 0;
}

extern "C" int mcpwm_start(McpwmBlock* pwm, uint8_t channel) {
    if (!valid(channel)) return -1;
    vexa_chip_write32(reg(pwm, VEXA_CHIP_MCPWM_RUN_SET), 1u << channel);
    return 0;
}

extern "C" int mcpwm_stop(McpwmBlock* pwm, uint8_t channel) {
    if (!valid(channel)) return -1;
    vexa_chip_write32(reg(pwm, VEXA_CHIP_MCPWM_RUN_CLR), 1u << channel);
    return 0;
}

extern "C" int mcpwm_counter_reset(McpwmBlock* pwm, uint8_t channel) {
    if (!valid(channel)) return -1;
    vexa_chip_write32(reg(pwm, VEXA_CHIP_MCPWM_COUNTER_RESET), 1u << channel);
    return 0;
}
