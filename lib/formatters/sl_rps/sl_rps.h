#pragma once

// Text form of the network processor's firmware version.

#include <stdint.h>

#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t build;
    uint8_t security;
    uint8_t rom_id;
    uint8_t chip_id;
    uint8_t customer_id;
} SlRpsNwpVersion;

// Sets string to chip_id and rom_id in hex without separator, then major, minor, security, patch,
// customer_id and build in decimal, separated by full stops. Both arguments are required.
void sl_rps_format_nwp_version(VexaString* string, const SlRpsNwpVersion* data);

#ifdef __cplusplus
}
#endif
