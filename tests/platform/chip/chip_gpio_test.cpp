// The GPIO domains: pad levels as the board and the chip drive them, edges into interrupt slots, and
// the board's bouncing contacts.
#include <gtest/gtest.h>

#include <vector>

#include "chip_test_support.h"
#include "cmsis_core.h"
#include "death_test.h"
#include "vexa_chip_pins.h"

using namespace chip_test;

namespace {

constexpr uint32_t kEgpioGate = 1u << 16;     // clock-enable register 3
constexpr uint32_t kUlpEgpioGate = 1u << 14;  // ULP soft-set register
constexpr uint32_t kPin = 50;                 // HP pin 50: port 3, pin 2 of the port

uint32_t hp_pad(uint32_t pin) {
    return VEXA_CHIP_HP_PAD_BASE + VEXA_CHIP_HP_PAD_STRIDE * pin;
}
uint32_t hp_config(uint32_t pin) {
    return VEXA_CHIP_HP_GPIO_BASE + VEXA_CHIP_GPIO_PIN_STRIDE * pin;
}
uint32_t hp_data(uint32_t pin) {
    return hp_config(pin) + VEXA_CHIP_GPIO_DATA_OFFSET;
}
uint32_t slot_ctrl(uint32_t block, uint32_t slot) {
    return block + VEXA_CHIP_GPIO_INTR_BASE + VEXA_CHIP_GPIO_INTR_STRIDE * slot;
}
uint32_t slot_status(uint32_t block, uint32_t slot) {
    return slot_ctrl(block, slot) + VEXA_CHIP_GPIO_INTR_STATUS_OFFSET;
}

bool pending(uint32_t irqn) {
    return NVIC_GetPendingIRQ(static_cast<IRQn_Type>(irqn)) != 0;
}
void clear_pending(uint32_t irqn) {
    NVIC_ClearPendingIRQ(static_cast<IRQn_Type>(irqn));
}

class ChipGpio : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        wr(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG3), kEgpioGate);
        wr(VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG, kUlpEgpioGate);
    }
};

TEST_F(ChipGpio, HpInputReadsThePadThroughItsReceiver) {
    struct Case {
        uint32_t pad;  // receiver and pull
        int board;     // -1 released, else the level driven
        uint32_t reads;
    };
    const uint32_t ren = VEXA_CHIP_HP_PAD_REN_BIT;
    const uint32_t up = VEXA_CHIP_PAD_PULL_UP << VEXA_CHIP_PAD_PULL_SHIFT;
    const uint32_t down = VEXA_CHIP_PAD_PULL_DOWN << VEXA_CHIP_PAD_PULL_SHIFT;
    const Case cases[] = {
        {up, 1, 0},                                           // receiver off: the block sees nothing
        {ren | up, -1, 1},                                    // released pad follows its pull
        {ren | down, -1, 0}, {ren, -1, 0}, {ren | up, 0, 0},  // the board's drive beats the pull
        {ren | down, 1, 1},
    };
    for (const Case& c : cases) {
        wr(hp_pad(kPin), c.pad);
        if (c.board < 0) {
            vexa_chip_pin_release(VexaChipGpioDomainHp, kPin);
        } else {
            vexa_chip_pin_drive(VexaChipGpioDomainHp, kPin, c.board != 0);
        }
        EXPECT_EQ(rd(hp_data(kPin)), c.reads) << "pad 0x" << std::hex << c.pad << " board " << c.board;
    }
}

TEST_F(ChipGpio, OutputPinCarriesTheDataRegister) {
    wr(hp_config(7), 0);  // output, plain GPIO
    wr(hp_data(7), 1);
    EXPECT_TRUE(vexa_chip_pin_level(VexaChipGpioDomainHp, 7));
    wr(hp_data(7), 0);
    EXPECT_FALSE(vexa_chip_pin_level(VexaChipGpioDomainHp, 7));
}

