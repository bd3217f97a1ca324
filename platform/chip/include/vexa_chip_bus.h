/* The chip's register space. The hardware layer reaches it through its register accessors; the board
 * and tests may read and write it directly. Each access is a switch point of the simulated core, and an
 * address that no block decodes makes the core take a bus fault. */
#ifndef VEXA_CHIP_BUS_H
#define VEXA_CHIP_BUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t vexa_chip_read32(uint32_t address);
void vexa_chip_write32(uint32_t address, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
