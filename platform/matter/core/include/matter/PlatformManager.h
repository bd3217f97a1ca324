#pragma once

// The device layer's platform manager: brings the stack up, owns the event queue, the event loop and
// the stack lock. This front end forwards statically to the platform's PlatformManagerImpl.

#include <stdint.h>

#include "matter/CHIPDeviceEvent.h"
#include "matter/CHIPError.h"
#include "matter/CodeUtils.h"
#include "matter/SystemClock.h"
#include "matter/SystemLayer.h"

namespace chip {
namespace DeviceLayer {

class PlatformManagerImpl;
class PlatformManagerDelegate;

class PlatformManager {
public:
    using EventHandlerFunct = DeviceLayer::EventHandlerFunct;

    // Runs the platform's start once; later calls return no error.
    CHIP_ERROR InitChipStack();
    void Shutdown();
    CHIP_ERROR AddEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    void RemoveEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    void SetDelegate(PlatformManagerDelegate* delegate) { mDelegate = delegate; }
    PlatformManagerDelegate* GetDelegate() const { return mDelegate; }

    // Posts work for the loop; a refused post is logged ("Failed to schedule work: %lx") and lost.
    CHIP_ERROR ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg = 0);
    void RunEventLoop();
    CHIP_ERROR StartEventLoopTask();
    CHIP_ERROR StopEventLoopTask();
    void LockChipStack();
    bool TryLockChipStack();
    void UnlockChipStack();
    CHIP_ERROR PostEvent(const ChipDeviceEvent* event);
    // A refused post ends the program ("Failed to post event %d: %lx").
    void PostEventOrDie(const ChipDeviceEvent* event);
    void DispatchEvent(const ChipDeviceEvent* event);
    bool IsChipStackLockedByCurrentThread() const;
    CHIP_ERROR ScheduleLambdaBridge(LambdaBridge&& bridge);

protected:
    PlatformManager() = default;
    ~PlatformManager() = default;

    bool mInitialized = false;
    PlatformManagerDelegate* mDelegate = nullptr;

private:
    friend CHIP_ERROR System::PlatformEventing::StartTimer(System::Layer&, System::Clock::Timeout);
    CHIP_ERROR StartChipTimer(System::Clock::Timeout duration);

    PlatformManagerImpl* Impl();
    const PlatformManagerImpl* Impl() const;
};

// The one platform manager (defined by the platform).
PlatformManager& PlatformMgr();
PlatformManagerImpl& PlatformMgrImpl();

// The system layer of the device (defined by the platform).
System::Layer& SystemLayer();

namespace Internal {
// The stack-lock assertion: logs "Chip stack locking error at '%s:%d'. Code is unsafe/racy" and ends
// the program unless the calling thread holds the stack lock.
void AssertChipStackLockedByCurrentThread(const char* file, int line);
}  // namespace Internal

}  // namespace DeviceLayer
}  // namespace chip

#define assertChipStackLockedByCurrentThread() \
    chip::DeviceLayer::Internal::AssertChipStackLockedByCurrentThread(__FILE_NAME__, __LINE__)

// The platform's implementation class; the front end's calls are defined against it.
#include "PlatformManagerImpl.h"

namespace chip {
namespace DeviceLayer {

inline PlatformManagerImpl* PlatformManager::Impl() {
    return static_cast<PlatformManagerImpl*>(this);
}
inline const PlatformManagerImpl* PlatformManager::Impl() const {
    return static_cast<const PlatformManagerImpl*>(this);
}

inline CHIP_ERROR PlatformManager::InitChipStack() {
    if (mInitialized) return CHIP_NO_ERROR;
    const CHIP_ERROR err = Impl()->_InitChipStack();
    mInitialized = err.IsSuccess();
    return err;
}

inline void PlatformManager::Shutdown() {
    Impl()->_Shutdown();
    mInitialized = false;
}

inline CHIP_ERROR PlatformManager::AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    return Impl()->_AddEventHandler(handler, arg);
}

inline void PlatformManager::RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
    Impl()->_RemoveEventHandler(handler, arg);
}

inline CHIP_ERROR PlatformManager::ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
    return Impl()->_ScheduleWork(workFunct, arg);
}

inline void PlatformManager::RunEventLoop() {
    Impl()->_RunEventLoop();
}

inline CHIP_ERROR PlatformManager::StartEventLoopTask() {
    return Impl()->_StartEventLoopTask();
}

inline CHIP_ERROR PlatformManager::StopEventLoopTask() {
    return Impl()->_StopEventLoopTask();
}

inline void PlatformManager::LockChipStack() {
    Impl()->_LockChipStack();
}

inline bool PlatformManager::TryLockChipStack() {
    return Impl()->_TryLockChipStack();
}

inline void PlatformManager::UnlockChipStack() {
    Impl()->_UnlockChipStack();
}

inline CHIP_ERROR PlatformManager::PostEvent(const ChipDeviceEvent* event) {
    return Impl()->_PostEvent(event);
}

inline void PlatformManager::PostEventOrDie(const ChipDeviceEvent* event) {
    const CHIP_ERROR err = Impl()->_PostEvent(event);
    if (!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Failed to post event %d: %lx", static_cast<int>(event->Type),
                     err.Format());
        chipDie();
    }
}

inline void PlatformManager::DispatchEvent(const ChipDeviceEvent* event) {
    Impl()->_DispatchEvent(event);
}

inline bool PlatformManager::IsChipStackLockedByCurrentThread() const {
    return Impl()->_IsChipStackLockedByCurrentThread();
}

inline CHIP_ERROR PlatformManager::ScheduleLambdaBridge(LambdaBridge&& bridge) {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kChipLambdaEvent;
    event.LambdaEvent = bridge;
    return PostEvent(&event);
}

inline CHIP_ERROR PlatformManager::StartChipTimer(System::Clock::Timeout duration) {
    return Impl()->_StartChipTimer(duration);
}

}  // namespace DeviceLayer
}  // namespace chip
