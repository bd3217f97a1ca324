#pragma once

// The device's clock: monotonic time from the kernel tick and its overflow count, and a real-time
// clock that starts at 2000-01-01T00:00:00Z with the stack and is never synchronised. Readable from
// any thread and from interrupts; in an interrupt the overflow count is the one a thread saw last.

#include "matter/SystemClock.h"

namespace chip {
namespace System {
namespace Clock {

class ClockImpl : public ClockBase {
public:
    Microseconds64 GetMonotonicMicroseconds64() override;
    Milliseconds64 GetMonotonicMilliseconds64() override;
    // Always UNSUPPORTED_CHIP_FEATURE; callers use the millisecond form.
    CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) override;
    // REAL_TIME_NOT_SYNCED while the real time is not set.
    CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) override;
    // A time not above the monotonic time marks the real time as not set.
    CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) override;
};

namespace Internal {
extern ClockImpl gClockImpl;
}  // namespace Internal

// 2000-01-01T00:00:00Z in microseconds since 1970.
inline constexpr Microseconds64 kRealTimeAtStackStart{946'684'800'000'000ULL};

// Sets the real time to kRealTimeAtStackStart; called once by the stack start.
CHIP_ERROR InitClock_RealTime();

}  // namespace Clock
}  // namespace System
}  // namespace chip
