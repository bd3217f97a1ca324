#include "vexa_hal_gpio.h"

#include "core/check.h"
#include "core/critical.h"
#include "vexa_hal_reg.h"

namespace {

constexpr uint32_t kSlots = VEXA_CHIP_GPIO_INTR_SLOTS;
constexpr uint32_t kUulpInterruptPins = 4;
constexpr uint32_t kPinsPerPort = 16;
constexpr uint32_t kMaxPort = VEXA_CHIP_GPIO_INTR_PORT_MASK;
constexpr uint32_t kClearSlotStatus = VEXA_CHIP_GPIO_INTR_STATUS_INT_BIT |
                                      VEXA_CHIP_GPIO_INTR_STATUS_RISE_BIT |
                                      VEXA_CHIP_GPIO_INTR_STATUS_FALL_BIT;
constexpr uint32_t kUulpFifthPinBit = 1u << 5;

struct GpioHpUlpInterrupt {
    const GpioPin* gpio;
    GpioExtiCallback callback;
    void* context;
};

struct GpioUulpInterrupt {
    GpioExtiCallback callback;
    void* context;
};

// A slot is free while its callback is NULL.
struct GpioInterrupt {
    GpioHpUlpInterrupt hp_ulp[2][kSlots];  // by GpioType
    GpioUulpInterrupt uulp[kUulpInterruptPins];
};

GpioInterrupt gpio_interrupt;

uint32_t block_of(GpioType type) {
    return type == GpioTypeHp ? VEXA_CHIP_HP_GPIO_BASE : VEXA_CHIP_ULP_GPIO_BASE;
}

uint32_t pin_config(GpioType type, uint32_t pin) {
    return block_of(type) + VEXA_CHIP_GPIO_PIN_STRIDE * pin;
}

uint32_t slot_ctrl(GpioType type, uint32_t slot) {
    return block_of(type) + VEXA_CHIP_GPIO_INTR_BASE + VEXA_CHIP_GPIO_INTR_STRIDE * slot;
}

uint32_t slot_status(GpioType type, uint32_t slot) {
    return slot_ctrl(type, slot) + VEXA_CHIP_GPIO_INTR_STATUS_OFFSET;
}

uint32_t uulp_ctrl(uint32_t pin) {
    return VEXA_CHIP_UULP_GPIO_CTRL_BASE + 4 * pin;
}

// The drive-strength, slew and pull fields of a pad at `shift`: their mask, and their value with drive
// strength 0.
uint32_t pad_fields(GpioPull pull, GpioSpeed speed, uint32_t shift, uint32_t* mask) {
    *mask = ((VEXA_CHIP_PAD_DRIVE_MASK << VEXA_CHIP_PAD_DRIVE_SHIFT) | (1u << VEXA_CHIP_PAD_SLEW_SHIFT) |
             (VEXA_CHIP_PAD_PULL_MASK << VEXA_CHIP_PAD_PULL_SHIFT))
            << shift;
    return ((uint32_t{speed} << VEXA_CHIP_PAD_SLEW_SHIFT) | (uint32_t{pull} << VEXA_CHIP_PAD_PULL_SHIFT))
           << shift;
}

// Function and direction in the pin's configuration register of an HP or ULP block.
void configure_block_pin(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
    vexa_assert(gpio->type <= GpioTypeUlp);
    const uint32_t config = pin_config(gpio->type, gpio->pin);
    vexa_hal_reg_modify(config, VEXA_CHIP_GPIO_CONFIG_MODE_MASK << VEXA_CHIP_GPIO_CONFIG_MODE_SHIFT,
                        uint32_t{alt_fn} << VEXA_CHIP_GPIO_CONFIG_MODE_SHIFT);
    switch (mode) {
        case GpioModeInput:
            vexa_hal_reg_set_bits(config, VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT);
            break;
        case GpioModeOutputPushPull:
            vexa_hal_reg_clear_bits(config, VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT);
            break;
        case GpioModeOutputOpenDrain:
            // Driven low by switching to output, released by switching back to input.
            vexa_hal_reg_set_bits(config, VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT);
            vexa_hal_reg_write(config + VEXA_CHIP_GPIO_DATA_OFFSET, 0);
            break;
        default:
            vexa_crash(nullptr);
    }
}

void configure_hp(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    uint32_t mask;
    const uint32_t value = pad_fields(pull, speed, 0, &mask);
    vexa_hal_reg_modify(VEXA_CHIP_HP_PAD_BASE + VEXA_CHIP_HP_PAD_STRIDE * gpio->pin,
                        mask | VEXA_CHIP_HP_PAD_REN_BIT, value | VEXA_CHIP_HP_PAD_REN_BIT);
    configure_block_pin(gpio, mode, alt_fn);
}

// ULP pads share their settings in groups: pins 0-3 and 4-7 in the two bytes of the first pad
// register, pins 8-11 in the second.
void configure_ulp(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    vexa_hal_reg_set_bits(VEXA_CHIP_ULP_PAD_REN, 1u << gpio->pin);
    const uint32_t pad = gpio->pin < 8 ? VEXA_CHIP_ULP_PAD_CONFIG0 : VEXA_CHIP_ULP_PAD_CONFIG1;
    const uint32_t shift = (gpio->pin >= 4 && gpio->pin < 8) ? VEXA_CHIP_ULP_PAD_GROUP_HIGH_SHIFT : 0;
    uint32_t mask;
    const uint32_t value = pad_fields(pull, speed, shift, &mask);
    vexa_hal_reg_modify(pad, mask, value);
    configure_block_pin(gpio, mode, alt_fn);
}

void configure_uulp(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioAltFn alt_fn) {
    vexa_check(pull == GpioPullNo);  // these pads have no pulls
    const uint32_t ctrl = uulp_ctrl(gpio->pin);
    vexa_hal_reg_modify(ctrl, VEXA_CHIP_UULP_CTRL_REN_BIT | VEXA_CHIP_UULP_CTRL_MODE_MASK,
                        VEXA_CHIP_UULP_CTRL_REN_BIT | (alt_fn & VEXA_CHIP_UULP_CTRL_MODE_MASK));
    switch (mode) {
        case GpioModeInput:
            vexa_hal_reg_set_bits(ctrl, VEXA_CHIP_UULP_CTRL_OEN_BIT);
            break;
        case GpioModeOutputPushPull:
            vexa_hal_reg_clear_bits(ctrl, VEXA_CHIP_UULP_CTRL_OEN_BIT);
            break;
        case GpioModeOutputOpenDrain:
            vexa_hal_reg_modify(ctrl, VEXA_CHIP_UULP_CTRL_OEN_BIT | VEXA_CHIP_UULP_CTRL_OUT_BIT,
                                VEXA_CHIP_UULP_CTRL_OEN_BIT);
            break;
        default:
            vexa_crash(nullptr);
    }
}

uint32_t edge_enables(GpioCondition cond, uint32_t rise, uint32_t fall) {
    switch (cond) {
        case GpioConditionRise:
            return rise;
        case GpioConditionFall:
            return fall;
        case GpioConditionRiseFall:
            return rise | fall;
        default:
            vexa_crash(nullptr);
    }
}

void add_hp_ulp_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback callback, void* context) {
    // The slot's port field has two bits: HP pads 64 and above (the internal pads) cannot be routed.
    const uint32_t port = gpio->pin / kPinsPerPort;
    vexa_check(port <= kMaxPort);
    const uint32_t enables =
        edge_enables(cond, VEXA_CHIP_GPIO_INTR_RISE_EN_BIT, VEXA_CHIP_GPIO_INTR_FALL_EN_BIT);

    GpioHpUlpInterrupt* slots = gpio_interrupt.hp_ulp[gpio->type];
    uint32_t slot = 0;
    while (slot < kSlots && slots[slot].callback != nullptr) ++slot;
    if (slot == kSlots) vexa_crash("Maximum HP/ULP interrupt count exceeded");
    slots[slot] = GpioHpUlpInterrupt{gpio, callback, context};

    vexa_hal_reg_write(slot_ctrl(gpio->type, slot),
                       (port << VEXA_CHIP_GPIO_INTR_PORT_SHIFT) |
                           ((gpio->pin % kPinsPerPort) << VEXA_CHIP_GPIO_INTR_PIN_SHIFT) | enables);
    vexa_hal_reg_write(slot_status(gpio->type, slot), VEXA_CHIP_GPIO_INTR_STATUS_MASK_CLR_BIT);
}

