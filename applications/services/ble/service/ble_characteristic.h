#pragma once

// One GATT characteristic's value as the host and the peer share it: a buffer whose capacity is fixed
// by the table or by the first value stored, a modified mark for values the host has not seen yet, and
// the handles and configuration the BLE worker gives it. The object is used under its service's lock;
// a NULL object or required argument crashes (vexa_check).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// The GATT property bits (BLE_CHAR_PROPERTY_) of the service table.
#include "ble_worker.h"

#ifdef __cplusplus
extern "C" {
#endif

// A 16-bit UUID as its value, or a 128-bit one as 16 bytes in written order.
typedef union {
    uint16_t Char_UUID_16;
    uint8_t Char_UUID_128[16];
} Char_UUID_t;

typedef struct {
    uint16_t intercom_index;  // index within the service on the host link
    Char_UUID_t uuid;
    uint8_t uuid_size;  // 2 or 16
    uint8_t char_properties;
    uint8_t initial_data_size;  // 0: the first value stored sets the capacity
    uint8_t security_permissions;
    const char* name;
} BleCharacteristicDescriptor;

typedef void (*BleDataUpdatedCallback)(size_t size, void* data, void* ctx);
typedef void (*BleDataTransmitDoneCallback)(void* ctx);

typedef struct {
    bool modified;  // stored and not read out since
    uint8_t max_data_size;
    uint8_t data_size;
    uint8_t cccd_value;    // the peer's last descriptor write: bit 0 notifications, bit 1 indications
    uint16_t cccd_handle;  // 0 when none
    uint16_t handle;       // the value's GATT handle, 0 until registered
    uint8_t* data;         // NULL until the first value when the table gives no size
    BleDataUpdatedCallback update_cb;
    void* update_ctx;
    BleDataTransmitDoneCallback tx_done_cb;
    void* tx_done_ctx;
    const BleCharacteristicDescriptor* descriptor;
} BleCharacteristicObject;

// One entry of a characteristic data pack: header, then data_size value bytes.
typedef struct __attribute__((packed)) {
    uint8_t index;  // the characteristic's intercom_index
    uint8_t data_size;
} BleCharacteristicDataHeader;

typedef struct __attribute__((packed)) {
    BleCharacteristicDataHeader header;
    uint8_t data[];
} BleCharacteristicData;

// A zero-filled object holding initial_data_size zero bytes. Never freed.
BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* descriptor);

// The value (NULL while there is none); clears modified.
const uint8_t* ble_characteristic_get_data(BleCharacteristicObject* obj);
uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* obj);
// Stores size bytes and sets modified. size must be 1 to the capacity (crashes otherwise); the first
// value of a characteristic without a buffer allocates exactly size bytes, fixing its capacity.
void ble_characteristic_set_data(BleCharacteristicObject* obj, const uint8_t* data, uint8_t size);
// As set_data; then an installed update callback takes the value and modified is cleared.
void ble_characteristic_set_data_from_remote(BleCharacteristicObject* obj, const uint8_t* data, uint8_t size);
// Whether a value of size bytes may be stored: 1 to the capacity, any non-zero size while there is no
// buffer yet. For checking host and peer input before set_data.
bool ble_characteristic_accepts_size(const BleCharacteristicObject* obj, size_t size);

bool ble_characteristic_is_modified(const BleCharacteristicObject* obj);
const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* obj);
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* obj);
uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* obj);
void ble_characteristic_set_cccd_value(BleCharacteristicObject* obj, uint8_t value);
bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* obj, uint16_t handle);
// Each handle may be set once; a second set crashes.
void ble_characteristic_set_handle(BleCharacteristicObject* obj, uint16_t handle);
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* obj, uint16_t handle);

// Writes {index, data_size, value} to out, clears modified; returns data_size + 2.
uint8_t ble_characteristic_fill_update_struct(BleCharacteristicObject* obj, BleCharacteristicData* out);

#ifdef __cplusplus
}

static_assert(sizeof(Char_UUID_t) == 16, "a UUID of up to 128 bits");
static_assert(sizeof(BleCharacteristicData) == 2, "an entry's header");
#endif
