#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CRC-32 of IEEE 802.3 over size bytes. Start with crc 0; passing a previous result continues it, so
// two calls over consecutive pieces give the CRC of the whole. buffer may be NULL only when size is 0.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
