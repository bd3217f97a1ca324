#include "vexa_hal_random.h"

#include <string.h>

#include "core/critical.h"
#include "core/log.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_reg.h"

#define TAG "RNG"

namespace {

constexpr uint32_t kControl = VEXA_CHIP_HWRNG_BASE + VEXA_CHIP_HWRNG_CTRL;
constexpr uint32_t kRandom = VEXA_CHIP_HWRNG_BASE + VEXA_CHIP_HWRNG_RANDOM;

}  // namespace

extern "C" {

void vexa_hal_random_init(void) {
    vexa_log_print_format(VexaLogLevelDebug, TAG, "Initializing RNG");
    vexa_hal_bus_enable(VexaHalBusHWRNG_PCLK);
}

void vexa_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    // The network stack and the Matter layer both draw from the generator without a lock in common, and a
    // fill that stopped the generator under another would leave that one reading a stopped generator:
    // each fill runs whole, from start to stop. The generator yields a fresh word per read once started;
    // there is no ready flag to wait for.
    VexaCriticalGuard critical;
    vexa_hal_reg_write(kControl, VEXA_CHIP_HWRNG_CTRL_START_BIT);
    for (uint32_t offset = 0; offset < len; offset += sizeof(uint32_t)) {
        const uint32_t word = vexa_hal_reg_read(kRandom);
        const uint32_t remaining = len - offset;
        memcpy(buf + offset, &word, remaining < sizeof(word) ? remaining : sizeof(word));
    }
    vexa_hal_reg_write(kControl, 0);
}

}  // extern "C"
