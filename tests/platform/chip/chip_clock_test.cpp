// The clock block and the vendor clock drivers over it.
#include <gtest/gtest.h>

#include "chip_test_support.h"
#include "death_test.h"
#include "vexa_sdk_clock.h"

using namespace chip_test;

namespace {

constexpr uint32_t kUdmaGate = 1u << 6;  // clock-enable register 2

class ChipClock : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
};

uint32_t pll_status() {
    return rd(m4clk(VEXA_CHIP_M4CLK_PLL_STAT_REG));
}

uint32_t pll_config(uint32_t m, uint32_t n) {
    return VEXA_CHIP_PLL_ENABLE_BIT | (m << VEXA_CHIP_PLL_M_SHIFT) | (n << VEXA_CHIP_PLL_N_SHIFT);
}

TEST_F(ChipClock, GateRegistersSwitchOnlyTheWrittenBitsAndBothReadTheEnables) {
    const uint32_t at_reset = rd(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG2));
    EXPECT_EQ(at_reset & kUdmaGate, 0u);
    EXPECT_NE(at_reset, 0u) << "the core's own clocks run out of reset";

    wr(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG2), kUdmaGate);
    EXPECT_EQ(rd(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG2)), at_reset | kUdmaGate);
    EXPECT_EQ(rd(m4clk(VEXA_CHIP_M4CLK_ENABLE_CLR_REG2)), at_reset | kUdmaGate);

    wr(m4clk(VEXA_CHIP_M4CLK_ENABLE_CLR_REG2), kUdmaGate);
    EXPECT_EQ(rd(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG2)), at_reset);
}

TEST_F(ChipClock, PllReportsLockOnlyAfterItsLockTime) {
    EXPECT_EQ(pll_status() & VEXA_CHIP_PLL_STAT_INTF_PLL_LOCK, 0u);
    wr(m4clk(VEXA_CHIP_M4CLK_INTF_PLL_CONFIG), pll_config(40, 160));
    EXPECT_EQ(pll_status() & VEXA_CHIP_PLL_STAT_INTF_PLL_LOCK, 0u);
    vexa_sim::run_for(1);
    EXPECT_NE(pll_status() & VEXA_CHIP_PLL_STAT_INTF_PLL_LOCK, 0u);

    // Stopping it loses the lock at once.
    wr(m4clk(VEXA_CHIP_M4CLK_INTF_PLL_CONFIG), 0);
    EXPECT_EQ(pll_status() & VEXA_CHIP_PLL_STAT_INTF_PLL_LOCK, 0u);
}

TEST_F(ChipClock, QspiClockSwitchCompletesOnlyOnceItsSourceRuns) {
    ASSERT_NE(pll_status() & VEXA_CHIP_PLL_STAT_QSPI_CLK_SWITCHED, 0u);
    wr(m4clk(VEXA_CHIP_M4CLK_CONFIG_REG1), 2);  // the interface PLL, still stopped
    vexa_sim::run_for(2);
    EXPECT_EQ(pll_status() & VEXA_CHIP_PLL_STAT_QSPI_CLK_SWITCHED, 0u);

    wr(m4clk(VEXA_CHIP_M4CLK_INTF_PLL_CONFIG), pll_config(40, 160));
    vexa_sim::run_for(1);
    EXPECT_NE(pll_status() & VEXA_CHIP_PLL_STAT_QSPI_CLK_SWITCHED, 0u);
}

TEST_F(ChipClock, UndecodedClockRegisterIsABusError) {
    EXPECT_EXIT(rd(m4clk(0x40)), vexa_test::halted(), "bus error: read of 0x46000040");
}

TEST_F(ChipClock, PllDriverRejectsSettingsThePllCannotMake) {
    struct Case {
        const M4CLK_Type* block;
        uint32_t hz;
        uint32_t reference_hz;
        uint32_t result;
    };
    const Case cases[] = {
        {M4CLK, 180000000, 40000000, RSI_OK},
        {M4CLK, 1000000, 40000000, RSI_OK},
        {M4CLK, 181000000, 40000000, ERROR_INVALID_PARAM},  // above the PLL's range
        {M4CLK, 179500000, 40000000, ERROR_INVALID_PARAM},  // not whole MHz
        {M4CLK, 0, 40000000, ERROR_INVALID_PARAM},
        {M4CLK, 180000000, 64000000, ERROR_INVALID_PARAM},  // reference divider does not fit
        {M4CLK, 180000000, 0, ERROR_INVALID_PARAM},
        {nullptr, 180000000, 40000000, ERROR_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        uint32_t result = 0;
        in_task([&] { result = RSI_CLK_SetIntfPllFreq(c.block, c.hz, c.reference_hz); });
        EXPECT_EQ(result, c.result) << c.hz << " Hz from " << c.reference_hz << " Hz";
    }
}

TEST_F(ChipClock, CoreClockValueFollowsTheSourceTheCoreRunsOn) {
    uint32_t at_reset = 0, on_reference = 0, unlocked = 0, on_interface_pll = 0, divided = 0;
    uint32_t r1 = 1, r2 = 1, r3 = 1, r4 = 1;
    in_task([&] {
        SystemCoreClock = 0;
        SystemCoreClockUpdate();
        at_reset = SystemCoreClock;
        r1 = clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0);
        on_reference = SystemCoreClock;
        unlocked = clk_m4_soc_clk_config(M4CLK, M4_INTFPLLCLK, 0);
        r2 = RSI_CLK_SetIntfPllFreq(M4CLK, 160000000, 40000000);
        r3 = clk_m4_soc_clk_config(M4CLK, M4_INTFPLLCLK, 0);
        on_interface_pll = SystemCoreClock;
        r4 = clk_m4_soc_clk_config(M4CLK, M4_INTFPLLCLK, 2);
        divided = SystemCoreClock;
    });
    EXPECT_EQ(at_reset, 180000000u);
    EXPECT_EQ(r1, RSI_OK);
    EXPECT_EQ(on_reference, VEXA_CHIP_ULP_REF_CLK_HZ);
    EXPECT_EQ(unlocked, ERROR_CLOCK_NOT_ENABLED);
    EXPECT_EQ(r2, RSI_OK);
    EXPECT_EQ(r3, RSI_OK);
    EXPECT_EQ(on_interface_pll, 160000000u);
    EXPECT_EQ(r4, RSI_OK);
    EXPECT_EQ(divided, 80000000u);
}

}  // namespace
