// The GPIO domains: HP and ULP blocks (pin configuration and data registers, eight edge-interrupt slots
// each), their pads, and the always-on (UULP) pins with their own interrupt block; plus the board's
// drive of the pads. Every change that can move a pad's level re-evaluates the pads and turns edges
// into interrupt status and interrupt lines.
#include <array>

#include "chip_i.h"
#include "vexa_chip_pins.h"

namespace vexa_chip {
namespace {

enum class Drive : uint8_t { Released, Low, High };

struct Pin {
    Drive board = Drive::Released;
    bool input = false;  // the level the domain last saw, for edge detection
    // Bounce in progress: changes left and the generation that owns the scheduled event.
    uint32_t bounce_left = 0;
    uint64_t bounce_interval = 0;
    uint32_t bounce_generation = 0;
    bool bounce_level = false;
};

struct Slot {
    uint32_t ctrl = 0;
    uint32_t status = 0;  // interrupt, rise and fall bits
    bool masked = true;
};

// An HP or ULP block.
template <uint32_t Pins>
struct GpioBlock {
    Gate gate;           // the block's clock
    uint32_t slot0_irq;  // the line of slot 0
    bool per_slot_line;  // every slot has a line of its own (else they share slot 0's)
    std::array<uint32_t, Pins> config;
    std::array<uint32_t, Pins> data{};
    std::array<Pin, Pins> pins{};
    std::array<Slot, VEXA_CHIP_GPIO_INTR_SLOTS> slots{};

    GpioBlock(Gate clock, uint32_t irq, bool per_slot)
        : gate(clock), slot0_irq(irq), per_slot_line(per_slot) {
        config.fill(VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT);
    }
    bool clocked() const { return clock_gate_is_on(gate); }
    uint32_t slot_irq(uint32_t index) const { return per_slot_line ? slot0_irq + index : slot0_irq; }
};

struct UulpState {
    std::array<uint32_t, VEXA_CHIP_UULP_GPIO_PINS> ctrl;
    std::array<Pin, VEXA_CHIP_UULP_GPIO_PINS> pins{};
    uint32_t mask = 0x3Eu;  // bits pin + 1, all masked out of reset
    uint32_t status = 0;
    uint32_t config = 0;