TEST_F(ChipGpio, UlpPadsShareTheirPullInGroupsOfFour) {
    wr(VEXA_CHIP_ULP_PAD_REN, (1u << 3) | (1u << 6) | (1u << 7));
    wr(VEXA_CHIP_ULP_PAD_CONFIG0, (VEXA_CHIP_PAD_PULL_UP << VEXA_CHIP_PAD_PULL_SHIFT)
                                      << VEXA_CHIP_ULP_PAD_GROUP_HIGH_SHIFT);  // pins 4 to 7
    const uint32_t ulp_data = VEXA_CHIP_ULP_GPIO_BASE + VEXA_CHIP_GPIO_DATA_OFFSET;
    EXPECT_EQ(rd(ulp_data + VEXA_CHIP_GPIO_PIN_STRIDE * 6), 1u);
    EXPECT_EQ(rd(ulp_data + VEXA_CHIP_GPIO_PIN_STRIDE * 7), 1u);
    EXPECT_EQ(rd(ulp_data + VEXA_CHIP_GPIO_PIN_STRIDE * 3), 0u);
}

TEST_F(ChipGpio, EdgeSetsSlotStatusAndRaisesItsLineOnlyWhileUnmasked) {
    const uint32_t line = VEXA_CHIP_IRQ_HP_GPIO_PIN0 + 2;
    wr(hp_pad(kPin), VEXA_CHIP_HP_PAD_REN_BIT | (VEXA_CHIP_PAD_PULL_UP << VEXA_CHIP_PAD_PULL_SHIFT));
    wr(slot_ctrl(VEXA_CHIP_HP_GPIO_BASE, 2), (3u << VEXA_CHIP_GPIO_INTR_PORT_SHIFT) |
                                                 (2u << VEXA_CHIP_GPIO_INTR_PIN_SHIFT) |
                                                 VEXA_CHIP_GPIO_INTR_FALL_EN_BIT);

    vexa_chip_pin_drive(VexaChipGpioDomainHp, kPin, false);  // masked out of reset
    EXPECT_EQ(rd(slot_status(VEXA_CHIP_HP_GPIO_BASE, 2)), VEXA_CHIP_GPIO_INTR_STATUS_INT_BIT |
                                                              VEXA_CHIP_GPIO_INTR_STATUS_FALL_BIT |
                                                              VEXA_CHIP_GPIO_INTR_STATUS_MASK_SET_BIT);
    EXPECT_FALSE(pending(line));

    wr(slot_status(VEXA_CHIP_HP_GPIO_BASE, 2), VEXA_CHIP_GPIO_INTR_STATUS_MASK_CLR_BIT);
    EXPECT_TRUE(pending(line)) << "an edge seen while masked is delivered on unmask";
    clear_pending(line);
    wr(slot_status(VEXA_CHIP_HP_GPIO_BASE, 2), 7);
    EXPECT_EQ(rd(slot_status(VEXA_CHIP_HP_GPIO_BASE, 2)), 0u);

    vexa_chip_pin_drive(VexaChipGpioDomainHp, kPin, true);  // rising: not enabled
    EXPECT_FALSE(pending(line));
    vexa_chip_pin_drive(VexaChipGpioDomainHp, kPin, false);
    EXPECT_TRUE(pending(line));
    EXPECT_FALSE(pending(VEXA_CHIP_IRQ_HP_GPIO_PIN0 + 3));
}

TEST_F(ChipGpio, UlpSlotsShareOneLine) {
    wr(VEXA_CHIP_ULP_PAD_REN, 1u << 9);
    for (uint32_t slot : {1u, 5u}) {
        wr(slot_ctrl(VEXA_CHIP_ULP_GPIO_BASE, slot),
           (9u << VEXA_CHIP_GPIO_INTR_PIN_SHIFT) | VEXA_CHIP_GPIO_INTR_RISE_EN_BIT);
        wr(slot_status(VEXA_CHIP_ULP_GPIO_BASE, slot), VEXA_CHIP_GPIO_INTR_STATUS_MASK_CLR_BIT);
    }
    vexa_chip_pin_drive(VexaChipGpioDomainUlp, 9, true);
    EXPECT_TRUE(pending(VEXA_CHIP_IRQ_ULP_GPIO_PIN));
    EXPECT_TRUE(rd(slot_status(VEXA_CHIP_ULP_GPIO_BASE, 1)) & VEXA_CHIP_GPIO_INTR_STATUS_RISE_BIT);
    EXPECT_TRUE(rd(slot_status(VEXA_CHIP_ULP_GPIO_BASE, 5)) & VEXA_CHIP_GPIO_INTR_STATUS_RISE_BIT);
}

