// The vendor clock drivers over the clock block of the chip.
#include "vexa_chip_bus.h"
#include "vexa_chip_regs.h"
#include "vexa_sdk_clock.h"

// The boot loader hands over with the core on the SoC PLL at 180 MHz.
uint32_t SystemCoreClock = 180'000'000;

namespace {

constexpr uint32_t mhz = 1'000'000;
constexpr uint32_t pll_max_hz = 180 * mhz;
// Status polls before a PLL lock or a clock switch is given up; far beyond the hardware's times.
constexpr uint32_t max_status_polls = 100'000;

uint32_t base_of(const M4CLK_Type* clock_block) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(clock_block));
}

uint32_t read(const M4CLK_Type* clock_block, uint32_t offset) {
    return vexa_chip_read32(base_of(clock_block) + offset);
}

void write(const M4CLK_Type* clock_block, uint32_t offset, uint32_t value) {
    vexa_chip_write32(base_of(clock_block) + offset, value);
}

bool wait_status(const M4CLK_Type* clock_block, uint32_t bit) {
    for (uint32_t poll = 0; poll < max_status_polls; ++poll) {
        if (read(clock_block, VEXA_CHIP_M4CLK_PLL_STAT_REG) & bit) return true;
    }
    return false;
}

uint32_t pll_hz(uint32_t config) {
    const uint32_t m = (config >> VEXA_CHIP_PLL_M_SHIFT) & VEXA_CHIP_PLL_M_MASK;
    const uint32_t n = (config >> VEXA_CHIP_PLL_N_SHIFT) & VEXA_CHIP_PLL_N_MASK;
    if (!(config & VEXA_CHIP_PLL_ENABLE_BIT) || m == 0) return 0;
    return static_cast<uint32_t>(uint64_t{VEXA_CHIP_XTAL_HZ} / m * n);
}

// The reference is divided down to 1 MHz and multiplied up to the output.
uint32_t set_pll(const M4CLK_Type* clock_block, uint32_t config_offset, uint32_t lock_bit, uint32_t pll_freq,
                 uint32_t pll_ref_clk) {
    if (clock_block == nullptr || pll_freq == 0 || pll_freq > pll_max_hz || pll_freq % mhz != 0 ||
        pll_ref_clk % mhz != 0) {
        return ERROR_INVALID_PARAM;
    }
    const uint32_t m = pll_ref_clk / mhz;
    const uint32_t n = pll_freq / mhz;
    if (m == 0 || m > VEXA_CHIP_PLL_M_MASK) return ERROR_INVALID_PARAM;
    write(clock_block, config_offset,
          VEXA_CHIP_PLL_ENABLE_BIT | (m << VEXA_CHIP_PLL_M_SHIFT) | (n << VEXA_CHIP_PLL_N_SHIFT));
    return wait_status(clock_block, lock_bit) ? RSI_OK : ERROR_PLL_NOT_LOCKED;
}

}  // namespace

extern "C" void SystemCoreClockUpdate(void) {
    const uint32_t config = read(M4CLK, VEXA_CHIP_M4CLK_SOC_CLK_CONFIG);
    const uint32_t source = (config >> VEXA_CHIP_SOC_CLK_SEL_SHIFT) & VEXA_CHIP_SOC_CLK_SEL_MASK;
    const uint32_t divider = (config >> VEXA_CHIP_SOC_CLK_DIV_SHIFT) & VEXA_CHIP_SOC_CLK_DIV_MASK;
    uint32_t hz = 0;
    switch (source) {
        case VEXA_CHIP_SOC_CLK_SEL_ULP_REF:
            hz = VEXA_CHIP_ULP_REF_CLK_HZ;
            break;
        case VEXA_CHIP_SOC_CLK_SEL_SOC_PLL:
            hz = pll_hz(read(M4CLK, VEXA_CHIP_M4CLK_SOC_PLL_CONFIG));
            break;
        case VEXA_CHIP_SOC_CLK_SEL_INTF_PLL:
            hz = pll_hz(read(M4CLK, VEXA_CHIP_M4CLK_INTF_PLL_CONFIG));
            break;
        default:
            break;
    }
    SystemCoreClock = hz / (divider == 0 ? 1 : divider);
}

extern "C" uint32_t clk_m4_soc_clk_config(M4CLK_Type* clock_block, M4_SOC_CLK_SRC_SEL_T source,
                                          uint32_t div_factor) {
    if (clock_block == nullptr || div_factor > VEXA_CHIP_SOC_CLK_DIV_MASK) return ERROR_INVALID_PARAM;
    uint32_t needed_lock = 0;
    switch (source) {
        case M4_ULPREFCLK:
            break;
        case M4_SOCPLLCLK:
            needed_lock = VEXA_CHIP_PLL_STAT_SOC_PLL_LOCK;
            break;
        case M4_INTFPLLCLK:
            needed_lock = VEXA_CHIP_PLL_STAT_INTF_PLL_LOCK;
            break;
        default:
            return ERROR_INVALID_PARAM;
    }
    if (needed_lock != 0 && !(read(clock_block, VEXA_CHIP_M4CLK_PLL_STAT_REG) & needed_lock)) {
        return ERROR_CLOCK_NOT_ENABLED;
    }
    write(clock_block, VEXA_CHIP_M4CLK_SOC_CLK_CONFIG,
          (static_cast<uint32_t>(source) << VEXA_CHIP_SOC_CLK_SEL_SHIFT) |
              (div_factor << VEXA_CHIP_SOC_CLK_DIV_SHIFT));
    if (!wait_status(clock_block, VEXA_CHIP_PLL_STAT_SOC_CLK_SWITCHED)) return ERROR_CLOCK_SWITCH_TIMEOUT;
    SystemCoreClockUpdate();
    return RSI_OK;
}

extern "C" uint32_t RSI_CLK_SetSocPllFreq(const M4CLK_Type* clock_block, uint32_t pll_freq,
                                          uint32_t pll_ref_clk) {
    return set_pll(clock_block, VEXA_CHIP_M4CLK_SOC_PLL_CONFIG, VEXA_CHIP_PLL_STAT_SOC_PLL_LOCK, pll_freq,
                   pll_ref_clk);
}

extern "C" uint32_t RSI_CLK_SetIntfPllFreq(const M4CLK_Type* clock_block, uint32_t pll_freq,
                                           uint32_t pll_ref_clk) {
    return set_pll(clock_block, VEXA_CHIP_M4CLK_INTF_PLL_CONFIG, VEXA_CHIP_PLL_STAT_INTF_PLL_LOCK, pll_freq,
                   pll_ref_clk);
}
