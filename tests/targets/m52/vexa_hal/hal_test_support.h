// Shared by the hardware layer tests: a booted core with the core library, the log written to stderr
// (so death tests see crash reports) and the vector table installed.
#pragma once

#include <cstdint>
#include <functional>

#include "vexa_chip_bus.h"
#include "vexa_chip_regs.h"
#include "vexa_sim.h"

namespace hal_test {

// Powers the core and runs, in the reset context: the core library's init, the vector table, the
// cycle counter and the core clock value, then `early` (more of the board's early set-up), then the
// scheduler's start; then adds the log handler in a task. The core is paused on return.
void boot(const std::function<void()>& early = {});

// Runs body in a task and expects it to finish.
void in_task(const std::function<void()>& body);

inline uint32_t rd(uint32_t address) {
    return vexa_chip_read32(address);
}
inline void wr(uint32_t address, uint32_t value) {
    vexa_chip_write32(address, value);
}

}  // namespace hal_test
