// The SDK's mbedTLS set-up: threading and allocation for the firmware's use of mbedTLS, the entropy
// source, and the PSA driver of location 1 for keys the network processor wrapped. The processor model
// computes with the same library in host scopes; there the hooks take the host's memory and need no
// kernel mutex, since the model works under its own lock.
#include "sl_mbedtls.h"

#include <stdlib.h>
#include <string.h>

#include "cmsis_os2.h"
#include "mbedtls/entropy.h"
#include "mbedtls/platform.h"
#include "mbedtls/threading.h"
#include "psa/crypto.h"
#include "psa/crypto_se_driver.h"
#include "sli_nwp.h"
#include "vexa_chip_costs.h"
#include "vexa_nwp_crypto_port.h"
#include "vexa_sim_context.h"

#ifndef VEXA_CRYPTO_WRAP_IV
#error "VEXA_CRYPTO_WRAP_IV (the build's 16-character wrap IV) must be defined"
#endif

namespace {

// The handle of a mutex made in a host scope: the model's own lock already serialises its users.
char host_mutex;

void mutex_init(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || mutex->valid) return;
    if (!vexa_sim_in_firmware()) {
        mutex->handle = &host_mutex;
        mutex->valid = 1;
        return;
    }
    // mbedTLS initialises every mutex once and frees it once; `valid` keeps a repeated call harmless.
    const osMutexAttr_t attributes{"mbedtls", osMutexPrioInherit, nullptr, 0};
    mutex->handle = osMutexNew(&attributes);
    mutex->valid = mutex->handle != nullptr;
}

void mutex_free(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || !mutex->valid) return;
    if (mutex->handle != &host_mutex) osMutexDelete(mutex->handle);
    mutex->handle = nullptr;
    mutex->valid = 0;
}

int mutex_lock(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || !mutex->valid) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
    if (mutex->handle == &host_mutex) return 0;
    return osMutexAcquire(mutex->handle, osWaitForever) == osOK ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

int mutex_unlock(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || !mutex->valid) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
    if (mutex->handle == &host_mutex) return 0;
    return osMutexRelease(mutex->handle) == osOK ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

// A zero-length field in host data must not reach malloc(0), which crashes by contract. calloc itself
// takes the heap for firmware and the host's allocator in a host scope.
void* dependency_calloc(size_t count, size_t size) {
    if (count == 0 || size == 0) return nullptr;
    return calloc(count, size);
}

// ---- PSA location 1: P-256 key pairs held as their 32 wrapped bytes ----

constexpr psa_key_location_t kWrappedKeyLocation = 1;
constexpr size_t kWrappedKeySize = 32;
constexpr size_t kSlotCount = 8;
constexpr char kWrapIv[] = VEXA_CRYPTO_WRAP_IV;
static_assert(sizeof(kWrapIv) - 1 == 16, "the wrap IV is 16 characters");

struct Slot {
    bool used;
    uint8_t wrapped[kWrappedKeySize];
};
Slot slots[kSlotCount];

psa_status_t to_psa(sl_status_t status) {
    switch (status) {
        case SL_STATUS_OK:
            return PSA_SUCCESS;
        case SL_STATUS_NOT_INITIALIZED:
        case SL_STATUS_INVALID_STATE:
            return PSA_ERROR_BAD_STATE;
        case SL_STATUS_INVALID_PARAMETER:
            return PSA_ERROR_INVALID_ARGUMENT;
        default:
            return PSA_ERROR_HARDWARE_FAILURE;
    }
}

const uint8_t* wrap_iv() {
    return reinterpret_cast<const uint8_t*>(kWrapIv);
}

// One command: the public point of a wrapped key pair, one scalar multiplication as in an ECDH.
sl_status_t public_point(const uint8_t* wrapped, uint8_t point[65]) {
    SliNwpCommandLock lock;
    const sl_status_t status =
        vexa_nwp::begin_command("sl_si91x_ecdsa", vexa_nwp::gate_always, "operation=psa_public_key");
    if (status != SL_STATUS_OK) return status;
    return sli_nwp_accelerator_time(lock, vexa_nwp::public_of_wrapped_p256(wrapped, wrap_iv(), point),
                                    vexa_chip::costs().accel_ecdh_us);
}

Slot* slot_at(psa_key_slot_number_t number) {
    return number < kSlotCount && slots[number].used ? &slots[number] : nullptr;
}

psa_status_t driver_allocate(psa_drv_se_context_t*, void*, const psa_key_attributes_t* attributes,
                             psa_key_creation_method_t method, psa_key_slot_number_t* key_slot) {
    if (method != PSA_KEY_CREATION_IMPORT) return PSA_ERROR_NOT_SUPPORTED;
    if (psa_get_key_type(attributes) != PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1))
        return PSA_ERROR_NOT_SUPPORTED;
    for (psa_key_slot_number_t number = 0; number < kSlotCount; ++number) {
        if (!slots[number].used) {
            *key_slot = number;
            return PSA_SUCCESS;
        }
    }
    return PSA_ERROR_INSUFFICIENT_STORAGE;
}

