#include "vexa_hal_bus.h"

#include "core/check.h"
#include "core/critical.h"
#include "vexa_hal_reg.h"

#define VEXA_HAL_BUS_MASK(name, reg, bit) 1u << (bit),
const uint32_t vexa_hal_bus[VexaHalBusMAX] = {VEXA_CHIP_BUS_GATES(VEXA_HAL_BUS_MASK)};
#undef VEXA_HAL_BUS_MASK

namespace {

constexpr VexaHalBus kFirstRegister2 = VexaHalBusGEN_SPI_MST1_HCLK;
constexpr VexaHalBus kFirstRegister3 = VexaHalBusBUS_CLK;
constexpr VexaHalBus kFirstUlp = VexaHalBusUlpTOUCH_SENSOR_PCLK;

constexpr uint32_t register_of(uint32_t bus) {
    return bus >= kFirstUlp         ? VEXA_CHIP_GATE_REG_ULP
           : bus >= kFirstRegister3 ? 3
           : bus >= kFirstRegister2 ? 2
                                    : 1;
}

// The enum and the mask table come from two lists: every id must name the gate of the same place in the
// shared list, and its register must follow from the id.
struct ListedGate {
    VexaHalBus id;
    uint32_t reg;
};
#define VEXA_HAL_BUS_ENTRY(name, reg, bit) {VexaHalBus##name, reg},
constexpr ListedGate kListedGates[] = {VEXA_CHIP_BUS_GATES(VEXA_HAL_BUS_ENTRY)};
#undef VEXA_HAL_BUS_ENTRY
constexpr bool ids_follow_list() {
    for (uint32_t index = 0; index < VexaHalBusMAX; ++index) {
        if (kListedGates[index].id != index || kListedGates[index].reg != register_of(index)) return false;
    }
    return true;
}
static_assert(sizeof(kListedGates) / sizeof(kListedGates[0]) == VexaHalBusMAX && ids_follow_list());

void bus_switch(VexaHalBus bus, bool enable) {
    vexa_check(bus < VexaHalBusMAX);
    const uint32_t mask = vexa_hal_bus[bus];
    if (mask == 0) return;

    const __VexaCriticalInfo info = __vexa_critical_enter();
    const uint32_t reg = register_of(bus);
    if (reg == VEXA_CHIP_GATE_REG_ULP) {
        const uint32_t value = vexa_hal_reg_read(VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG);
        vexa_check(((value & mask) != 0) != enable);
        vexa_hal_reg_write(VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG, enable ? value | mask : value & ~mask);
    } else {
        // Set registers are 8 bytes apart, each followed by its clear register; both read the enables.
        const uint32_t set_address = VEXA_CHIP_M4CLK_BASE + VEXA_CHIP_M4CLK_ENABLE_SET_REG1 + 8 * (reg - 1);
        vexa_check(((vexa_hal_reg_read(set_address) & mask) != 0) != enable);
        vexa_hal_reg_write(enable ? set_address : set_address + 4, mask);
    }
    __vexa_critical_exit(info);
}

}  // namespace

extern "C" {

void vexa_hal_bus_init_early(void) {}

void vexa_hal_bus_enable(VexaHalBus bus) {
    bus_switch(bus, true);
}

void vexa_hal_bus_disable(VexaHalBus bus) {
    bus_switch(bus, false);
}

}  // extern "C"
