#include "PlatformManagerImpl.h"

#include "KeyValueStoreManagerImpl.h"
#include "SystemLayerImplVexa.h"
#include "SystemTimeSupport.h"
#include "core/check.h"
#include "core/kernel.h"
#include "matter/CHIPCryptoPAL.h"
#include "matter/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {

PlatformManagerImpl PlatformManagerImpl::sInstance;
VexaMutex* PlatformManagerImpl::rngMutexHandle = nullptr;

namespace {

// Held across a start. The start blocks (the key-value store waits for the NVM service), so a second
// start made meanwhile would pass the front end's once-check and run the steps again over the first's
// (its event queue emptied, its loop thread replaced), then fail on the system layer.
VexaMutex* StartMutex() {
    static VexaMutex* mutex;
    if (mutex == nullptr) {
        // The first starts may race; with the scheduler held only one of them creates the lock.
        const int32_t lock = vexa_kernel_lock();
        if (mutex == nullptr) mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
        vexa_kernel_restore_lock(lock);
    }
    return mutex;
}

}  // namespace

CHIP_ERROR PlatformManagerImpl::_InitChipStack() {
    VexaMutex* mutex = StartMutex();
    vexa_check(vexa_mutex_acquire(mutex, VexaWaitForever) == VexaStatusOk);
    // A start that waited for another finds the stack started and returns what the front end's
    // once-check would have.
    const CHIP_ERROR err = mInitialized ? CHIP_NO_ERROR : Start();
    if (err.IsSuccess()) mInitialized = true;  // before the lock goes, for the start that waits
    vexa_check(vexa_mutex_release(mutex) == VexaStatusOk);
    return err;
}

CHIP_ERROR PlatformManagerImpl::Start() {
    ReturnErrorOnFailure(PersistedStorage::KeyValueStoreMgrImpl().Init());
    ReturnErrorOnFailure(System::Clock::InitClock_RealTime());
    if (rngMutexHandle == nullptr) {
        rngMutexHandle = vexa_mutex_alloc(VexaMutexTypeNormal);
    }
    ReturnErrorOnFailure(Internal::GenericPlatformManagerImpl_Vexa<PlatformManagerImpl>::_InitChipStack());

    LockChipStack();
    (void)SystemLayer().StartTimer(kOperationalHoursPeriod, UpdateOperationalHours, nullptr);
    UnlockChipStack();
    return CHIP_NO_ERROR;
}

int PlatformManagerImpl::uECC_RNG_Function(uint8_t* dest, unsigned size) {
    vexa_check(vexa_mutex_acquire(rngMutexHandle, VexaWaitForever) == VexaStatusOk);
    const CHIP_ERROR err = Crypto::DRBG_get_bytes(dest, size);
    vexa_check(vexa_mutex_release(rngMutexHandle) == VexaStatusOk);
    return err.IsSuccess() ? static_cast<int>(size) : 0;
}

void PlatformManagerImpl::UpdateOperationalHours(System::Layer* systemLayer, void* appState) {
    (void)appState;
    uint32_t totalOperationalHours = 0;
    if (ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours).IsSuccess()) {
        (void)ConfigurationMgr().StoreTotalOperationalHours(totalOperationalHours + 1);
    } else {
        ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
    }
    (void)systemLayer->StartTimer(kOperationalHoursPeriod, UpdateOperationalHours, nullptr);
}

namespace Internal {

void AssertChipStackLockedByCurrentThread(const char* file, int line) {
    if (!PlatformMgr().IsChipStackLockedByCurrentThread()) {
        ChipLogError(DeviceLayer, "Chip stack locking error at '%s:%d'. Code is unsafe/racy", file, line);
        chipDie();
    }
}

}  // namespace Internal
}  // namespace DeviceLayer

namespace System {
namespace PlatformEventing {

CHIP_ERROR ScheduleLambdaBridge(Layer& aLayer, LambdaBridge&& bridge) {
    (void)aLayer;
    return DeviceLayer::PlatformMgr().ScheduleLambdaBridge(static_cast<LambdaBridge&&>(bridge));
}

CHIP_ERROR StartTimer(Layer& aLayer, Clock::Timeout aTimeout) {
    (void)aLayer;
    return DeviceLayer::PlatformMgr().StartChipTimer(aTimeout);
}

}  // namespace PlatformEventing
}  // namespace System
}  // namespace chip