psa_status_t driver_import(psa_drv_se_context_t*, psa_key_slot_number_t key_slot,
                           const psa_key_attributes_t* attributes, const uint8_t* data, size_t data_length,
                           size_t* bits) {
    const size_t wanted_bits = psa_get_key_bits(attributes);
    if (key_slot >= kSlotCount || data_length != kWrappedKeySize || (wanted_bits != 0 && wanted_bits != 256))
        return PSA_ERROR_INVALID_ARGUMENT;
    // The processor unwraps it once here, so bytes that are no key at all are refused at import.
    uint8_t point[65];
    const sl_status_t status = public_point(data, point);
    if (status != SL_STATUS_OK) return to_psa(status);
    slots[key_slot].used = true;
    memcpy(slots[key_slot].wrapped, data, kWrappedKeySize);
    *bits = 256;
    return PSA_SUCCESS;
}

psa_status_t driver_destroy(psa_drv_se_context_t*, void*, psa_key_slot_number_t key_slot) {
    if (key_slot < kSlotCount) memset(&slots[key_slot], 0, sizeof(Slot));
    return PSA_SUCCESS;
}

psa_status_t driver_export_public(psa_drv_se_context_t*, psa_key_slot_number_t key_slot, uint8_t* data,
                                  size_t data_size, size_t* data_length) {
    Slot* slot = slot_at(key_slot);
    if (slot == nullptr) return PSA_ERROR_INVALID_HANDLE;
    if (data_size < 65) return PSA_ERROR_BUFFER_TOO_SMALL;
    const sl_status_t status = public_point(slot->wrapped, data);
    if (status != SL_STATUS_OK) return to_psa(status);
    *data_length = 65;
    return PSA_SUCCESS;
}

psa_status_t driver_sign(psa_drv_se_context_t*, psa_key_slot_number_t key_slot, psa_algorithm_t alg,
                         const uint8_t* hash, size_t hash_length, uint8_t* signature, size_t signature_size,
                         size_t* signature_length) {
    Slot* slot = slot_at(key_slot);
    if (slot == nullptr) return PSA_ERROR_INVALID_HANDLE;
    if (!PSA_ALG_IS_ECDSA(alg)) return PSA_ERROR_NOT_SUPPORTED;
    if (hash_length != 32 && hash_length != 48 && hash_length != 64) return PSA_ERROR_INVALID_ARGUMENT;
    if (signature_size < 64) return PSA_ERROR_BUFFER_TOO_SMALL;
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command("sl_si91x_ecdsa", vexa_nwp::gate_always,
                                                 "operation=psa_sign hash_length=%u", unsigned(hash_length));
    if (status == SL_STATUS_OK) {
        status = sli_nwp_accelerator_time(
            lock,
            vexa_nwp::sign_hash_with_wrapped_p256(slot->wrapped, wrap_iv(), hash, hash_length, signature),
            vexa_chip::costs().accel_p256_sign_us);
    }
    if (status != SL_STATUS_OK) return to_psa(status);
    *signature_length = 64;
    return PSA_SUCCESS;
}

// Key export stays NULL: a wrapped key never leaves in any form but its public half.
const psa_drv_se_key_management_t key_management = {
    driver_allocate, nullptr, driver_import, nullptr, driver_destroy, nullptr, driver_export_public,
};

const psa_drv_se_asymmetric_t asymmetric = {driver_sign, nullptr, nullptr, nullptr};

const psa_drv_se_t wrapped_key_driver = {
    PSA_DRV_SE_HAL_VERSION, 0, nullptr, &key_management, nullptr, nullptr, nullptr, &asymmetric, nullptr,
};

}  // namespace

// The entropy source of mbedTLS: the processor's generator, so it gives nothing while the processor is
// off, as on the chip; mbedTLS then fails the seeding (PSA's start among it) instead of running unseeded.
// A start of PSA that failed unregistered every driver on its way out; the next start draws entropy
// before it looks for its drivers, so the wrapped-key driver is put back here (a no-op when in place).
extern "C" int mbedtls_hardware_poll(void*, unsigned char* output, size_t len, size_t* olen) {
    *olen = 0;
    if (!vexa_nwp::is_up()) return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
    (void)psa_register_se_driver(kWrappedKeyLocation, &wrapped_key_driver);
    vexa_nwp::random_bytes(output, len);
    *olen = len;
    return 0;
}

extern "C" void sl_mbedtls_init(void) {
    mbedtls_threading_set_alt(mutex_init, mutex_free, mutex_lock, mutex_unlock);
    mbedtls_platform_set_calloc_free(dependency_calloc, free);
    // A second set-up finds the driver in place.
    (void)psa_register_se_driver(kWrappedKeyLocation, &wrapped_key_driver);
}
