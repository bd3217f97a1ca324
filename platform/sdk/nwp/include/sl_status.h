/* Status codes of the network processor's SDK. `sl_` calls return them as sl_status_t, `rsi_` calls as
 * int32_t with the same values. Callers compare only with the codes they name; any other non-zero
 * value just means "failed". */
#ifndef SL_STATUS_H
#define SL_STATUS_H

#include <stdint.h>

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
/* Outside the configuration's gate, a start of something running, nothing to answer. */
#define SL_STATUS_INVALID_STATE ((sl_status_t)0x0002)
/* Started; the result follows as an event. */
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)
/* The network processor is off: no sl_wifi_init since reset or the last sl_wifi_deinit. */
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
/* No buffer for the command: a raw frame sent while the transmit queue is full. */
#define SL_STATUS_ALLOCATION_FAILED ((sl_status_t)0x0019)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)

/* Codes of the network processor itself. */
#define SL_STATUS_SI91X_SCAN_NOT_POSSIBLE ((sl_status_t)0x10002) /* a scan or join is running */
#define SL_STATUS_SI91X_NO_AP_FOUND ((sl_status_t)0x10003)
#define SL_STATUS_SI91X_AUTHENTICATION_FAILED ((sl_status_t)0x10008) /* wrong key, or the AP refused */
#define SL_STATUS_SI91X_SECURITY_MISMATCH ((sl_status_t)0x10028)
#define SL_STATUS_SI91X_TRNG_DUPLICATE_ENTROPY ((sl_status_t)0x0B62)
#define SL_STATUS_SI91X_PHY_NOT_SUPPORTED_BY_PEER ((sl_status_t)0x4E0C)
/* A notification or indication (or a notifying local value) with no free buffer: try again after the
 * more-data event. */
#define SL_STATUS_SI91X_BLE_BUFFER_FULL ((sl_status_t)0x4E07)

#endif
