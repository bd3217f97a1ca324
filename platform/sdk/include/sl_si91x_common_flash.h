/* The NWP's common flash as the SDK offers it: the 20 KiB key-store area, offsets 0x0000 to 0x4FFF,
 * reached by commands to the network processor. They work only while the NWP is Up; a refused request
 * changes nothing. Tasks only; an erase blocks the caller while the NWP erases (other tasks run). */
#ifndef SL_SI91X_COMMON_FLASH_H
#define SL_SI91X_COMMON_FLASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef SL_STATUS_OK
typedef uint32_t sl_status_t;
#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)
#endif

/* Copies length bytes from offset into buffer. INVALID_PARAMETER for length 0 or a range past the area,
 * NULL_POINTER for a NULL buffer, NOT_INITIALIZED while the NWP is Off. */
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t offset, uint32_t length, uint8_t* buffer);

/* erase 0: programs length bytes at offset (each byte becomes old AND new, as flash does; a bit that
 * would have to rise stays 0 and the call still succeeds). erase 1: data is ignored and length bytes
 * from offset are erased, both multiples of 4096. Refusals as for the read. */
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t offset, const uint8_t* data, uint32_t length,
                                                   uint8_t erase);

#ifdef __cplusplus
}
#endif

#endif
