// Clocks, clock gates, the cycle counter's delays and timers, and the system tick hook.
#include "vexa_hal_clock.h"

#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "death_test.h"
#include "hal_test_support.h"
#include "task.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_os.h"

using namespace hal_test;

namespace {

uint32_t m4clk(uint32_t offset) {
    return rd(VEXA_CHIP_M4CLK_BASE + offset);
}

class HalClock : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
};

TEST_F(HalClock, GateMasksKeepTheBoardsBits) {
    struct Case {
        VexaHalBus bus;
        uint32_t bit;
    };
    const Case cases[] = {
        {VexaHalBusUSART1_PCLK, 0},
        {VexaHalBusCT_CLK, 9},
        {VexaHalBusHWRNG_PCLK, 22},
        {VexaHalBusULPSS_CLK, 31},
        {VexaHalBusGEN_SPI_MST1_HCLK, 0},
        {VexaHalBusUDMA_HCLK, 6},
        {VexaHalBusQEI_PCLK, 17},
        {VexaHalBusMCPWM_PCLK, 18},
        {VexaHalBusBUS_CLK, 0},
        {VexaHalBusEGPIO_CLK, 16},
        {VexaHalBusICACHE, 27},
        {VexaHalBusUlpTOUCH_SENSOR_PCLK, 31},
        {VexaHalBusUlpEGPIO_CLK_EN, 14},
        {VexaHalBusUlpSCLK_UART, 10},
        {VexaHalBusUlpPCLK_UART, 9},
        {VexaHalBusUlpPCM_FSYNC_START, 1},
        {VexaHalBusUlpPCM, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(vexa_hal_bus[c.bus], 1u << c.bit) << unsigned{c.bus};
}

TEST_F(HalClock, GateSwitchesOnAndOffAgain) {
    in_task([] { vexa_hal_bus_enable(VexaHalBusUDMA_HCLK); });
    EXPECT_TRUE(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG2) & (1u << 6));
    in_task([] { vexa_hal_bus_disable(VexaHalBusUDMA_HCLK); });
    EXPECT_FALSE(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG2) & (1u << 6));
    in_task([] { vexa_hal_bus_enable(VexaHalBusUDMA_HCLK); });
    EXPECT_TRUE(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG2) & (1u << 6));
}

TEST_F(HalClock, SwitchingAGateToItsStateCrashes) {
    in_task([] { vexa_hal_bus_enable(VexaHalBusUDMA_HCLK); });
    EXPECT_EXIT(in_task([] { vexa_hal_bus_enable(VexaHalBusUDMA_HCLK); }), vexa_test::halted(),
                "vexa_check failed");
    EXPECT_EXIT(in_task([] { vexa_hal_bus_disable(VexaHalBusUlpPCM); }), vexa_test::halted(),
                "vexa_check failed");
    EXPECT_EXIT(in_task([] { vexa_hal_bus_enable(VexaHalBusMAX); }), vexa_test::halted(),
                "vexa_check failed");
}

TEST_F(HalClock, UlpGateChangesOnlyItsOwnBit) {
    wr(VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG, 0x80000402);
    in_task([] { vexa_hal_bus_enable(VexaHalBusUlpPCM); });
    EXPECT_EQ(rd(VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG), 0x80000403u);
    in_task([] { vexa_hal_bus_disable(VexaHalBusUlpPCM); });
    EXPECT_EQ(rd(VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG), 0x80000402u);
}

TEST_F(HalClock, FullSetUpRunsTheCoreFromTheSocPllAndTheFlashFromTheInterfacePll) {
    in_task([] { vexa_hal_clock_init(); });
    EXPECT_EQ(SystemCoreClock, 180000000u);
    EXPECT_EQ(m4clk(VEXA_CHIP_M4CLK_SOC_CLK_CONFIG) & VEXA_CHIP_SOC_CLK_SEL_MASK,
              VEXA_CHIP_SOC_CLK_SEL_SOC_PLL);
    EXPECT_TRUE(m4clk(VEXA_CHIP_M4CLK_PLL_STAT_REG) & VEXA_CHIP_PLL_STAT_INTF_PLL_LOCK);
    const uint32_t qspi = m4clk(VEXA_CHIP_M4CLK_CONFIG_REG1);
    EXPECT_EQ(qspi & VEXA_CHIP_QSPI_CLK_SEL_MASK, 2u);
    EXPECT_EQ((qspi >> VEXA_CHIP_QSPI_CLK_DIV_SHIFT) & VEXA_CHIP_QSPI_CLK_DIV_MASK, 1u);
    EXPECT_EQ(SysTick->LOAD, 179999u);
    EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);
    EXPECT_EQ(rd(VEXA_CHIP_SETUP_REG_20280024), 0x200000u);
    EXPECT_EQ(rd(VEXA_CHIP_SETUP_REG_46008018), 0x10u);
    EXPECT_TRUE(rd(VEXA_CHIP_SETUP_REG_46008044) & (1u << 4));
    EXPECT_TRUE(rd(VEXA_CHIP_SETUP_REG_24048120) & (1u << 18));
}

