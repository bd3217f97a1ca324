/*
 * Test double for the BLE worker API. Each function bumps a counter or records its arguments in
 * one shared Worker, and returns a result field that tests preset. Init keeps the connection
 * callback and context, and registration hands out handles in sequence.
 */
#include "ble_worker_fake.h"

#include "core/kernel.h"

namespace ble_fake {

Worker& worker() {
    // Function-local static, so one instance lives for the whole process and its state carries
    // over between calls.
    static Worker instance;
    return instance;
}

}  // namespace ble_fake

using ble_fake::worker;

bool ble_worker_init(BleConnectionStateChanged cb, void* ctx) {
    ++worker().init_calls;
    // On failure the callback and context are not stored, so any earlier ones stay.
    if (!worker().init_result) return false;
    worker().report = cb;
    worker().report_ctx = ctx;
    return true;
}

bool ble_worker_start(void) {
    ++worker().start_calls;
    return worker().start_result;
}

void ble_worker_stop(void) {
    ++worker().stop_calls;
}

bool ble_worker_register_service(BleWorkerService* service) {
    // A refused registration leaves the service fields and next_handle unchanged.
    if (!worker().register_result) return false;
    ble_fake::Registered entry{service->context, {}};
    uint16_t h = worker().next_handle;
    service->handle = h;
    service->service_handler = service->context;
    for (uint8_t i = 0; i < service->char_count; ++i) {
        BleWorkerCharacteristic& characteristic = service->chars[i];
        const uint8_t* value = characteristic.value;
        entry.values.emplace_back(value, value + characteristic.value_size);
        // Example: next_handle 10 with a notify char then a plain char gives values 12 and 15,
        // cccd 13 and 0, and next_handle 16.
        characteristic.value_handle = static_cast<uint16_t>(h + 2);
        if (characteristic.properties & (BLE_CHAR_PROPERTY_NOTIFY | BLE_CHAR_PROPERTY_INDICATE)) {
            characteristic.cccd_handle = static_cast<uint16_t>(h + 3);
            h += 3;
        } else {
            characteristic.cccd_handle = 0;
            h += 2;
        }
    }
    worker().next_handle = h + 1;
    worker().registered.push_back(std::move(entry));
    return true;
}

bool ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value) {
    worker().sent.push_back({handle, std::vector<uint8_t>(data, data + data_size), cccd_value});
    // The send is recorded before the delay, so it is visible while the call blocks.
    if (worker().send_delay_ms != 0) vexa_delay_ms(worker().send_delay_ms);
    return worker().send_result;
}

void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value) {
    worker().confirmed.emplace_back(handle, cccd_value);
}

void ble_worker_receive_reject(uint16_t handle) {
    worker().rejected.push_back(handle);
}

void ble_worker_set_name(const char* name) {
    worker().names.emplace_back(name);
}

bool ble_worker_forget_pairing(void) {
    ++worker().forget_calls;
    return worker().forget_result;
}

bool ble_worker_pairing_exists(void) {
    return worker().pairing;
}
