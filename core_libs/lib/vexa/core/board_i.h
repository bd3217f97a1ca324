#pragma once

// Board calls the core library makes (interrupt names for the crash report, the debug hook, the
// cycle-counter delay).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

const char* vexa_hal_interrupt_get_name(uint8_t exception_number);
void vexa_hal_debug_enable(void);
void vexa_hal_cortex_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
