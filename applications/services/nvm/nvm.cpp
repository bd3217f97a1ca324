// The NVM service: one mutex serialises every nvm3 operation of the system through nvm3's lock hooks.
#include "nvm.h"

#include "core/check.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/record.h"
#include "nvm3.h"
#include "nvm3_default.h"
#include "nvm3_lock.h"

struct Nvm {
    VexaMutex* lock;  // normal, not recursive: nvm3 never nests its brackets
};

namespace {

constexpr const char* kTag = "Nvm";

Nvm nvm_instance;

}  // namespace

extern "C" {

void nvm3_lockBegin(void) {
    vexa_check(vexa_mutex_acquire(nvm_instance.lock, VexaWaitForever) == VexaStatusOk);
}

void nvm3_lockEnd(void) {
    vexa_check(vexa_mutex_release(nvm_instance.lock) == VexaStatusOk);
}

bool nvm_exists(Nvm* nvm, uint32_t key, size_t* size) {
    vexa_check(nvm != nullptr);
    uint32_t type = 0;
    size_t length = 0;
    if (nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length) != ECODE_NVM3_OK) return false;
    if (size != nullptr) *size = length;
    return true;
}

bool nvm_read(Nvm* nvm, uint32_t key, void* data, size_t len) {
    vexa_check(nvm != nullptr && data != nullptr);
    return nvm3_readData(nvm3_defaultHandle, key, data, len) == ECODE_NVM3_OK;
}

bool nvm_read_partial(Nvm* nvm, uint32_t key, void* data, size_t offset, size_t len) {
    vexa_check(nvm != nullptr && data != nullptr);
    return nvm3_readPartialData(nvm3_defaultHandle, key, data, offset, len) == ECODE_NVM3_OK;
}

bool nvm_write(Nvm* nvm, uint32_t key, const void* data, size_t len) {
    vexa_check(nvm != nullptr && data != nullptr);
    return nvm3_writeData(nvm3_defaultHandle, key, data, len) == ECODE_NVM3_OK;
}

bool nvm_read_counter(Nvm* nvm, uint32_t key, uint32_t* value) {
    vexa_check(nvm != nullptr && value != nullptr);
    return nvm3_readCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_write_counter(Nvm* nvm, uint32_t key, uint32_t value) {
    vexa_check(nvm != nullptr);
    return nvm3_writeCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_increment_counter(Nvm* nvm, uint32_t key, uint32_t* value) {
    vexa_check(nvm != nullptr && value != nullptr);
    return nvm3_incrementCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_delete(Nvm* nvm, uint32_t key) {
    vexa_check(nvm != nullptr);
    return nvm3_deleteObject(nvm3_defaultHandle, key) == ECODE_NVM3_OK;
}

bool nvm_erase_all(Nvm* nvm) {
    vexa_check(nvm != nullptr);
    return nvm3_eraseAll(nvm3_defaultHandle) == ECODE_NVM3_OK;
}

void nvm_on_system_start(void) {
    // The store's flash layer writes through the network processor, which the Wi-Fi service starts
    // before it creates "wifi".
    vexa_record_open("wifi");
    vexa_check(nvm_instance.lock == nullptr);
    nvm_instance.lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    vexa_check(nvm3_initDefault() == ECODE_NVM3_OK);
    vexa_record_create("nvm", &nvm_instance);
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Init OK");
}

}  // extern "C"
