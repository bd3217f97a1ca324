/*
 * Times microsecond delays and timeouts on the DWT cycle counter, which vexa_hal_cortex_init_early
 * enables and zeroes. Each call converts microseconds through cycles_for and compares an unsigned
 * difference from a start reading, so the counter's wrap does no harm.
 */
#include "vexa_hal_cortex.h"

#include "cmsis_core.h"
#include "core/check.h"
#include "vexa_sdk_clock.h"

namespace {

uint32_t cycles_for(uint32_t microseconds) {
    const uint32_t cycles_per_us = SystemCoreClock / 1000000u;
    // At 180 MHz cycles_per_us is 180, so counts below 23,860,929 pass; a core clock under 1 MHz
    // gives 0 and crashes.
    vexa_check(cycles_per_us != 0 && microseconds < UINT32_MAX / cycles_per_us);
    return microseconds * cycles_per_us;
}

}  // namespace

extern "C" {

void vexa_hal_cortex_init_early(void) {
    CoreDebug->DEMCR = CoreDebug->DEMCR | CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk;
    DWT->CTRL = DWT->CTRL | DWT_CTRL_CYCCNTENA_Msk;
    DWT->CYCCNT = 0;
}

void vexa_hal_cortex_delay_us(uint32_t microseconds) {
    const uint32_t cycles = cycles_for(microseconds);
    const uint32_t start = DWT->CYCCNT;
    while (DWT->CYCCNT - start < cycles) {
    }
}

VexaHalCortexTimer vexa_hal_cortex_timer_get(uint32_t timeout_us) {
    const uint32_t value = cycles_for(timeout_us);
    return VexaHalCortexTimer{DWT->CYCCNT, value};
}

bool vexa_hal_cortex_timer_is_expired(VexaHalCortexTimer timer) {
    return DWT->CYCCNT - timer.start >= timer.value;
}

void vexa_hal_debug_enable(void) {}

}  // extern "C"
