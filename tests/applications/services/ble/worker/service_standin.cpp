// The framework's service object reduced to what the worker calls: the object with its characteristics,
// its lock, and the Run request, which the tests take from the queue as the BLE service thread would.
// The worker is tested here apart from the service and its host protocol.
#include <stdlib.h>

#include "ble_service.h"
#include "core/check.h"

extern "C" {

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* config, VexaMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch) {
    vexa_check(config != nullptr && message_queue != nullptr && intercom_ch != nullptr);
    auto* service = static_cast<BleServiceObject*>(calloc(1, sizeof(BleServiceObject)));
    service->config = config;
    service->message_queue = message_queue;
    service->intercom_ch = intercom_ch;
    service->service_lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    service->chars = static_cast<BleCharacteristicObject**>(calloc(config->char_count, sizeof(void*)));
    for (uint8_t i = 0; i < config->char_count; ++i) {
        const BleCharacteristicDescriptor* d = &config->char_descriptors[i];
        service->chars[d->intercom_index] = ble_characteristic_alloc(d);
    }
    return service;
}

bool ble_service_lock(BleServiceObject* service) {
    return vexa_mutex_acquire(service->service_lock, VexaWaitForever) == VexaStatusOk;
}

void ble_service_unlock(BleServiceObject* service) {
    vexa_mutex_release(service->service_lock);
}

void ble_service_enqueue_run(BleServiceObject* service) {
    vexa_message_queue_put(service->message_queue, &service, 100);
}

}  // extern "C"