void add_uulp_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback callback, void* context) {
    vexa_assert(gpio->pin < kUulpInterruptPins);
    const uint32_t enables = edge_enables(cond, 1u << gpio->pin, 1u << (gpio->pin + 8));
    gpio_interrupt.uulp[gpio->pin] = GpioUulpInterrupt{callback, context};
    vexa_hal_reg_set_bits(VEXA_CHIP_UULP_INTR_CONFIG, enables);
    vexa_hal_reg_write(VEXA_CHIP_UULP_INTR_MASK_CLR, 1u << (gpio->pin + 1));
}

// Calls a slot's callback, if it has one, and clears the slot's interrupt, rise and fall status.
void serve_slot(GpioType type, uint32_t slot) {
    const GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[type][slot];
    if (entry.callback != nullptr) entry.callback(entry.context);
    vexa_hal_reg_write(slot_status(type, slot), kClearSlotStatus);
}

}  // namespace

extern "C" {

void vexa_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    VexaCriticalGuard critical;
    switch (gpio->type) {
        case GpioTypeHp:
            configure_hp(gpio, mode, pull, speed, alt_fn);
            break;
        case GpioTypeUlp:
            configure_ulp(gpio, mode, pull, speed, alt_fn);
            break;
        case GpioTypeUulp:
            configure_uulp(gpio, mode, pull, alt_fn);
            break;
        default:
            vexa_crash(nullptr);
    }
}

