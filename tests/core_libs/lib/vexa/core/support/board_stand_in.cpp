// Stand-ins for the three board calls of the core library, until the board's own layer is linked:
// no interrupt has a name, the debug hook is empty, the delay spins on the cycle counter.
#include <cstdint>

#include "cmsis_core.h"
#include "core/check.h"

extern "C" const char* vexa_hal_interrupt_get_name(uint8_t) {
    return nullptr;
}

extern "C" void vexa_hal_debug_enable(void) {}

extern "C" void vexa_hal_cortex_delay_us(uint32_t microseconds) {
    // The board's limit: the cycle count must fit the 32-bit counter at 180 MHz.
    vexa_check(microseconds < 0xFFFFFFFFu / 180);
    uint32_t start = DWT->CYCCNT;
    uint32_t cycles = microseconds * 180;
    while (uint32_t(DWT->CYCCNT - start) < cycles) {
    }
}
