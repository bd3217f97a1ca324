/* GATT helpers of the BLE worker: UUIDs in the stack's form and the walk of the local database. Thread
 * context; the walk makes one stack call per handle. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "rsi_ble.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A UUID given as its 16-bit value (size 2) or as 16 bytes in written order (size 16), in the stack's
 * uuid_t form. */
uuid_t ble_uuid_from_written(const uint8_t* bytes, uint8_t size);
/* A 16-bit UUID in the stack's form. */
uuid_t ble_uuid16(uint16_t value);
/* Sizes equal and their 2 or 16 value bytes equal. */
bool ble_uuid_equal(const uuid_t* a, const uuid_t* b);

/* Walks the local database from handle 1 up to last_handle for the characteristic declaration of uuid
 * and stores its value handle in *handle. Returns true when found; at the end of the walk, the result
 * of the last comparison made. */
bool ble_find_characteristic_value_handle_by_uiid(const uuid_t* uuid, uint16_t last_handle, uint16_t* handle);

#ifdef __cplusplus
}
#endif
