// The clock block: peripheral clock gates, the SoC and interface PLLs, the application core's clock
// and the QSPI and USART clock multiplexers. PLLs take time to lock and multiplexers time to switch,
// both counted on the simulated clock; a multiplexer switches only once its new source runs. The
// simulated core counts cycles at 180 MHz whatever its clock source: the board runs at 180 MHz before
// and after the clock set-up, and nothing is timed in the short window on the ULP reference between.
#include "chip_i.h"

namespace vexa_chip {
namespace {

constexpr uint64_t pll_lock_time = 20 * cycles_per_us;
constexpr uint64_t clock_switch_time = 1 * cycles_per_us;
constexpr uint64_t never = UINT64_MAX;

struct Pll {
    uint32_t config;
    uint64_t locked_at;  // never while stopped

    bool locked(uint64_t now) const { return now >= locked_at; }
    uint32_t hz(uint64_t now) const {
        const uint32_t m = (config >> VEXA_CHIP_PLL_M_SHIFT) & VEXA_CHIP_PLL_M_MASK;
        const uint32_t n = (config >> VEXA_CHIP_PLL_N_SHIFT) & VEXA_CHIP_PLL_N_MASK;
        if (!locked(now)) return 0;
        return static_cast<uint32_t>(uint64_t{VEXA_CHIP_XTAL_HZ} / m * n);
    }
    void program(uint32_t value, uint64_t now) {
        config = value;
        const bool valid = (value & VEXA_CHIP_PLL_ENABLE_BIT) &&
                           ((value >> VEXA_CHIP_PLL_M_SHIFT) & VEXA_CHIP_PLL_M_MASK) != 0 &&
                           ((value >> VEXA_CHIP_PLL_N_SHIFT) & VEXA_CHIP_PLL_N_MASK) != 0;
        locked_at = valid ? now + pll_lock_time : never;
    }
};

// A clock multiplexer: done once the switch time has passed and the selected source runs.
struct Mux {
    uint32_t source;
    uint64_t switched_at;