TEST_F(HalClock, QspiClockSwitchReportsWhatItCouldNotDo) {
    struct Case {
        M4CLK_Type* block;
        uint32_t source;
        uint32_t divider;
        uint32_t result;
    };
    const Case cases[] = {
        {nullptr, 0, 1, 1},
        {M4CLK, 0, 64, 1},
        {M4CLK, 5, 1, 1},
        {M4CLK, 1, 1, ERROR_CLOCK_NOT_ENABLED},  // the modem PLL never runs on this board
        {M4CLK, 2, 1, ERROR_CLOCK_NOT_ENABLED},  // the interface PLL is not set up yet
        {M4CLK, 3, 2, 0},
        {M4CLK, 0, 63, 0},
        {M4CLK, 4, 1, 0},
    };
    const uint32_t qspi_gates2 = vexa_hal_bus[VexaHalBusQSPI_CLK] | vexa_hal_bus[VexaHalBusQSPI_HCLK];
    for (const Case& c : cases) {
        uint32_t result = 0xFFFF;
        in_task([&] { result = vexa_hal_qspi_flash_clk_config(c.block, c.source, 0, 0, c.divider); });
        EXPECT_EQ(result, c.result) << "source " << c.source << " divider " << c.divider;
        EXPECT_EQ(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG2) & qspi_gates2, qspi_gates2) << "flash clocked again";
    }
    EXPECT_TRUE(m4clk(VEXA_CHIP_M4CLK_ENABLE_SET_REG3) & vexa_hal_bus[VexaHalBusQSPI_M4_SOC_SYNC]);
}

TEST_F(HalClock, TimerLimitIsJustBelowTheCounterRange) {
    ASSERT_EQ(SystemCoreClock, 180000000u);
    VexaHalCortexTimer timer{};
    in_task([&] { timer = vexa_hal_cortex_timer_get(23860928); });
    EXPECT_EQ(timer.value, 23860928u * 180u);
    EXPECT_EXIT(in_task([] { vexa_hal_cortex_timer_get(23860929); }), vexa_test::halted(),
                "vexa_check failed");
    EXPECT_EXIT(in_task([] { vexa_hal_cortex_delay_us(23860929); }), vexa_test::halted(),
                "vexa_check failed");
}

TEST_F(HalClock, TimerExpiresAcrossTheCounterWrap) {
    bool zero_expired = false, early = true, late = false;
    in_task([&] {
        zero_expired = vexa_hal_cortex_timer_is_expired(vexa_hal_cortex_timer_get(0));
        DWT->CYCCNT = 0xFFFFFFFFu - 180u * 5;  // 5 us before the wrap
        const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(20);
        early = vexa_hal_cortex_timer_is_expired(timer);
        while (DWT->CYCCNT > 0x80000000u) {
        }
        vexa_hal_cortex_delay_us(20);
        late = vexa_hal_cortex_timer_is_expired(timer);
    });
    EXPECT_TRUE(zero_expired);
    EXPECT_FALSE(early);
    EXPECT_TRUE(late);
}

TEST_F(HalClock, DelaySpinsForItsTimeOnTheSimulatedClock) {
    uint64_t spent_us = 0;
    in_task([&] {
        const uint64_t start = vexa_sim_now_us();
        vexa_hal_cortex_delay_us(2500);
        spent_us = vexa_sim_now_us() - start;
    });
    EXPECT_GE(spent_us, 2500u);
    EXPECT_LT(spent_us, 2600u);
}

TEST(HalOsTick, TickBeforeTheSchedulerIsIgnored) {
    vexa_sim::power_on();
    TickType_t before = 1, after = 1;
    vexa_sim::reset([&] {
        before = xTaskGetTickCount();
        for (int tick = 0; tick < 5; ++tick) vexa_hal_os_tick();
        after = xTaskGetTickCount();
    });
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after, 0u);
}

}  // namespace
