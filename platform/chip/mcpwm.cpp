// The motor-control PWM block (four channels counting at the core clock) and the board's status light
// on the high-side outputs of channels 0, 2 and 3.
#include <array>
#include <cmath>

#include "chip_i.h"
#include "vexa_chip_light.h"

namespace vexa_chip {
namespace {

struct Channel {
    uint32_t period = 0;
    uint32_t duty = 0;
    uint32_t period_ctrl = 0;
    uint32_t config = 0;
    uint32_t counter = 0;         // while stopped
    uint64_t started_cycles = 0;  // while running: the cycle the counter was last 0
    bool running = false;
};

struct Mcpwm {
    std::array<Channel, VEXA_CHIP_MCPWM_CHANNELS> channels{};
    uint32_t common = 0;
    uint32_t polarity = 0;
    uint32_t duty_ctrl_set = 0;
    uint32_t duty_ctrl_reset = 0;
};

Mcpwm pwm;

uint32_t counter_of(const Channel& ch) {
    if (!ch.running) return ch.counter;
    if (ch.period == 0) return 0;
    return static_cast<uint32_t>((core_now_cycles() - ch.started_cycles) % ch.period);
}

uint32_t running_bits() {
    uint32_t bits = 0;
    for (uint32_t i = 0; i < VEXA_CHIP_MCPWM_CHANNELS; ++i) bits |= pwm.channels[i].running ? 1u << i : 0u;
    return bits;
}

// Registers repeated per channel: the channel and the register's offset within its group.
bool per_channel(uint32_t offset, uint32_t group, uint32_t* channel) {
    if (offset < group || offset >= group + 4 * VEXA_CHIP_MCPWM_CHANNELS) return false;
    *channel = (offset - group) / 4;
    return true;
}

uint32_t* channel_register(uint32_t offset) {
    uint32_t ch = 0;
    if (per_channel(offset, VEXA_CHIP_MCPWM_TIME_PRD(0), &ch)) return &pwm.channels[ch].period;
    if (per_channel(offset, VEXA_CHIP_MCPWM_DUTY(0), &ch)) return &pwm.channels[ch].duty;
    if (per_channel(offset, VEXA_CHIP_MCPWM_TIME_PRD_CTRL(0), &ch)) return &pwm.channels[ch].period_ctrl;
    if (per_channel(offset, VEXA_CHIP_MCPWM_CH_CONFIG(0), &ch)) return &pwm.channels[ch].config;
    return nullptr;
}

uint32_t* plain_register(uint32_t offset) {
    switch (offset) {
        case VEXA_CHIP_MCPWM_TIME_PRD_COMMON:
            return &pwm.common;
        case VEXA_CHIP_MCPWM_OUTPUT_POLARITY:
            return &pwm.polarity;
        case VEXA_CHIP_MCPWM_DUTY_CTRL_SET:
            return &pwm.duty_ctrl_set;
        case VEXA_CHIP_MCPWM_DUTY_CTRL_RESET:
            return &pwm.duty_ctrl_reset;
        default:
            return channel_register(offset);
    }
}

bool mcpwm_read(uint32_t offset, uint32_t* value) {
    if (!clock_gate_is_on(gate_MCPWM_PCLK)) return false;
    uint32_t ch = 0;
    if (per_channel(offset, VEXA_CHIP_MCPWM_COUNTER(0), &ch)) {
        *value = counter_of(pwm.channels[ch]);
        return true;
    }
    switch (offset) {
        case VEXA_CHIP_MCPWM_RUN_SET:
        case VEXA_CHIP_MCPWM_RUN_CLR:
            *value = running_bits();
            return true;
        case VEXA_CHIP_MCPWM_COUNTER_RESET:
            *value = 0;
            return true;
        default:
            break;
    }
    uint32_t* reg = plain_register(offset);
    if (reg == nullptr) return false;
    *value = *reg;
    return true;
}

bool mcpwm_write(uint32_t offset, uint32_t value) {
    if (!clock_gate_is_on(gate_MCPWM_PCLK)) return false;
    uint32_t ch = 0;
    if (per_channel(offset, VEXA_CHIP_MCPWM_COUNTER(0), &ch)) return true;  // read-only
    const uint64_t now = core_now_cycles();
    switch (offset) {
        case VEXA_CHIP_MCPWM_RUN_SET:
            for (Channel& channel : pwm.channels) {
                if ((value & 1u) && !channel.running) {
                    channel.running = true;
                    channel.started_cycles = now - channel.counter;
                }
                value >>= 1;
            }
            return true;
        case VEXA_CHIP_MCPWM_RUN_CLR:
            for (Channel& channel : pwm.channels) {
                if ((value & 1u) && channel.running) {
                    channel.counter = counter_of(channel);
                    channel.running = false;
                }
                value >>= 1;
            }
            return true;
        case VEXA_CHIP_MCPWM_COUNTER_RESET:
            for (Channel& channel : pwm.channels) {
                if (value & 1u) {
                    channel.counter = 0;
                    channel.started_cycles = now;
                }
                value >>= 1;
            }
            return true;
        default:
            break;
    }
    uint32_t* reg = plain_register(offset);
    if (reg == nullptr) return false;
    const bool sixteen_bits = per_channel(offset, VEXA_CHIP_MCPWM_TIME_PRD(0), &ch) ||
                              per_channel(offset, VEXA_CHIP_MCPWM_DUTY(0), &ch);
    *reg = sixteen_bits ? (value & 0xFFFFu) : value;
    return true;
}

// The light: the channel and the pad of each LED.
struct Led {
    uint32_t channel;
    uint32_t hp_pin;
};
constexpr Led red_led{0, 7};
constexpr Led green_led{2, 11};
constexpr Led blue_led{3, 15};

float lit_share(const Led& led) {
    if (!clock_gate_is_on(gate_MCPWM_PCLK)) return 0.0f;
    const Channel& ch = pwm.channels[led.channel];
    uint32_t function = 0;
    bool output = false;
    if (!ch.running || ch.period == 0) return 0.0f;
    if (!gpio_pin_config_locked(VEXA_CHIP_HP_GPIO_BASE, led.hp_pin, &function, &output)) return 0.0f;
    if (!output || function != VEXA_CHIP_MCPWM_PIN_FUNCTION) return 0.0f;
    const float share =
        ch.duty >= ch.period ? 1.0f : static_cast<float>(ch.duty) / static_cast<float>(ch.period);
    const bool active_high = pwm.polarity & 2u;
    return active_high ? share : 1.0f - share;
}

uint8_t level_of(float share) {
    const long level = std::lround(share * 256.0f);
    return static_cast<uint8_t>(level < 0 ? 0 : level > 255 ? 255 : level);
}

}  // namespace

VEXA_CHIP_BLOCK(mcpwm_block){VEXA_CHIP_MCPWM_BASE, VEXA_CHIP_MCPWM_SIZE, mcpwm_read, mcpwm_write};

}  // namespace vexa_chip

using namespace vexa_chip;

extern "C" VexaChipLightColor vexa_chip_light_color(void) {
    ChipGuard guard(chip_lock());
    VexaChipLightColor color{};
    color.red = lit_share(red_led);
    color.green = lit_share(green_led);
    color.blue = lit_share(blue_led);
    color.red_level = level_of(color.red);
    color.green_level = level_of(color.green);
    color.blue_level = level_of(color.blue);
    return color;
}

extern "C" bool vexa_chip_light_is_dark(void) {
    const VexaChipLightColor color = vexa_chip_light_color();
    return color.red == 0.0f && color.green == 0.0f && color.blue == 0.0f;
}
