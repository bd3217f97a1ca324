#pragma once

// The platform manager's event loop on the core library: one event queue, one stack lock and one
// platform-timer deadline kept as a kernel time-out record, so waits stay right across the tick wrap.

#include <atomic>

#include "FreeRTOS.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "matter/GenericPlatformManagerImpl.h"
#include "matter/SystemClock.h"
#include "task.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericPlatformManagerImpl_Vexa : public GenericPlatformManagerImpl<ImplClass> {
public:
    static constexpr uint32_t kEventQueueLength = 64;

protected:
    // Sets up the deadline, the loop thread (the caller), the lock and the queue, then the generic
    // start. The lock and the queue survive a second call; the queue is emptied.
    CHIP_ERROR _InitChipStack();
    // Without a timeout; a refused take or give crashes.
    void _LockChipStack();
    bool _TryLockChipStack();
    void _UnlockChipStack();
    // Waits at most one tick for room. INTERNAL before the queue exists; a refused put gives the
    // operating-system range with the status's low 24 bits (a full queue: 0x01FFFFFE). Threads only.
    CHIP_ERROR _PostEvent(const ChipDeviceEvent* event);
    void _RunEventLoop();
    // The loop runs in the thread that started the stack: there is no loop task of its own.
    CHIP_ERROR _StartEventLoopTask();
    // Ends a running loop after the events it has already taken.
    CHIP_ERROR _StopEventLoopTask();
    // Replaces the deadline; a caller other than the loop thread wakes the loop with a no-op event.
    CHIP_ERROR _StartChipTimer(System::Clock::Timeout duration);
    // True before the stack is initialised; afterwards only for the lock's holder.
    bool _IsChipStackLockedByCurrentThread() const;

    TimeOut_t mNextTimerBaseTime{};
    TickType_t mNextTimerDurationTicks = 0;
    bool mChipTimerActive = false;
    VexaThread* mEventLoopTask = nullptr;
    VexaMutex* mChipStackLock = nullptr;
    VexaMessageQueue* mChipEventQueue = nullptr;
    std::atomic<bool> mShouldRunEventLoop{false};

private:
    ImplClass* Impl() { return static_cast<ImplClass*>(this); }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
