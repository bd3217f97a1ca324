/* The network processor's device calls (region, radio, common flash) and the receive path of the Wi-Fi
 * data frames. */
#ifndef SL_SI91X_DRIVER_H
#define SL_SI91X_DRIVER_H

#include "sl_status.h"
#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

sl_status_t sl_si91x_set_device_region(sl_wifi_operation_mode_t operating_mode, sl_wifi_band_mode_t band,
                                       sl_wifi_region_code_t region_code);

/* Turns the WLAN radio off until the next sl_wifi_init: Wi-Fi client calls then give
 * SL_STATUS_INVALID_STATE; BLE goes on. */
sl_status_t sl_si91x_disable_radio(void);

/* Defined by the system: receives each frame from the air, in order, on the SDK's
 * "sli_wifi_command_engine" thread (only with the TCP/IP bypass bit set). While it runs later frames
 * wait; the result is ignored and the buffer freed on return. */
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);

/* The packet in buffer from offset: a received frame begins with a 16-byte descriptor (u16 length LE,
 * the rest 0), then the frame. Sets *data_length (when not NULL) to the bytes left from offset. */
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);

#define SL_SI91X_RX_DESCRIPTOR_SIZE_BYTES 16u

/* The common flash: the 20 KiB key-store area, offsets 0x0000 to 0x4FFF. A refused request changes
 * nothing: NOT_INITIALIZED while the NWP is off, INVALID_PARAMETER for length 0 or a range past the
 * area, NULL_POINTER for a NULL buffer. Tasks only. */
/* Copies length bytes from offset into buffer. */
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t offset, uint32_t length, uint8_t* buffer);
/* erase 0: programs length bytes at offset as flash does (each byte becomes old AND new; a bit that would
 * have to rise stays 0 and the call still succeeds). erase 1: data is ignored and length bytes from
 * offset are erased, both multiples of 4096; the caller waits while the NWP erases. */
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t offset, const uint8_t* data, uint32_t length,
                                                   uint8_t erase);

#ifdef __cplusplus
}
#endif

#endif