    UulpState() { ctrl.fill(VEXA_CHIP_UULP_CTRL_OEN_BIT); }
};

GpioBlock<VEXA_CHIP_HP_GPIO_PINS> hp{gate_EGPIO_CLK, VEXA_CHIP_IRQ_HP_GPIO_PIN0, true};
GpioBlock<VEXA_CHIP_ULP_GPIO_PINS> ulp{gate_UlpEGPIO_CLK_EN, VEXA_CHIP_IRQ_ULP_GPIO_PIN, false};
std::array<uint32_t, VEXA_CHIP_HP_GPIO_PINS> hp_pads{};
uint32_t ulp_pad_config[2] = {0, 0};
uint32_t ulp_pad_ren = 0;
std::array<uint32_t, VEXA_CHIP_ULP_GPIO_PINS> ulp_soc_gpio_mode{};
UulpState uulp;

uint32_t field(uint32_t word, uint32_t shift, uint32_t mask) {
    return (word >> shift) & mask;
}

// A pad the chip does not drive: the board's drive, else its pull.
bool undriven_level(Drive board, uint32_t pull) {
    if (board != Drive::Released) return board == Drive::High;
    return pull == VEXA_CHIP_PAD_PULL_UP;
}

// Pad levels and receiver enables, by domain.
bool hp_pad_level(uint32_t pin) {
    const uint32_t config = hp.config[pin];
    if (!(config & VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT)) return hp.data[pin] & 1u;
    return undriven_level(hp.pins[pin].board,
                          field(hp_pads[pin], VEXA_CHIP_PAD_PULL_SHIFT, VEXA_CHIP_PAD_PULL_MASK));
}

uint32_t ulp_pull(uint32_t pin) {
    const uint32_t reg = ulp_pad_config[pin < 8 ? 0 : 1];
    const uint32_t shift = (pin >= 4 && pin < 8) ? VEXA_CHIP_ULP_PAD_GROUP_HIGH_SHIFT : 0;
    return field(reg, shift + VEXA_CHIP_PAD_PULL_SHIFT, VEXA_CHIP_PAD_PULL_MASK);
}

bool ulp_pad_level(uint32_t pin) {
    if (!(ulp.config[pin] & VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT)) return ulp.data[pin] & 1u;
    return undriven_level(ulp.pins[pin].board, ulp_pull(pin));
}

bool uulp_pad_level(uint32_t pin) {
    const uint32_t ctrl = uulp.ctrl[pin];
    if (!(ctrl & VEXA_CHIP_UULP_CTRL_OEN_BIT)) return ctrl & VEXA_CHIP_UULP_CTRL_OUT_BIT;
    return undriven_level(uulp.pins[pin].board, VEXA_CHIP_PAD_PULL_NONE);  // these pads have no pulls
}

bool hp_input(uint32_t pin) {
    return (hp_pads[pin] & VEXA_CHIP_HP_PAD_REN_BIT) && hp_pad_level(pin);
}
bool ulp_input(uint32_t pin) {
    return (ulp_pad_ren & (1u << pin)) && ulp_pad_level(pin);
}
bool uulp_input(uint32_t pin) {
    return (uulp.ctrl[pin] & VEXA_CHIP_UULP_CTRL_REN_BIT) && uulp_pad_level(pin);
}

// An edge on a pin of an HP or ULP block reaches every slot that selects the pin for that edge.
template <uint32_t Pins>
void block_edge(GpioBlock<Pins>& block, uint32_t pin, bool rising) {
    for (uint32_t index = 0; index < VEXA_CHIP_GPIO_INTR_SLOTS; ++index) {
        Slot& slot = block.slots[index];
        const uint32_t selected =
            field(slot.ctrl, VEXA_CHIP_GPIO_INTR_PORT_SHIFT, VEXA_CHIP_GPIO_INTR_PORT_MASK) * 16 +
            field(slot.ctrl, VEXA_CHIP_GPIO_INTR_PIN_SHIFT, VEXA_CHIP_GPIO_INTR_PIN_MASK);
        if (selected != pin) continue;
        const uint32_t enable = rising ? VEXA_CHIP_GPIO_INTR_RISE_EN_BIT : VEXA_CHIP_GPIO_INTR_FALL_EN_BIT;
        if (!(slot.ctrl & enable)) continue;
        slot.status |= VEXA_CHIP_GPIO_INTR_STATUS_INT_BIT |
                       (rising ? VEXA_CHIP_GPIO_INTR_STATUS_RISE_BIT : VEXA_CHIP_GPIO_INTR_STATUS_FALL_BIT);
        if (!slot.masked) core_raise_irq(block.slot_irq(index));
    }
}

void uulp_edge(uint32_t pin, bool rising) {
    const uint32_t enable = rising ? (1u << pin) : (1u << (pin + 8));
    if (!(uulp.config & enable)) return;
    const uint32_t bit = 1u << (pin + 1);
    uulp.status |= bit;
    if (!(uulp.mask & bit)) core_raise_irq(VEXA_CHIP_IRQ_UULP_GPIO);
}

// Records the level each pin of a domain now sees and reports the changes as edges.
template <size_t N, typename Input, typename Edge>
void scan_pins(std::array<Pin, N>& pins, Input input_of, bool sees_edges, Edge on_edge) {
    for (uint32_t pin = 0; pin < N; ++pin) {
        const bool input = input_of(pin);
        if (input == pins[pin].input) continue;
        pins[pin].input = input;
        if (sees_edges) on_edge(pin, input);
    }
}

// Re-evaluates every pad; an unclocked GPIO block sees no edges (its pins' levels are still tracked).
void update_pins() {
    scan_pins(hp.pins, hp_input, hp.clocked(),
              [](uint32_t pin, bool rising) { block_edge(hp, pin, rising); });
    scan_pins(ulp.pins, ulp_input, ulp.clocked(),
              [](uint32_t pin, bool rising) { block_edge(ulp, pin, rising); });
    scan_pins(uulp.pins, uulp_input, true, uulp_edge);
}

// HP and ULP block registers.
template <uint32_t Pins>
bool block_read(GpioBlock<Pins>& block, uint32_t offset, uint32_t* value, bool (*input)(uint32_t)) {
    if (!block.clocked()) return false;
    if (offset < VEXA_CHIP_GPIO_INTR_BASE) {
        const uint32_t pin = offset / VEXA_CHIP_GPIO_PIN_STRIDE;
        if (pin >= Pins) return false;
        switch (offset % VEXA_CHIP_GPIO_PIN_STRIDE) {
            case VEXA_CHIP_GPIO_CONFIG_OFFSET:
                *value = block.config[pin];
                return true;
            case VEXA_CHIP_GPIO_DATA_OFFSET:
                *value = input(pin) ? 1u : 0u;
                return true;
            default:
                return false;
        }
    }
    const uint32_t index = (offset - VEXA_CHIP_GPIO_INTR_BASE) / VEXA_CHIP_GPIO_INTR_STRIDE;
    if (index >= VEXA_CHIP_GPIO_INTR_SLOTS) return false;
    const Slot& slot = block.slots[index];
    switch ((offset - VEXA_CHIP_GPIO_INTR_BASE) % VEXA_CHIP_GPIO_INTR_STRIDE) {
        case VEXA_CHIP_GPIO_INTR_CTRL_OFFSET:
            *value = slot.ctrl;
            return true;
        case VEXA_CHIP_GPIO_INTR_STATUS_OFFSET:
            *value = slot.status | (slot.masked ? VEXA_CHIP_GPIO_INTR_STATUS_MASK_SET_BIT : 0u);
            return true;
        default:
            return false;
    }
}

template <uint32_t Pins>
bool block_write(GpioBlock<Pins>& block, uint32_t offset, uint32_t value) {
    if (!block.clocked()) return false;
    if (offset < VEXA_CHIP_GPIO_INTR_BASE) {
        const uint32_t pin = offset / VEXA_CHIP_GPIO_PIN_STRIDE;
        if (pin >= Pins) return false;
        switch (offset % VEXA_CHIP_GPIO_PIN_STRIDE) {
            case VEXA_CHIP_GPIO_CONFIG_OFFSET:
                block.config[pin] = value;
                break;
            case VEXA_CHIP_GPIO_DATA_OFFSET:
                block.data[pin] = value & 1u;
                break;
            default:
                return false;
        }
        update_pins();
        return true;
    }
    const uint32_t index = (offset - VEXA_CHIP_GPIO_INTR_BASE) / VEXA_CHIP_GPIO_INTR_STRIDE;
    if (index >= VEXA_CHIP_GPIO_INTR_SLOTS) return false;
    Slot& slot = block.slots[index];
    switch ((offset - VEXA_CHIP_GPIO_INTR_BASE) % VEXA_CHIP_GPIO_INTR_STRIDE) {
        case VEXA_CHIP_GPIO_INTR_CTRL_OFFSET:
            slot.ctrl = value;
            return true;
        case VEXA_CHIP_GPIO_INTR_STATUS_OFFSET:
            slot.status &=
                ~(value & (VEXA_CHIP_GPIO_INTR_STATUS_INT_BIT | VEXA_CHIP_GPIO_INTR_STATUS_RISE_BIT |
                           VEXA_CHIP_GPIO_INTR_STATUS_FALL_BIT));
            if (value & VEXA_CHIP_GPIO_INTR_STATUS_MASK_SET_BIT) slot.masked = true;
            if (value & VEXA_CHIP_GPIO_INTR_STATUS_MASK_CLR_BIT) {
                slot.masked = false;
                // An edge seen while masked is delivered once the slot is unmasked.
                if (slot.status & VEXA_CHIP_GPIO_INTR_STATUS_INT_BIT) {
                    core_raise_irq(block.slot_irq(index));
                }
            }
            return true;
        default:
            return false;
    }
}

bool hp_gpio_read(uint32_t offset, uint32_t* value) {
    return block_read(hp, offset, value, hp_input);
}
bool hp_gpio_write(uint32_t offset, uint32_t value) {
    return block_write(hp, offset, value);
}
bool ulp_gpio_read(uint32_t offset, uint32_t* value) {
    return block_read(ulp, offset, value, ulp_input);
}
bool ulp_gpio_write(uint32_t offset, uint32_t value) {
    return block_write(ulp, offset, value);
}

// Pads.
bool hp_pad_read(uint32_t offset, uint32_t* value) {
    *value = hp_pads[offset / VEXA_CHIP_HP_PAD_STRIDE];
    return true;
}
bool hp_pad_write(uint32_t offset, uint32_t value) {
    hp_pads[offset / VEXA_CHIP_HP_PAD_STRIDE] = value;
    update_pins();
    return true;
}

uint32_t* ulp_pad_register(uint32_t offset) {
    switch (offset) {
        case VEXA_CHIP_ULP_PAD_CONFIG0 - VEXA_CHIP_ULP_PAD_CONFIG0:
            return &ulp_pad_config[0];
        case VEXA_CHIP_ULP_PAD_CONFIG1 - VEXA_CHIP_ULP_PAD_CONFIG0:
            return &ulp_pad_config[1];
        case VEXA_CHIP_ULP_PAD_REN - VEXA_CHIP_ULP_PAD_CONFIG0:
            return &ulp_pad_ren;
        default:
            return nullptr;
    }
}
bool ulp_pad_read(uint32_t offset, uint32_t* value) {
    uint32_t* reg = ulp_pad_register(offset);
    if (reg == nullptr) return false;
    *value = *reg;
    return true;
}
bool ulp_pad_write(uint32_t offset, uint32_t value) {
    uint32_t* reg = ulp_pad_register(offset);
    if (reg == nullptr) return false;
    *reg = value;
    update_pins();
    return true;
}

bool ulp_soc_gpio_mode_read(uint32_t offset, uint32_t* value) {
    *value = ulp_soc_gpio_mode[offset / 4];
    return true;
}
bool ulp_soc_gpio_mode_write(uint32_t offset, uint32_t value) {
    ulp_soc_gpio_mode[offset / 4] = value & VEXA_CHIP_ULP_SOC_GPIO_MODE_MASK;
    return true;
}

// Always-on pins.
bool uulp_ctrl_read(uint32_t offset, uint32_t* value) {
    *value = uulp.ctrl[offset / 4];
    return true;
}
bool uulp_ctrl_write(uint32_t offset, uint32_t value) {
    uulp.ctrl[offset / 4] = value;
    update_pins();
    return true;
}

bool uulp_intr_read(uint32_t offset, uint32_t* value) {
    switch (VEXA_CHIP_UULP_INTR_BASE + offset) {
        case VEXA_CHIP_UULP_INTR_MASK_SET:
        case VEXA_CHIP_UULP_INTR_MASK_CLR:
            *value = uulp.mask;
            return true;
        case VEXA_CHIP_UULP_INTR_CLEAR:
            *value = 0;
            return true;
        case VEXA_CHIP_UULP_INTR_STATUS:
            *value = uulp.status;
            return true;
        case VEXA_CHIP_UULP_INTR_CONFIG:
            *value = uulp.config;
            return true;
        case VEXA_CHIP_UULP_GPIO_INPUT: {
            uint32_t bits = 0;
            for (uint32_t pin = 0; pin < VEXA_CHIP_UULP_GPIO_PINS; ++pin)
                bits |= uulp_input(pin) ? 1u << pin : 0u;
            *value = bits;
            return true;
        }
        default:
            return false;
    }
}

bool uulp_intr_write(uint32_t offset, uint32_t value) {
    switch (VEXA_CHIP_UULP_INTR_BASE + offset) {
        case VEXA_CHIP_UULP_INTR_MASK_SET:
            uulp.mask |= value;
            return true;
        case VEXA_CHIP_UULP_INTR_MASK_CLR:
            uulp.mask &= ~value;
            if (uulp.status & ~uulp.mask) core_raise_irq(VEXA_CHIP_IRQ_UULP_GPIO);
            return true;
        case VEXA_CHIP_UULP_INTR_CLEAR:
            uulp.status &= ~value;
            return true;
        case VEXA_CHIP_UULP_INTR_CONFIG:
            uulp.config = value;
            return true;
        case VEXA_CHIP_UULP_INTR_STATUS:
        case VEXA_CHIP_UULP_GPIO_INPUT:
            return true;  // read-only
        default:
            return false;
    }
}

Pin& pin_of(VexaChipGpioDomain domain, uint32_t pin) {
    switch (domain) {
        case VexaChipGpioDomainHp:
            if (pin < VEXA_CHIP_HP_GPIO_PINS) return hp.pins[pin];
            break;
        case VexaChipGpioDomainUlp:
            if (pin < VEXA_CHIP_ULP_GPIO_PINS) return ulp.pins[pin];
            break;
        case VexaChipGpioDomainUulp:
            if (pin < VEXA_CHIP_UULP_GPIO_PINS) return uulp.pins[pin];
            break;
        default:
            break;
    }
    chip_fatal("board: GPIO domain %u has no pin %u", domain, pin);
}

void drive_locked(VexaChipGpioDomain domain, uint32_t pin, Drive drive) {
    pin_of(domain, pin).board = drive;
    update_pins();
}

// The bounce events carry the pad as (domain << 8 | pin) and run one change each.
void bounce_step(void* arg);

void schedule_bounce_step(VexaChipGpioDomain domain, uint32_t pin, Pin& state, uint64_t now) {
    const uintptr_t code = (uintptr_t{domain} << 8) | pin | (uintptr_t{state.bounce_generation} << 16);
    core_schedule(now + state.bounce_interval, bounce_step, reinterpret_cast<void*>(code));
}

void bounce_step(void* arg) {
    const uintptr_t code = reinterpret_cast<uintptr_t>(arg);
    const auto domain = static_cast<VexaChipGpioDomain>((code >> 8) & 0xFF);
    const uint32_t pin = code & 0xFF;
    const uint32_t generation = static_cast<uint32_t>(code >> 16);
    ChipGuard guard(chip_lock());
    Pin& state = pin_of(domain, pin);
    if (state.bounce_generation != generation || state.bounce_left == 0) return;
    --state.bounce_left;
    // Odd steps fall back to the old level, even steps return to the new one; the last step is even.
    const bool level = (state.bounce_left % 2 == 0) ? state.bounce_level : !state.bounce_level;
    drive_locked(domain, pin, level ? Drive::High : Drive::Low);
    if (state.bounce_left > 0) schedule_bounce_step(domain, pin, state, core_now_cycles());
}

}  // namespace

VEXA_CHIP_BLOCK(hp_gpio_block){VEXA_CHIP_HP_GPIO_BASE, VEXA_CHIP_GPIO_BLOCK_SIZE, hp_gpio_read,
                               hp_gpio_write};
VEXA_CHIP_BLOCK(ulp_gpio_block){VEXA_CHIP_ULP_GPIO_BASE, VEXA_CHIP_GPIO_BLOCK_SIZE, ulp_gpio_read,
                                ulp_gpio_write};
VEXA_CHIP_BLOCK(hp_pad_block){VEXA_CHIP_HP_PAD_BASE, VEXA_CHIP_HP_PAD_STRIDE* VEXA_CHIP_HP_GPIO_PINS,
                              hp_pad_read, hp_pad_write};
VEXA_CHIP_BLOCK(ulp_pad_block){VEXA_CHIP_ULP_PAD_CONFIG0, 12, ulp_pad_read, ulp_pad_write};
VEXA_CHIP_BLOCK(ulp_soc_gpio_mode_block){VEXA_CHIP_ULP_SOC_GPIO_MODE_BASE, 4 * VEXA_CHIP_ULP_GPIO_PINS,
                                         ulp_soc_gpio_mode_read, ulp_soc_gpio_mode_write};
VEXA_CHIP_BLOCK(uulp_gpio_ctrl_block){VEXA_CHIP_UULP_GPIO_CTRL_BASE, 4 * VEXA_CHIP_UULP_GPIO_PINS,
                                      uulp_ctrl_read, uulp_ctrl_write};
VEXA_CHIP_BLOCK(uulp_intr_block){VEXA_CHIP_UULP_INTR_BASE, 0x18, uulp_intr_read, uulp_intr_write};

}  // namespace vexa_chip

