// The quadrature encoder interface (position counter, position and velocity interrupts, the velocity
// measurement period) and the board's rotary encoder, which drives its two phases.
#include <cstdlib>

#include "chip_i.h"
#include "vexa_chip_encoder.h"
#include "vexa_chip_pins.h"

namespace vexa_chip {
namespace {

constexpr uint32_t kAllEvents = VEXA_CHIP_QEI_INTR_POS_CNT_RESET | VEXA_CHIP_QEI_INTR_VELOCITY_LESS |
                                VEXA_CHIP_QEI_INTR_POS_MATCH | VEXA_CHIP_QEI_INTR_VELOCITY_DONE;

struct Qei {
    uint32_t ctrl = 0;
    uint32_t init = 0;
    uint16_t position = 0;
    uint32_t status = 0;
    uint32_t mask = kAllEvents;
    uint32_t clk_freq = 0;
    uint32_t delta_time = 0;
    uint32_t match = 0;
    uint32_t velocity_cmp = 0;
    int32_t velocity = 0;
    uint16_t period_start = 0;       // the counter at the start of the velocity period
    uint32_t period_generation = 0;  // owns the scheduled end of the period
};

struct Encoder {
    uint32_t phase = 0;  // quadrature state 0..3: A B = 00, 10, 11, 01
    int32_t left = 0;    // edges still to come, signed by direction
    uint64_t interval = 0;
    uint32_t generation = 0;
};

Qei qei;
Encoder encoder;

void raise_if_pending() {
    if (qei.status & ~qei.mask) core_raise_irq(VEXA_CHIP_IRQ_QEI);
}

bool velocity_running() {
    return qei.ctrl & VEXA_CHIP_QEI_CTRL_VELOCITY_START_BIT;
}

void period_end(void* arg);

void schedule_period(uint64_t now) {
    // The period is in microseconds of the velocity reference; at least one.
    const uint64_t us = qei.delta_time == 0 ? 1 : qei.delta_time;
    core_schedule(now + us * cycles_per_us, period_end,
                  reinterpret_cast<void*>(uintptr_t{qei.period_generation}));
}

void period_end(void* arg) {
    ChipGuard guard(chip_lock());
    if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)) != qei.period_generation ||
        !velocity_running())
        return;
    qei.velocity = static_cast<int16_t>(static_cast<uint16_t>(qei.position - qei.period_start));
    qei.period_start = qei.position;
    if (clock_gate_is_on(gate_QEI_PCLK)) {
        qei.status |= VEXA_CHIP_QEI_INTR_VELOCITY_DONE;
        if (static_cast<uint32_t>(std::abs(qei.velocity)) < qei.velocity_cmp)
            qei.status |= VEXA_CHIP_QEI_INTR_VELOCITY_LESS;
        raise_if_pending();
    }
    schedule_period(core_now_cycles());
}

void set_ctrl(uint32_t ctrl) {
    const bool was_running = velocity_running();
    qei.ctrl = ctrl;
    if (velocity_running() && !was_running) {
        qei.period_start = qei.position;
        ++qei.period_generation;
        schedule_period(core_now_cycles());
    } else if (!velocity_running() && was_running) {
        ++qei.period_generation;
    }
}

bool qei_read(uint32_t offset, uint32_t* value) {
    if (!clock_gate_is_on(gate_QEI_PCLK)) return false;
    switch (offset) {
        case VEXA_CHIP_QEI_CTRL_SET:
        case VEXA_CHIP_QEI_CTRL_RESET:
            *value = qei.ctrl;
            return true;
        case VEXA_CHIP_QEI_CNTLR_INIT:
            *value = qei.init;
            return true;
        case VEXA_CHIP_QEI_POSITION_CNT:
            *value = qei.position;
            return true;
        case VEXA_CHIP_QEI_INTR_STATUS:
            *value = qei.status;
            return true;
        case VEXA_CHIP_QEI_INTR_ACK:
            *value = 0;
            return true;
        case VEXA_CHIP_QEI_INTR_MASK:
        case VEXA_CHIP_QEI_INTR_UNMASK:
            *value = qei.mask;
            return true;
        case VEXA_CHIP_QEI_CLK_FREQ:
            *value = qei.clk_freq;
            return true;
        case VEXA_CHIP_QEI_DELTA_TIME:
            *value = qei.delta_time;
            return true;
        case VEXA_CHIP_QEI_POSITION_MATCH:
            *value = qei.match;
            return true;
        case VEXA_CHIP_QEI_VELOCITY_CMP:
            *value = qei.velocity_cmp;
            return true;
        case VEXA_CHIP_QEI_VELOCITY:
            *value = static_cast<uint32_t>(qei.velocity);
            return true;
        default:
            return false;
    }
}

