#include "vexa_hal_init.h"

#include "sl_mbedtls.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_clock.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_memory.h"
#include "vexa_hal_os.h"
#include "vexa_hal_pwm.h"
#include "vexa_hal_random.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial_control.h"

extern "C" {

void vexa_hal_init_early(void) {
    vexa_hal_cortex_init_early();
    vexa_hal_clock_init_early();
    vexa_hal_bus_init_early();
    vexa_hal_dma_init_early();
    vexa_hal_resources_init_early();
    vexa_hal_os_init();
}

void vexa_hal_init(void) {
    vexa_hal_memory_init();
    vexa_hal_clock_init();
    vexa_hal_random_init();
    vexa_hal_serial_control_init();
    vexa_hal_interrupt_init();
    vexa_hal_resources_init();
    vexa_hal_pwm_init();
    sl_mbedtls_init();
}

}  // extern "C"
