#include "vexa_hal_clock.h"

#include "cmsis_core.h"
#include "core/check.h"
#include "core/log.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_reg.h"

namespace {

constexpr uint32_t kCoreHz = 180000000;
constexpr uint32_t kInterfacePllHz = 160000000;
constexpr uint32_t kPllReferenceHz = 40000000;
constexpr uint32_t kTickHz = 1000;
constexpr uint32_t kQspiSourceInterfacePll = 2;

// The clock block's registers, at the block the caller names.
struct ClockBlock {
    uint32_t base;

    uint32_t read(uint32_t offset) const { return vexa_hal_reg_read(base + offset); }
    void write(uint32_t offset, uint32_t value) const { vexa_hal_reg_write(base + offset, value); }
    void modify(uint32_t offset, uint32_t mask, uint32_t value) const {
        vexa_hal_reg_modify(base + offset, mask, value);
    }
};

uint32_t gate_mask(VexaHalBus bus) {
    return vexa_hal_bus[bus];
}

void qspi_clock_off(const ClockBlock& clk) {
    clk.write(VEXA_CHIP_M4CLK_ENABLE_CLR_REG2, gate_mask(VexaHalBusQSPI_CLK));
    clk.write(VEXA_CHIP_M4CLK_ENABLE_CLR_REG3,
              gate_mask(VexaHalBusQSPI_CLK_ONEHOT) | gate_mask(VexaHalBusQSPI_M4_SOC_SYNC));
}

void qspi_clock_on(const ClockBlock& clk) {
    clk.write(VEXA_CHIP_M4CLK_ENABLE_SET_REG2,
              gate_mask(VexaHalBusQSPI_CLK) | gate_mask(VexaHalBusQSPI_HCLK));
    clk.write(VEXA_CHIP_M4CLK_ENABLE_SET_REG3, gate_mask(VexaHalBusQSPI_CLK_ONEHOT));
}

}  // namespace

extern "C" {

void vexa_hal_clock_init_early(void) {
    SystemCoreClockUpdate();
}

void vexa_hal_clock_init(void) {
    vexa_check(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0) == 0);

    vexa_hal_reg_write(VEXA_CHIP_SETUP_REG_20280024, 0x200000);
    vexa_hal_reg_write(VEXA_CHIP_SETUP_REG_46008018, 0x10);
    vexa_hal_reg_set_bits(VEXA_CHIP_SETUP_REG_46008044, 1u << 4);

    vexa_check(RSI_CLK_SetSocPllFreq(M4CLK, kCoreHz, kPllReferenceHz) == 0);
    vexa_check(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0) == 0);

    SysTick_Config(SystemCoreClock / kTickHz);

    vexa_check(RSI_CLK_SetIntfPllFreq(M4CLK, kInterfacePllHz, kPllReferenceHz) == 0);
    vexa_check(vexa_hal_qspi_flash_clk_config(M4CLK, kQspiSourceInterfacePll, 0, 0, 1) == 0);

    NVIC_SetPriority(SysTick_IRQn, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), 15, 0));
    vexa_hal_reg_set_bits(VEXA_CHIP_SETUP_REG_24048120, 1u << 18);
    vexa_log_print_format(VexaLogLevelInfo, "VexaHalClock", "Init OK");
}

// The flash holding the rest of the code is unclocked while this runs; on the chip it runs from RAM.
uint32_t vexa_hal_qspi_flash_clk_config(M4CLK_Type* clock_block, uint32_t source, uint32_t swallow_enable,
                                        uint32_t odd_divide_enable, uint32_t divider) {
    if (clock_block == nullptr || divider > VEXA_CHIP_QSPI_CLK_DIV_MASK) return 1;
    const ClockBlock clk{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(clock_block))};

    qspi_clock_off(clk);
    switch (source) {
        case 1:
        case 2:
        case 3: {
            constexpr uint32_t kRunning[] = {0, VEXA_CHIP_PLL_STAT_MODEM_PLL_LOCK,
                                             VEXA_CHIP_PLL_STAT_INTF_PLL_LOCK,
                                             VEXA_CHIP_PLL_STAT_SOC_PLL_LOCK};
            if (!(clk.read(VEXA_CHIP_M4CLK_PLL_STAT_REG) & kRunning[source])) {
                qspi_clock_on(clk);
                return ERROR_CLOCK_NOT_ENABLED;
            }
        }
            [[fallthrough]];
        case 0:
            clk.modify(VEXA_CHIP_M4CLK_CONFIG_REG1,
                       VEXA_CHIP_QSPI_CLK_SEL_MASK << VEXA_CHIP_QSPI_CLK_SEL_SHIFT,
                       source << VEXA_CHIP_QSPI_CLK_SEL_SHIFT);
            break;
        case 4:
            clk.write(VEXA_CHIP_M4CLK_ENABLE_SET_REG3, gate_mask(VexaHalBusQSPI_M4_SOC_SYNC));
            break;
        default:
            qspi_clock_on(clk);
            return 1;
    }
    while (!(clk.read(VEXA_CHIP_M4CLK_PLL_STAT_REG) & VEXA_CHIP_PLL_STAT_QSPI_CLK_SWITCHED)) {
    }
    clk.modify(VEXA_CHIP_M4CLK_CONFIG_REG1,
               (VEXA_CHIP_QSPI_CLK_DIV_MASK << VEXA_CHIP_QSPI_CLK_DIV_SHIFT) |
                   VEXA_CHIP_QSPI_CLK_SWALLOW_BIT | VEXA_CHIP_QSPI_CLK_ODD_DIV_BIT,
               (divider << VEXA_CHIP_QSPI_CLK_DIV_SHIFT) |
                   (swallow_enable ? VEXA_CHIP_QSPI_CLK_SWALLOW_BIT : 0u) |
                   (odd_divide_enable ? VEXA_CHIP_QSPI_CLK_ODD_DIV_BIT : 0u));
    qspi_clock_on(clk);
    return 0;
}

}  // extern "C"
