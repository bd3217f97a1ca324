// Shared by the chip model tests: a powered core in virtual time with the scheduler running, and
// register helpers for the test thread.
#pragma once

#include <cstdint>
#include <functional>

#include "vexa_chip_bus.h"
#include "vexa_chip_regs.h"
#include "vexa_sim.h"

namespace chip_test {

// Powers the core and starts the scheduler; the core is paused on return.
void boot();

// Runs body in a task and expects it to finish.
void in_task(const std::function<void()>& body);

inline uint32_t rd(uint32_t address) {
    return vexa_chip_read32(address);
}
inline void wr(uint32_t address, uint32_t value) {
    vexa_chip_write32(address, value);
}
inline uint32_t m4clk(uint32_t offset) {
    return VEXA_CHIP_M4CLK_BASE + offset;
}
inline uint32_t udma(uint32_t offset) {
    return VEXA_CHIP_UDMA0_BASE + offset;
}

}  // namespace chip_test
