/* Register access for the hardware layer: 32-bit registers by bus address. Every access is one bus
 * transaction; the set, clear and modify helpers are a read followed by a write and are not atomic
 * (callers that share a register with an interrupt hold a critical section). */
#ifndef VEXA_HAL_REG_H
#define VEXA_HAL_REG_H

#include <stdint.h>

#include "vexa_chip_bus.h"
#include "vexa_chip_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline uint32_t vexa_hal_reg_read(uint32_t address) {
    return vexa_chip_read32(address);
}

static inline void vexa_hal_reg_write(uint32_t address, uint32_t value) {
    vexa_chip_write32(address, value);
}

static inline void vexa_hal_reg_set_bits(uint32_t address, uint32_t mask) {
    vexa_hal_reg_write(address, vexa_hal_reg_read(address) | mask);
}

static inline void vexa_hal_reg_clear_bits(uint32_t address, uint32_t mask) {
    vexa_hal_reg_write(address, vexa_hal_reg_read(address) & ~mask);
}

/* Replaces the bits of `mask` with those of `value`. */
static inline void vexa_hal_reg_modify(uint32_t address, uint32_t mask, uint32_t value) {
    vexa_hal_reg_write(address, (vexa_hal_reg_read(address) & ~mask) | (value & mask));
}

#ifdef __cplusplus
}
#endif

#endif
