/* The facts that identify this co-processor and its security set-up, as ordered key/value text pairs:
 * the firmware's version record, the radio addresses and firmware of the network processor, and the
 * security settings of the chip's master boot record. */
#ifndef VEXA_HAL_INFO_H
#define VEXA_HAL_INFO_H

#include <stdint.h>

#include "toolbox/property.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The master boot record the chip keeps in flash. */
#define VEXA_HAL_INFO_MBR_ADDRESS 0x081F0000u
#define VEXA_HAL_INFO_MBR_SIZE 496u

typedef struct {
    uint8_t bytes[VEXA_HAL_INFO_MBR_SIZE];
} VexaHalInfo917Mbr;

/* Copies the boot record out of flash. */
void vexa_hal_info_read_mbr(VexaHalInfo917Mbr* mbr);

/* Emits every pair, in a fixed order, through out; the key and value are valid only during the call, and
 * last is true for the final pair only. Blocks on the network processor: call it from a thread. */
void vexa_hal_info_get(PropertyValueCallback out, char sep, void* context);

/* "none", "ctr", "xts", or "unknown" for any other mode. */
const char* vexa_hal_info_get_encryption_mode(uint8_t mode);

void vexa_hal_info_get_api_version(uint16_t* major, uint16_t* minor);

#ifdef __cplusplus
}
#endif

#endif