TEST_F(ChipGpio, UnclockedBlockSeesNoEdges) {
    wr(m4clk(VEXA_CHIP_M4CLK_ENABLE_CLR_REG3), kEgpioGate);
    wr(hp_pad(kPin), VEXA_CHIP_HP_PAD_REN_BIT);
    vexa_chip_pin_drive(VexaChipGpioDomainHp, kPin, true);
    wr(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG3), kEgpioGate);
    EXPECT_EQ(rd(slot_status(VEXA_CHIP_HP_GPIO_BASE, 0)) & VEXA_CHIP_GPIO_INTR_STATUS_INT_BIT, 0u);
}

TEST_F(ChipGpio, UulpEdgesFollowConfigAndMask) {
    const uint32_t status_bit = 1u << 2;  // pin 1
    wr(VEXA_CHIP_UULP_GPIO_CTRL_BASE + 4, VEXA_CHIP_UULP_CTRL_REN_BIT | VEXA_CHIP_UULP_CTRL_OEN_BIT);
    vexa_chip_pin_drive(VexaChipGpioDomainUulp, 1, true);
    EXPECT_EQ(rd(VEXA_CHIP_UULP_GPIO_INPUT), 1u << 1);

    wr(VEXA_CHIP_UULP_INTR_CONFIG, 1u << (1 + 8));  // falling edges of pin 1
    vexa_chip_pin_drive(VexaChipGpioDomainUulp, 1, false);
    EXPECT_EQ(rd(VEXA_CHIP_UULP_INTR_STATUS), status_bit);
    EXPECT_FALSE(pending(VEXA_CHIP_IRQ_UULP_GPIO)) << "masked out of reset";
    wr(VEXA_CHIP_UULP_INTR_MASK_CLR, status_bit);
    EXPECT_TRUE(pending(VEXA_CHIP_IRQ_UULP_GPIO));

    wr(VEXA_CHIP_UULP_INTR_CLEAR, status_bit);
    EXPECT_EQ(rd(VEXA_CHIP_UULP_INTR_STATUS), 0u);
}

TEST_F(ChipGpio, BouncingContactSettlesAtItsLevel) {
    wr(VEXA_CHIP_UULP_GPIO_CTRL_BASE + 4 * 2, VEXA_CHIP_UULP_CTRL_REN_BIT | VEXA_CHIP_UULP_CTRL_OEN_BIT);
    vexa_chip_pin_drive(VexaChipGpioDomainUulp, 2, true);

    // Two bounces, one change every 2 ms: low, high, low, high, low.
    vexa_chip_pin_bounce(VexaChipGpioDomainUulp, 2, false, 2, 2000);
    std::vector<bool> levels{vexa_chip_pin_level(VexaChipGpioDomainUulp, 2)};
    for (int step = 0; step < 6; ++step) {
        vexa_sim::run_for(2);
        levels.push_back(vexa_chip_pin_level(VexaChipGpioDomainUulp, 2));
    }
    EXPECT_EQ(levels, (std::vector<bool>{false, true, false, true, false, false, false}));
}

TEST_F(ChipGpio, NewDriveCancelsABounceInProgress) {
    vexa_chip_pin_bounce(VexaChipGpioDomainUulp, 3, false, 5, 1000);
    vexa_chip_pin_drive(VexaChipGpioDomainUulp, 3, true);
    vexa_sim::run_for(20);
    EXPECT_TRUE(vexa_chip_pin_level(VexaChipGpioDomainUulp, 3));
}

TEST_F(ChipGpio, BoardDrivingAPinTheChipLacksIsFatal) {
    EXPECT_EXIT(vexa_chip_pin_drive(VexaChipGpioDomainUulp, 5, true), vexa_test::halted(),
                "board: GPIO domain 2 has no pin 5");
}

}  // namespace
