#include "SystemLayerImplVexa.h"

#include <new>

#include "matter/CodeUtils.h"
#include "matter/PlatformManager.h"

namespace chip {
namespace System {

namespace {

bool FormatLwIPError(char* buf, uint16_t size, CHIP_ERROR err) {
    if (err.GetRange() != ChipError::Range::kLwIP) return false;
    FormatError(buf, size, "LwIP", err, nullptr);
    return true;
}

ErrorFormatter sLwIPErrorFormatter = {FormatLwIPError, nullptr};

Clock::Timestamp Now() {
    return SystemClock().GetMonotonicTimestamp();
}

}  // namespace

void RegisterLwIPErrorFormatter() {
    RegisterErrorFormatter(&sLwIPErrorFormatter);
}

LayerImplVexa::~LayerImplVexa() {
    VerifyOrDie(mTimerPool.InUse() == 0);
    VerifyOrDie(mLayerState.Destroy());
}

CHIP_ERROR LayerImplVexa::Init() {
    VerifyOrReturnError(mLayerState.SetInitializing(), CHIP_ERROR_INCORRECT_STATE);
    RegisterLwIPErrorFormatter();
    VerifyOrReturnError(mLayerState.SetInitialized(), CHIP_ERROR_INCORRECT_STATE);
    return CHIP_NO_ERROR;
}

void LayerImplVexa::Shutdown() {
    (void)mLayerState.Reset();
}

CHIP_ERROR LayerImplVexa::StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                     void* aAppState) {
    assertChipStackLockedByCurrentThread();
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);

    CancelTimer(aComplete, aAppState);
    TimerList::Node* timer = mTimerPool.Create(*this, Now() + aDelay, aComplete, aAppState);
    VerifyOrReturnError(timer != nullptr, CHIP_ERROR_NO_MEMORY);
    if (mTimerList.Add(timer) == timer && !mHandlingTimerComplete) {
        (void)StartPlatformTimer(aDelay);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplVexa::ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete,
                                        void* aAppState) {
    VerifyOrReturnError(aDelay.count() > 0, CHIP_ERROR_INVALID_ARGUMENT);
    assertChipStackLockedByCurrentThread();
    if (GetRemainingTime(aComplete, aAppState) < aDelay) {
        return StartTimer(aDelay, aComplete, aAppState);
    }
    return CHIP_NO_ERROR;
}

bool LayerImplVexa::IsTimerActive(TimerCompleteCallback aComplete, void* aAppState) {
    return GetRemainingTime(aComplete, aAppState) > Clock::kZero;
}

Clock::Timeout LayerImplVexa::GetRemainingTime(TimerCompleteCallback aComplete, void* aAppState) {
    return mTimerList.GetRemainingTime(aComplete, aAppState);
}

void LayerImplVexa::CancelTimer(TimerCompleteCallback aComplete, void* aAppState) {
    assertChipStackLockedByCurrentThread();
    VerifyOrReturn(mLayerState.IsInitialized());
    TimerList::Node* timer = mTimerList.Remove(aComplete, aAppState);
    VerifyOrReturn(timer != nullptr);
    mTimerPool.Release(timer);
}

CHIP_ERROR LayerImplVexa::ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) {
    assertChipStackLockedByCurrentThread();
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);

    TimerList::Node* work = mTimerPool.Create(*this, Now(), aComplete, aAppState);
    VerifyOrReturnError(work != nullptr, CHIP_ERROR_NO_MEMORY);
    LambdaBridge bridge;
    bridge.Initialize([layer = this, work] { layer->mTimerPool.Invoke(work); });
    const CHIP_ERROR err = PlatformEventing::ScheduleLambdaBridge(*this, static_cast<LambdaBridge&&>(bridge));
    if (!err.IsSuccess()) {
        mTimerPool.Release(work);
    }
    return err;
}

CHIP_ERROR LayerImplVexa::HandlePlatformTimer() {
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);

    // Anything with less than a millisecond left counts as due now.
    const Clock::Timestamp limit = Now() + Clock::Milliseconds64(1);
    for (size_t run = 0; run < kTimerPoolSize; ++run) {
        TimerList::Node* timer = mTimerList.PopIfEarlier(limit);
        if (timer == nullptr) break;
        mHandlingTimerComplete = true;
        mTimerPool.Invoke(timer);
        mHandlingTimerComplete = false;
    }

    if (!mTimerList.Empty()) {
        // After a pass cut short at 32, the rest are already due and run at once.
        const Clock::Timestamp now = Now();
        const Clock::Timestamp earliest = mTimerList.Earliest()->AwakenTime();
        const Clock::Timeout delay =
            earliest > now ? Clock::Timeout(static_cast<uint32_t>((earliest - now).count())) : Clock::kZero;
        (void)StartPlatformTimer(delay);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplVexa::StartPlatformTimer(Clock::Timeout aDelay) {
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    return PlatformEventing::StartTimer(*this, aDelay);
}

LayerImplVexa& SystemLayerImpl() {
    // Never destroyed: the stack's timers stay armed for the program's life, and a program that ends
    // (the simulated board's host process) must not find them at its exit.
    alignas(LayerImplVexa) static unsigned char storage[sizeof(LayerImplVexa)];
    static LayerImplVexa* gSystemLayerImpl = new (storage) LayerImplVexa();
    return *gSystemLayerImpl;
}

}  // namespace System

namespace DeviceLayer {

System::Layer& SystemLayer() {
    return System::SystemLayerImpl();
}

}  // namespace DeviceLayer
}  // namespace chip
