// The device's platform manager: the stack's start, its event loop in the thread that starts it, and
// the operational-hours counter.

// The front end declares the class this header completes and defines its calls against it: whichever
// of the two is included first, the front end's class comes first and its calls last.
#ifndef QMX_PLATFORM_MANAGER_IMPL_H
#include "matter/PlatformManager.h"
#endif

#ifndef QMX_PLATFORM_MANAGER_IMPL_H
#define QMX_PLATFORM_MANAGER_IMPL_H

#include "GenericPlatformManagerImpl_Vexa.h"
#include "core/mutex.h"
#include "matter/SystemClock.h"

namespace chip {
namespace DeviceLayer {

class PlatformManagerImpl final : public PlatformManager,
                                  public Internal::GenericPlatformManagerImpl_Vexa<PlatformManagerImpl> {
    friend class PlatformManager;
    friend class Internal::GenericPlatformManagerImpl<PlatformManagerImpl>;
    friend class Internal::GenericPlatformManagerImpl_Vexa<PlatformManagerImpl>;

public:
    static constexpr System::Clock::Seconds32 kOperationalHoursPeriod{3600};

    // The P-256 code's random callback: size bytes from the platform's generator under
    // rngMutexHandle. Returns size, or 0 on failure. Any thread, once the stack has started. The crypto
    // layer's own mbedTLS calls draw from DRBG_get_bytes directly, which serialises itself.
    static int uECC_RNG_Function(uint8_t* dest, unsigned size);
    // Hourly system-layer timer: counts one operational hour and re-arms itself.
    static void UpdateOperationalHours(System::Layer* systemLayer, void* appState);
    System::Clock::Timestamp GetStartTime() const { return mStartTime; }

    static PlatformManagerImpl sInstance;
    static VexaMutex* rngMutexHandle;

private:
    // The key-value store, the real-time clock, the random source, the event loop's set-up, then the
    // hourly timer. Returns the first error. In the thread that will run the loop. A call made during
    // another thread's start blocks until that start ends, and runs the steps only if it failed.
    CHIP_ERROR _InitChipStack();
    CHIP_ERROR Start();

    System::Clock::Timestamp mStartTime{0};
};

namespace Internal {
// Instantiated once, with the loop's definitions.
extern template class GenericPlatformManagerImpl<PlatformManagerImpl>;
extern template class GenericPlatformManagerImpl_Vexa<PlatformManagerImpl>;
}  // namespace Internal

inline PlatformManager& PlatformMgr() {
    return PlatformManagerImpl::sInstance;
}

inline PlatformManagerImpl& PlatformMgrImpl() {
    return PlatformManagerImpl::sInstance;
}

}  // namespace DeviceLayer
}  // namespace chip

#endif  // QMX_PLATFORM_MANAGER_IMPL_H
