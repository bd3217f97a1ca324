#include "sl_mbedtls.h"

#include <cstdlib>

#include "cmsis_os2.h"
#include "core/memmgr.h"
#include "mbedtls/platform.h"
#include "mbedtls/threading.h"

namespace {

// mbedTLS initialises every mutex once and frees it once; `valid` keeps a repeated call harmless.
void mutex_init(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || mutex->valid) return;
    const osMutexAttr_t attributes{"mbedtls", osMutexPrioInherit, nullptr, 0};
    mutex->handle = osMutexNew(&attributes);
    mutex->valid = mutex->handle != nullptr;
}

void mutex_free(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || !mutex->valid) return;
    osMutexDelete(mutex->handle);
    mutex->handle = nullptr;
    mutex->valid = 0;
}

int mutex_lock(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || !mutex->valid) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
    return osMutexAcquire(mutex->handle, osWaitForever) == osOK ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

int mutex_unlock(mbedtls_threading_mutex_t* mutex) {
    if (mutex == nullptr || !mutex->valid) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
    return osMutexRelease(mutex->handle) == osOK ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

}  // namespace

extern "C" void sl_mbedtls_init(void) {
    mbedtls_threading_set_alt(mutex_init, mutex_free, mutex_lock, mutex_unlock);
    // A zero-length field in host data must not reach malloc(0), which crashes by contract.
    mbedtls_platform_set_calloc_free(memmgr_dependency_calloc, free);
}
