#pragma once

// Time for the stack: a monotonic clock in milliseconds and microseconds since boot, and a real-time
// clock that the platform may or may not know.

#include <stdint.h>

#include <chrono>

#include "matter/CHIPError.h"

namespace chip {
namespace System {
namespace Clock {

using Microseconds64 = std::chrono::duration<uint64_t, std::micro>;
using Milliseconds64 = std::chrono::duration<uint64_t, std::milli>;
using Milliseconds32 = std::chrono::duration<uint32_t, std::milli>;
using Seconds16 = std::chrono::duration<uint16_t>;
using Seconds32 = std::chrono::duration<uint32_t>;

// A point on the monotonic clock and a delay.
using Timestamp = Milliseconds64;
using Timeout = Milliseconds32;

inline constexpr Timeout kZero{0};

class ClockBase {
public:
    virtual ~ClockBase() = default;

    virtual Timestamp GetMonotonicTimestamp() { return GetMonotonicMilliseconds64(); }
    virtual Microseconds64 GetMonotonicMicroseconds64() = 0;
    virtual Milliseconds64 GetMonotonicMilliseconds64() = 0;
    // UNSUPPORTED_CHIP_FEATURE or REAL_TIME_NOT_SYNCED when the platform cannot answer.
    virtual CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) = 0;
    virtual CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) = 0;
    virtual CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) = 0;
};

// The platform's clock, defined by the platform.
extern ClockBase* gClockBase;

}  // namespace Clock

inline Clock::ClockBase& SystemClock() {
    return *Clock::gClockBase;
}

}  // namespace System
}  // namespace chip
