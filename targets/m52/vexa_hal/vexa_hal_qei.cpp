#include "vexa_hal_qei.h"

#include "core/check.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_reg.h"
#include "vexa_hal_resources.h"

namespace {

struct VexaHalQei {
    VexaHalQeiState state;
    int pos;
    VexaHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
};

VexaHalQei qei_state{};

constexpr uint32_t kPositionEvents = VEXA_CHIP_QEI_INTR_POS_CNT_RESET | VEXA_CHIP_QEI_INTR_POS_MATCH;  // 0x11
constexpr uint32_t kVelocityEvents =
    VEXA_CHIP_QEI_INTR_VELOCITY_LESS | VEXA_CHIP_QEI_INTR_VELOCITY_DONE;  // 0x28
constexpr uint32_t kDeltaTime = 10000;                                    // the velocity measurement period
constexpr uint32_t kClockFrequency = 0x1FF;

uint32_t reg(uint32_t offset) {
    return VEXA_CHIP_QEI_BASE + offset;
}

uint16_t position_counter() {
    return static_cast<uint16_t>(vexa_hal_reg_read(reg(VEXA_CHIP_QEI_POSITION_CNT)));
}

// At rest the next movement counts from 0; while turning, the movement since the last report goes to
// the callback (a step from 0 back to 65535 is -1).
void report(uint16_t position) {
    if (qei_state.state == HalQeiStateIDLE) {
        qei_state.pos = 0;
        return;
    }
    const int16_t delta = static_cast<int16_t>(static_cast<uint16_t>(position - qei_state.pos));
    if (delta != 0 && qei_state.delta_pos_callback != nullptr)
        qei_state.delta_pos_callback(delta, qei_state.context);
    qei_state.pos = position;
}

void qei_isr(void*) {
    const uint32_t status = vexa_hal_reg_read(reg(VEXA_CHIP_QEI_INTR_STATUS));
    if (status & kPositionEvents) {
        if (qei_state.state == HalQeiStateIDLE) {
            qei_state.state = HalQeiStateStart;
            report(position_counter());
            vexa_hal_reg_write(reg(VEXA_CHIP_QEI_INTR_MASK), kPositionEvents);
            vexa_hal_reg_write(reg(VEXA_CHIP_QEI_INTR_UNMASK), kVelocityEvents);
            vexa_hal_reg_write(reg(VEXA_CHIP_QEI_CTRL_SET), VEXA_CHIP_QEI_CTRL_VELOCITY_START_BIT);
            vexa_hal_reg_write(reg(VEXA_CHIP_QEI_INTR_ACK), kVelocityEvents);
        }
        vexa_hal_reg_write(reg(VEXA_CHIP_QEI_INTR_ACK), kPositionEvents);
    }
    if (status & VEXA_CHIP_QEI_INTR_VELOCITY_DONE) {
        qei_state.state = HalQeiStateRotation;
        report(position_counter());
        vexa_hal_reg_write(reg(VEXA_CHIP_QEI_INTR_ACK), VEXA_CHIP_QEI_INTR_VELOCITY_DONE);
    }
    if (status & VEXA_CHIP_QEI_INTR_VELOCITY_LESS) {
        qei_state.state = HalQeiStateIDLE;
        report(position_counter());
        vexa_hal_reg_write(reg(VEXA_CHIP_QEI_CTRL_RESET), VEXA_CHIP_QEI_CTRL_VELOCITY_START_BIT);
        vexa_hal_reg_write(reg(VEXA_CHIP_QEI_INTR_ACK), kVelocityEvents);
        vexa_hal_reg_write(reg(VEXA_CHIP_QEI_INTR_MASK), kVelocityEvents);
        vexa_hal_reg_write(reg(VEXA_CHIP_QEI_POSITION_CNT), 0);
        vexa_hal_reg_write(reg(VEXA_CHIP_QEI_INTR_UNMASK), kPositionEvents);
    }
}

}  // namespace

extern "C" void vexa_hal_qei_init(void) {
    vexa_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_9);
    vexa_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_10);
    vexa_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn3QEI_PHA);
    vexa_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn3QEI_PHB);

    vexa_hal_bus_enable(VexaHalBusQEI_PCLK);
    vexa_hal_reg_modify(reg(VEXA_CHIP_QEI_CNTLR_INIT),
                        VEXA_CHIP_QEI_ENCODING_MODE_MASK << VEXA_CHIP_QEI_ENCODING_MODE_SHIFT,
                        1u << VEXA_CHIP_QEI_ENCODING_MODE_SHIFT);
    vexa_hal_reg_write(reg(VEXA_CHIP_QEI_CLK_FREQ), kClockFrequency);
    vexa_hal_reg_write(reg(VEXA_CHIP_QEI_DELTA_TIME), kDeltaTime);
    vexa_hal_reg_write(reg(VEXA_CHIP_QEI_POSITION_MATCH), 1);
    vexa_hal_reg_write(reg(VEXA_CHIP_QEI_VELOCITY_CMP), 1);
    vexa_hal_reg_write(reg(VEXA_CHIP_QEI_INTR_UNMASK), kPositionEvents);
    vexa_hal_reg_write(reg(VEXA_CHIP_QEI_INTR_MASK), VEXA_CHIP_QEI_INTR_VELOCITY_DONE);

    vexa_hal_interrupt_set_isr(VexaHalInterruptIdQEI, qei_isr, nullptr);
}

extern "C" void vexa_hal_qei_set_delta_pos_callback(VexaHalQeiDeltaPosCallback callback, void* context) {
    if (callback == nullptr) vexa_crash("VexaHalQei callback pointer NULL");
    qei_state.delta_pos_callback = callback;
    qei_state.context = context;
}

extern "C" VexaHalQeiState vexa_hal_qei_get_state(void) {
    return qei_state.state;
}
