// Stand-in until the worker lands: accepts everything and talks to no stack.
#include "ble_worker.h"

bool ble_worker_init(BleConnectionStateChanged, void*) {
    return true;
}
bool ble_worker_start(void) {
    return true;
}
void ble_worker_stop(void) {}
bool ble_worker_register_service(BleServiceObject*) {
    return true;
}
void ble_worker_send(uint16_t, uint16_t, const uint8_t*, uint16_t) {}
void ble_worker_receive_confirm(uint16_t, uint8_t) {}
void ble_worker_receive_reject(uint16_t) {}
void ble_worker_set_name(const char*) {}
bool ble_worker_forget_pairing(void) {
    return true;
}
bool ble_worker_pairing_exists(void) {
    return false;
}