    void select(uint32_t new_source, uint64_t now) {
        if (new_source == source) return;
        source = new_source;
        switched_at = now + clock_switch_time;
    }
};

struct ClockState {
    // Clock-enable registers 1 to 3, then the ULP soft-set register. The core, its bus and the QSPI
    // flash it executes from are clocked out of reset.
    uint32_t enable[4] = {
        0,
        gate_QSPI_CLK.mask | gate_QSPI_HCLK.mask | gate_ARM_CLK.mask,
        gate_BUS_CLK.mask | gate_M4_CORE_CLK.mask | gate_QSPI_CLK_ONEHOT.mask,
        0,
    };
    uint32_t config_reg1 = 0;  // QSPI clock: source 0 (ULP reference) out of reset
    uint32_t config_reg2 = 0;
    uint32_t config_reg4 = 0;
    // The boot loader hands over with the core on the SoC PLL at 180 MHz.
    uint32_t soc_clk_config = VEXA_CHIP_SOC_CLK_SEL_SOC_PLL;
    uint32_t ulp_config = 0;
    Pll soc_pll{VEXA_CHIP_PLL_ENABLE_BIT | (40u << VEXA_CHIP_PLL_M_SHIFT) | (180u << VEXA_CHIP_PLL_N_SHIFT),
                0};
    Pll intf_pll{0, never};
    Mux qspi_mux{0, 0};
    Mux usart0_mux{0, 0};
    Mux uart1_mux{0, 0};
    Mux soc_mux{VEXA_CHIP_SOC_CLK_SEL_SOC_PLL, 0};
};

ClockState clk;

// Frequency of a source of the application core's multiplexer, 0 while it does not run.
uint32_t soc_source_hz(uint32_t source, uint64_t now) {
    switch (source) {
        case VEXA_CHIP_SOC_CLK_SEL_ULP_REF:
            return VEXA_CHIP_ULP_REF_CLK_HZ;
        case VEXA_CHIP_SOC_CLK_SEL_SOC_PLL:
            return clk.soc_pll.hz(now);
        case VEXA_CHIP_SOC_CLK_SEL_INTF_PLL:
            return clk.intf_pll.hz(now);
        default:
            return 0;
    }
}

// QSPI multiplexer sources: 0 ULP reference, 1 modem PLL (not modelled: never runs), 2 interface PLL,
// 3 SoC PLL.
bool qspi_source_runs(uint32_t source, uint64_t now) {
    switch (source) {
        case 0:
            return true;
        case 2:
            return clk.intf_pll.locked(now);
        case 3:
            return clk.soc_pll.locked(now);
        default:
            return false;
    }
}

bool mux_done(const Mux& mux, bool source_runs, uint64_t now) {
    return now >= mux.switched_at && source_runs;
}

uint32_t pll_status(uint64_t now) {
    uint32_t status = 0;
    if (clk.intf_pll.locked(now)) status |= VEXA_CHIP_PLL_STAT_INTF_PLL_LOCK;
    if (clk.soc_pll.locked(now)) status |= VEXA_CHIP_PLL_STAT_SOC_PLL_LOCK;
    if (mux_done(clk.qspi_mux, qspi_source_runs(clk.qspi_mux.source, now), now)) {
        status |= VEXA_CHIP_PLL_STAT_QSPI_CLK_SWITCHED;
    }
    if (mux_done(clk.usart0_mux, true, now)) status |= VEXA_CHIP_PLL_STAT_USART0_CLK_SWITCHED;
    if (mux_done(clk.uart1_mux, true, now)) status |= VEXA_CHIP_PLL_STAT_UART1_CLK_SWITCHED;
    if (mux_done(clk.soc_mux, soc_source_hz(clk.soc_mux.source, now) != 0, now)) {
        status |= VEXA_CHIP_PLL_STAT_SOC_CLK_SWITCHED;
    }
    return status;
}

bool clock_read(uint32_t offset, uint32_t* value) {
    const uint64_t now = core_now_cycles();
    switch (offset) {
        case VEXA_CHIP_M4CLK_ENABLE_SET_REG1:
        case VEXA_CHIP_M4CLK_ENABLE_CLR_REG1:
            *value = clk.enable[0];
            return true;
        case VEXA_CHIP_M4CLK_ENABLE_SET_REG2:
        case VEXA_CHIP_M4CLK_ENABLE_CLR_REG2:
            *value = clk.enable[1];
            return true;
        case VEXA_CHIP_M4CLK_ENABLE_SET_REG3:
        case VEXA_CHIP_M4CLK_ENABLE_CLR_REG3:
            *value = clk.enable[2];
            return true;
        case VEXA_CHIP_M4CLK_CONFIG_REG1:
            *value = clk.config_reg1;
            return true;
        case VEXA_CHIP_M4CLK_CONFIG_REG2:
            *value = clk.config_reg2;
            return true;
        case VEXA_CHIP_M4CLK_CONFIG_REG4:
            *value = clk.config_reg4;
            return true;
        case VEXA_CHIP_M4CLK_SOC_CLK_CONFIG:
            *value = clk.soc_clk_config;
            return true;
        case VEXA_CHIP_M4CLK_PLL_STAT_REG:
            *value = pll_status(now);
            return true;
        case VEXA_CHIP_M4CLK_SOC_PLL_CONFIG:
            *value = clk.soc_pll.config;
            return true;
        case VEXA_CHIP_M4CLK_INTF_PLL_CONFIG:
            *value = clk.intf_pll.config;
            return true;
        default:
            return false;
    }
}

bool clock_write(uint32_t offset, uint32_t value) {
    const uint64_t now = core_now_cycles();
    switch (offset) {
        case VEXA_CHIP_M4CLK_ENABLE_SET_REG1:
        case VEXA_CHIP_M4CLK_ENABLE_SET_REG2:
        case VEXA_CHIP_M4CLK_ENABLE_SET_REG3:
            clk.enable[offset / 8] |= value;
            return true;
        case VEXA_CHIP_M4CLK_ENABLE_CLR_REG1:
        case VEXA_CHIP_M4CLK_ENABLE_CLR_REG2:
        case VEXA_CHIP_M4CLK_ENABLE_CLR_REG3:
            clk.enable[offset / 8] &= ~value;
            return true;
        case VEXA_CHIP_M4CLK_CONFIG_REG1:
            clk.config_reg1 = value;
            clk.qspi_mux.select((value >> VEXA_CHIP_QSPI_CLK_SEL_SHIFT) & VEXA_CHIP_QSPI_CLK_SEL_MASK, now);
            return true;
        case VEXA_CHIP_M4CLK_CONFIG_REG2:
            clk.config_reg2 = value;
            clk.usart0_mux.select(value & 0x7u, now);
            clk.uart1_mux.select((value >> 7) & 0x7u, now);
            return true;
        case VEXA_CHIP_M4CLK_CONFIG_REG4:
            clk.config_reg4 = value;
            return true;
        case VEXA_CHIP_M4CLK_SOC_CLK_CONFIG:
            clk.soc_clk_config = value;
            clk.soc_mux.select((value >> VEXA_CHIP_SOC_CLK_SEL_SHIFT) & VEXA_CHIP_SOC_CLK_SEL_MASK, now);
            return true;
        case VEXA_CHIP_M4CLK_PLL_STAT_REG:
            return true;  // read-only
        case VEXA_CHIP_M4CLK_SOC_PLL_CONFIG:
            clk.soc_pll.program(value, now);
            return true;
        case VEXA_CHIP_M4CLK_INTF_PLL_CONFIG:
            clk.intf_pll.program(value, now);
            return true;
        default:
            return false;
    }
}

// The ULP clock block: the soft-set register (gates set and cleared in place) and the ULP peripheral
// clock configuration.
constexpr uint32_t ulp_soft_set_offset = 0;
constexpr uint32_t ulp_config_offset = VEXA_CHIP_ULPCLK_CONFIG_REG - VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG;

bool ulp_clock_read(uint32_t offset, uint32_t* value) {
    if (offset == ulp_soft_set_offset) {
        *value = clk.enable[3];
        return true;
    }
    if (offset == ulp_config_offset) {
        *value = clk.ulp_config;
        return true;
    }
    return false;
}

bool ulp_clock_write(uint32_t offset, uint32_t value) {
    if (offset == ulp_soft_set_offset) {
        clk.enable[3] = value;
        return true;
    }
    if (offset == ulp_config_offset) {
        clk.ulp_config = value;
        return true;
    }
    return false;
}

}  // namespace

VEXA_CHIP_BLOCK(clock_block){VEXA_CHIP_M4CLK_BASE, VEXA_CHIP_M4CLK_SIZE, clock_read, clock_write};
VEXA_CHIP_BLOCK(ulp_clock_block){VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG, 0x40, ulp_clock_read, ulp_clock_write};

bool clock_gate_is_on(Gate gate) {
    return (clk.enable[gate.reg - 1] & gate.mask) != 0;
}

}  // namespace vexa_chip
