// A characteristic's value buffer: sized once, by the table or by the first value.
#include "ble_characteristic.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"

BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* descriptor) {
    vexa_check(descriptor != nullptr);
    auto* obj = static_cast<BleCharacteristicObject*>(calloc(1, sizeof(BleCharacteristicObject)));
    obj->descriptor = descriptor;
    if (descriptor->initial_data_size > 0) {
        obj->data = static_cast<uint8_t*>(calloc(1, descriptor->initial_data_size));
        obj->max_data_size = descriptor->initial_data_size;
        obj->data_size = descriptor->initial_data_size;
    }
    return obj;
}

const uint8_t* ble_characteristic_get_data(BleCharacteristicObject* obj) {
    vexa_check(obj != nullptr);
    obj->modified = false;
    return obj->data;
}

uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* obj) {
    vexa_check(obj != nullptr);
    return obj->data_size;
}

bool ble_characteristic_accepts_size(const BleCharacteristicObject* obj, size_t size) {
    vexa_check(obj != nullptr);
    if (size == 0 || size > UINT8_MAX) return false;
    return obj->data == nullptr || size <= obj->max_data_size;
}

void ble_characteristic_set_data(BleCharacteristicObject* obj, const uint8_t* data, uint8_t size) {
    vexa_check(obj != nullptr);
    vexa_check(data != nullptr);
    vexa_check(ble_characteristic_accepts_size(obj, size));
    if (obj->data == nullptr) {
        obj->data = static_cast<uint8_t*>(malloc(size));
        obj->max_data_size = size;
    }
    memcpy(obj->data, data, size);
    obj->data_size = size;
    obj->modified = true;
}

void ble_characteristic_set_data_from_remote(BleCharacteristicObject* obj, const uint8_t* data,
                                             uint8_t size) {
    ble_characteristic_set_data(obj, data, size);
    if (obj->update_cb != nullptr) {
        obj->update_cb(obj->data_size, obj->data, obj->update_ctx);
        obj->modified = false;
    }
}

bool ble_characteristic_is_modified(const BleCharacteristicObject* obj) {
    vexa_check(obj != nullptr);
    return obj->modified;
}

const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* obj) {
    vexa_check(obj != nullptr);
    return obj->descriptor;
}

uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* obj) {
    vexa_check(obj != nullptr);
    return obj->handle;
}

uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* obj) {
    vexa_check(obj != nullptr);
    return obj->cccd_value;
}

void ble_characteristic_set_cccd_value(BleCharacteristicObject* obj, uint8_t value) {
    vexa_check(obj != nullptr);
    obj->cccd_value = value;
}

bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* obj, uint16_t handle) {
    vexa_check(obj != nullptr);
    return obj->cccd_handle == handle;
}

void ble_characteristic_set_handle(BleCharacteristicObject* obj, uint16_t handle) {
    vexa_check(obj != nullptr);
    vexa_check(obj->handle == 0);
    obj->handle = handle;
}

void ble_characteristic_set_cccd_handle(BleCharacteristicObject* obj, uint16_t handle) {
    vexa_check(obj != nullptr);
    vexa_check(obj->cccd_handle == 0);
    obj->cccd_handle = handle;
}

uint8_t ble_characteristic_fill_update_struct(BleCharacteristicObject* obj, BleCharacteristicData* out) {
    vexa_check(obj != nullptr);
    vexa_check(out != nullptr);
    out->header.index = static_cast<uint8_t>(obj->descriptor->intercom_index);
    out->header.data_size = obj->data_size;
    if (obj->data_size > 0) memcpy(out->data, obj->data, obj->data_size);
    obj->modified = false;
    return static_cast<uint8_t>(obj->data_size + sizeof(BleCharacteristicDataHeader));
}