bool qei_write(uint32_t offset, uint32_t value) {
    if (!clock_gate_is_on(gate_QEI_PCLK)) return false;
    switch (offset) {
        case VEXA_CHIP_QEI_CTRL_SET:
            set_ctrl(qei.ctrl | value);
            return true;
        case VEXA_CHIP_QEI_CTRL_RESET:
            set_ctrl(qei.ctrl & ~value);
            return true;
        case VEXA_CHIP_QEI_CNTLR_INIT:
            qei.init = value;
            return true;
        case VEXA_CHIP_QEI_POSITION_CNT:
            qei.position = static_cast<uint16_t>(value);
            qei.period_start = qei.position;
            return true;
        case VEXA_CHIP_QEI_INTR_ACK:
            qei.status &= ~value;
            return true;
        case VEXA_CHIP_QEI_INTR_MASK:
            qei.mask |= value & kAllEvents;
            return true;
        case VEXA_CHIP_QEI_INTR_UNMASK:
            qei.mask &= ~value;
            raise_if_pending();
            return true;
        case VEXA_CHIP_QEI_CLK_FREQ:
            qei.clk_freq = value;
            return true;
        case VEXA_CHIP_QEI_DELTA_TIME:
            qei.delta_time = value;
            return true;
        case VEXA_CHIP_QEI_POSITION_MATCH:
            qei.match = value & 0xFFFFu;
            return true;
        case VEXA_CHIP_QEI_VELOCITY_CMP:
            qei.velocity_cmp = value;
            return true;
        case VEXA_CHIP_QEI_INTR_STATUS:
        case VEXA_CHIP_QEI_VELOCITY:
            return true;  // read-only
        default:
            return false;
    }
}

bool pin_has_function(uint32_t block_base, uint32_t pin, uint32_t wanted) {
    uint32_t function = 0;
    bool output = false;
    return gpio_pin_config_locked(block_base, pin, &function, &output) && !output && function == wanted;
}

// The encoder's edges reach the counter only through the configured path: the ULP pads on their SoC
// function, the internal pads on the QEI function, the block clocked and decoding.
bool counting() {
    if (!clock_gate_is_on(gate_QEI_PCLK)) return false;
    if (((qei.init >> VEXA_CHIP_QEI_ENCODING_MODE_SHIFT) & VEXA_CHIP_QEI_ENCODING_MODE_MASK) == 0)
        return false;
    return pin_has_function(VEXA_CHIP_ULP_GPIO_BASE, 9, VEXA_CHIP_QEI_ULP_PIN_FUNCTION) &&
           pin_has_function(VEXA_CHIP_ULP_GPIO_BASE, 10, VEXA_CHIP_QEI_ULP_PIN_FUNCTION) &&
           pin_has_function(VEXA_CHIP_HP_GPIO_BASE, 73, VEXA_CHIP_QEI_HP_PIN_FUNCTION) &&
           pin_has_function(VEXA_CHIP_HP_GPIO_BASE, 74, VEXA_CHIP_QEI_HP_PIN_FUNCTION);
}

// One quadrature edge: the phases move one state and the counter follows.
void edge_locked(int32_t direction) {
    encoder.phase = (encoder.phase + (direction > 0 ? 1u : 3u)) & 3u;
    const bool a = encoder.phase == 1 || encoder.phase == 2;
    const bool b = encoder.phase >= 2;
    vexa_chip_pin_drive(VexaChipGpioDomainUlp, 9, a);
    vexa_chip_pin_drive(VexaChipGpioDomainUlp, 10, b);
    if (!counting()) return;
    const uint16_t old = qei.position;
    qei.position = static_cast<uint16_t>(old + (direction > 0 ? 1 : -1));
    if ((direction < 0 && old == 0) || (direction > 0 && qei.position == 0))
        qei.status |= VEXA_CHIP_QEI_INTR_POS_CNT_RESET;
    if (qei.position == qei.match) qei.status |= VEXA_CHIP_QEI_INTR_POS_MATCH;
}

void encoder_step(void* arg);

void schedule_step(uint64_t now) {
    core_schedule(now + encoder.interval, encoder_step,
                  reinterpret_cast<void*>(uintptr_t{encoder.generation}));
}

void encoder_step(void* arg) {
    ChipGuard guard(chip_lock());
    if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)) != encoder.generation || encoder.left == 0)
        return;
    const int32_t direction = encoder.left > 0 ? 1 : -1;
    encoder.left -= direction;
    edge_locked(direction);
    raise_if_pending();
    if (encoder.left != 0) schedule_step(core_now_cycles());
}

}  // namespace

VEXA_CHIP_BLOCK(qei_block){VEXA_CHIP_QEI_BASE, VEXA_CHIP_QEI_SIZE, qei_read, qei_write};

}  // namespace vexa_chip

using namespace vexa_chip;

extern "C" void vexa_chip_encoder_turn(int32_t counts, uint32_t interval_us) {
    ChipGuard guard(chip_lock());
    ++encoder.generation;
    encoder.left = 0;
    if (interval_us == 0) {
        const int32_t direction = counts > 0 ? 1 : -1;
        for (int32_t i = 0; i != counts; i += direction) edge_locked(direction);
        raise_if_pending();
        return;
    }
    encoder.left = counts;
    encoder.interval = uint64_t{interval_us} * cycles_per_us;
    if (counts != 0) encoder_step(reinterpret_cast<void*>(uintptr_t{encoder.generation}));
}
