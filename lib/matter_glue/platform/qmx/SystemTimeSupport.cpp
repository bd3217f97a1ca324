#include "SystemTimeSupport.h"

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/kernel.h"
#include "task.h"

namespace chip {
namespace System {
namespace Clock {

namespace Internal {
ClockImpl gClockImpl;
}  // namespace Internal

ClockBase* gClockBase = &Internal::gClockImpl;

namespace {

// The tick counter's overflow count last seen from a thread.
uint32_t sNumOfOverflows = 0;
// The real time when the monotonic clock was 0; 0 means not set.
uint64_t sBootTimeUS = 0;

uint64_t TicksSinceBoot() {
    if (__get_IPSR() != 0) {
        return (uint64_t{sNumOfOverflows} << 32) | xTaskGetTickCountFromISR();
    }
    TimeOut_t timeOut;
    vTaskSetTimeOutState(&timeOut);
    sNumOfOverflows = static_cast<uint32_t>(timeOut.xOverflowCount);
    return (uint64_t{sNumOfOverflows} << 32) | timeOut.xTimeOnEntering;
}

}  // namespace

Microseconds64 ClockImpl::GetMonotonicMicroseconds64() {
    return Microseconds64(TicksSinceBoot() * 1'000'000ULL / vexa_kernel_get_tick_frequency());
}

Milliseconds64 ClockImpl::GetMonotonicMilliseconds64() {
    return Milliseconds64(TicksSinceBoot() * 1000ULL / vexa_kernel_get_tick_frequency());
}

CHIP_ERROR ClockImpl::GetClock_RealTime(Microseconds64& aCurTime) {
    (void)aCurTime;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR ClockImpl::GetClock_RealTimeMS(Milliseconds64& aCurTime) {
    if (sBootTimeUS == 0) return CHIP_ERROR_REAL_TIME_NOT_SYNCED;
    aCurTime = Milliseconds64((GetMonotonicMicroseconds64().count() + sBootTimeUS) / 1000);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ClockImpl::SetClock_RealTime(Microseconds64 aNewCurTime) {
    const uint64_t monotonic = GetMonotonicMicroseconds64().count();
    sBootTimeUS = aNewCurTime.count() > monotonic ? aNewCurTime.count() - monotonic : 0;
    return CHIP_NO_ERROR;
}

CHIP_ERROR InitClock_RealTime() {
    return SystemClock().SetClock_RealTime(kRealTimeAtStackStart);
}

}  // namespace Clock
}  // namespace System
}  // namespace chip