using namespace vexa_chip;

extern "C" void vexa_chip_pin_drive(VexaChipGpioDomain domain, uint32_t pin, bool level) {
    ChipGuard guard(chip_lock());
    Pin& state = pin_of(domain, pin);
    ++state.bounce_generation;
    state.bounce_left = 0;
    drive_locked(domain, pin, level ? Drive::High : Drive::Low);
}

extern "C" void vexa_chip_pin_release(VexaChipGpioDomain domain, uint32_t pin) {
    ChipGuard guard(chip_lock());
    Pin& state = pin_of(domain, pin);
    ++state.bounce_generation;
    state.bounce_left = 0;
    drive_locked(domain, pin, Drive::Released);
}

extern "C" void vexa_chip_pin_bounce(VexaChipGpioDomain domain, uint32_t pin, bool level, uint32_t bounces,
                                     uint32_t interval_us) {
    ChipGuard guard(chip_lock());
    Pin& state = pin_of(domain, pin);
    ++state.bounce_generation;
    state.bounce_level = level;
    state.bounce_left = 2 * bounces;
    state.bounce_interval = uint64_t{interval_us} * cycles_per_us;
    drive_locked(domain, pin, level ? Drive::High : Drive::Low);
    if (state.bounce_left > 0) schedule_bounce_step(domain, pin, state, core_now_cycles());
}

extern "C" bool vexa_chip_pin_level(VexaChipGpioDomain domain, uint32_t pin) {
    ChipGuard guard(chip_lock());
    pin_of(domain, pin);
    switch (domain) {
        case VexaChipGpioDomainHp:
            return hp_pad_level(pin);
        case VexaChipGpioDomainUlp:
            return ulp_pad_level(pin);
        default:
            return uulp_pad_level(pin);
    }
}