void vexa_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    vexa_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void vexa_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    vexa_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void vexa_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
    vexa_check(ulp_gpio != nullptr && ulp_gpio->type == GpioTypeUlp);
    vexa_hal_reg_modify(VEXA_CHIP_ULP_SOC_GPIO_MODE_BASE + 4 * ulp_gpio->pin,
                        VEXA_CHIP_ULP_SOC_GPIO_MODE_MASK, alt_fn);
}

bool vexa_hal_gpio_read(const GpioPin* gpio) {
    switch (gpio->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            return vexa_hal_reg_read(pin_config(gpio->type, gpio->pin) + VEXA_CHIP_GPIO_DATA_OFFSET) != 0;
        case GpioTypeUulp:
            return (vexa_hal_reg_read(VEXA_CHIP_UULP_GPIO_INPUT) >> gpio->pin) & 1u;
        default:
            vexa_crash(nullptr);
    }
}

void vexa_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback callback,
                                    void* context) {
    vexa_check(gpio != nullptr);
    vexa_check(callback != nullptr);
    VexaCriticalGuard critical;
    switch (gpio->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            add_hp_ulp_callback(gpio, cond, callback, context);
            break;
        case GpioTypeUulp:
            add_uulp_callback(gpio, cond, callback, context);
            break;
        default:
            vexa_crash(nullptr);
    }
}

// HP pin interrupt n serves HP slot n.
void IRQ052_Handler(void) {
    serve_slot(GpioTypeHp, 0);
}
void IRQ053_Handler(void) {
    serve_slot(GpioTypeHp, 1);
}
void IRQ054_Handler(void) {
    serve_slot(GpioTypeHp, 2);
}
void IRQ055_Handler(void) {
    serve_slot(GpioTypeHp, 3);
}
void IRQ056_Handler(void) {
    serve_slot(GpioTypeHp, 4);
}
void IRQ057_Handler(void) {
    serve_slot(GpioTypeHp, 5);
}
void IRQ058_Handler(void) {
    serve_slot(GpioTypeHp, 6);
}
void IRQ059_Handler(void) {
    serve_slot(GpioTypeHp, 7);
}

// The ULP slots share one interrupt.
void IRQ018_Handler(void) {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (vexa_hal_reg_read(slot_status(GpioTypeUlp, slot)) & VEXA_CHIP_GPIO_INTR_STATUS_INT_BIT) {
            serve_slot(GpioTypeUlp, slot);
        }
    }
}

void IRQ021_Handler(void) {
    for (uint32_t pin = 0; pin < kUulpInterruptPins; ++pin) {
        const uint32_t bit = 1u << (pin + 1);
        if (!(vexa_hal_reg_read(VEXA_CHIP_UULP_INTR_STATUS) & bit)) continue;
        const GpioUulpInterrupt& entry = gpio_interrupt.uulp[pin];
        if (entry.callback != nullptr) entry.callback(entry.context);
        vexa_hal_reg_write(VEXA_CHIP_UULP_INTR_CLEAR, bit);
    }
    if (vexa_hal_reg_read(VEXA_CHIP_UULP_INTR_STATUS) & kUulpFifthPinBit) vexa_crash("Not present");
}

// Group interrupts: never enabled.
void IRQ050_Handler(void) {
    vexa_crash("Not implemented");
}
void IRQ051_Handler(void) {
    vexa_crash("Not implemented");
}
void IRQ019_Handler(void) {
    vexa_crash("Not implemented");
}

}  // extern "C"
