#include "GenericPlatformManagerImpl_Vexa.h"

#include "PlatformManagerImpl.h"
#include "SystemLayerImplVexa.h"
#include "core/check.h"
#include "matter/GenericPlatformManagerImpl.ipp"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vexa<ImplClass>::_InitChipStack() {
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    mNextTimerDurationTicks = 0;
    mChipTimerActive = false;
    mEventLoopTask = vexa_thread_get_current();
    if (mChipStackLock == nullptr) {
        mChipStackLock = vexa_mutex_alloc(VexaMutexTypeNormal);
    }
    if (mChipEventQueue == nullptr) {
        mChipEventQueue = vexa_message_queue_alloc(kEventQueueLength, sizeof(ChipDeviceEvent));
    } else {
        vexa_message_queue_reset(mChipEventQueue);
    }
    mShouldRunEventLoop.store(false);
    return GenericPlatformManagerImpl<ImplClass>::_InitChipStack();
}

template <class ImplClass>
void GenericPlatformManagerImpl_Vexa<ImplClass>::_LockChipStack() {
    vexa_check(vexa_mutex_acquire(mChipStackLock, VexaWaitForever) == VexaStatusOk);
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Vexa<ImplClass>::_TryLockChipStack() {
    return vexa_mutex_acquire(mChipStackLock, 0) == VexaStatusOk;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Vexa<ImplClass>::_UnlockChipStack() {
    vexa_check(vexa_mutex_release(mChipStackLock) == VexaStatusOk);
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vexa<ImplClass>::_PostEvent(const ChipDeviceEvent* event) {
    VerifyOrReturnError(mChipEventQueue != nullptr, CHIP_ERROR_INTERNAL);
    const VexaStatus status = vexa_message_queue_put(mChipEventQueue, event, 1);
    if (status != VexaStatusOk) {
        ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
        return CHIP_ERROR(ChipError::Range::kOS, static_cast<uint32_t>(status));
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Vexa<ImplClass>::_RunEventLoop() {
    _LockChipStack();
    bool running = false;
    if (!mShouldRunEventLoop.compare_exchange_strong(running, true)) {
        ChipLogError(DeviceLayer, "Error trying to run the event loop while it is already running");
        _UnlockChipStack();
        return;
    }
    while (mShouldRunEventLoop.load()) {
        VexaWait wait = VexaWaitForever;
        if (mChipTimerActive) {
            // The check rebases the record and shortens the duration when the deadline is still ahead.
            if (xTaskCheckForTimeOut(&mNextTimerBaseTime, &mNextTimerDurationTicks) == pdTRUE) {
                mChipTimerActive = false;
                const CHIP_ERROR err = System::SystemLayerImpl().HandlePlatformTimer();
                if (!err.IsSuccess()) {
                    ChipLogError(DeviceLayer, "Error handling CHIP timers: %lx", err.Format());
                }
                wait = 0;
            } else {
                wait = mNextTimerDurationTicks;
            }
        }
        // The lock is free only while the loop waits for an event.
        _UnlockChipStack();
        ChipDeviceEvent event;
        VexaStatus status = vexa_message_queue_get(mChipEventQueue, &event, wait);
        _LockChipStack();
        while (status == VexaStatusOk) {
            Impl()->DispatchEvent(&event);
            status = vexa_message_queue_get(mChipEventQueue, &event, 0);
        }
    }
    _UnlockChipStack();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vexa<ImplClass>::_StartEventLoopTask() {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vexa<ImplClass>::_StopEventLoopTask() {
    mShouldRunEventLoop.store(false);
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kNoOp;
    return _PostEvent(&event);
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vexa<ImplClass>::_StartChipTimer(System::Clock::Timeout duration) {
    mChipTimerActive = true;
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    mNextTimerDurationTicks = pdMS_TO_TICKS(duration.count());
    if (vexa_thread_get_current() != mEventLoopTask) {
        // The loop may be waiting without a limit: it works out its new wait once it has this event.
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kNoOp;
        return _PostEvent(&event);
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Vexa<ImplClass>::_IsChipStackLockedByCurrentThread() const {
    if (mEventLoopTask == nullptr || mChipStackLock == nullptr) return true;
    return vexa_mutex_get_owner(mChipStackLock) == vexa_thread_get_current_id();
}

template class GenericPlatformManagerImpl<PlatformManagerImpl>;
template class GenericPlatformManagerImpl_Vexa<PlatformManagerImpl>;

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
