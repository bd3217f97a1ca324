#include "matter/data_model/FailSafeContext.h"

#include <algorithm>

#include "matter/Logging.h"
#include "matter/PlatformManager.h"
#include "matter/transport/SessionManager.h"

namespace chip {

void FailSafeContext::Init(FabricTable& fabrics, SessionManager* sessions, Access::AccessControl* access,
                           System::Clock::Seconds16 maxCumulative) {
    Shutdown();
    mFabrics = &fabrics;
    mSessions = sessions;
    mAccess = access;
    mMaxCumulative = maxCumulative;
}

void FailSafeContext::Shutdown() {
    CancelTimers();
    ClearState();
    mBusy = false;
    mFabrics = nullptr;
    mSessions = nullptr;
    mAccess = nullptr;
}

CHIP_ERROR FailSafeContext::ArmFailSafe(FabricIndex accessingFabricIndex, System::Clock::Seconds16 expiry) {
    VerifyOrReturnError(!mBusy, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(!mArmed || mFabricIndex == accessingFabricIndex, CHIP_ERROR_INCORRECT_STATE);
    if (expiry.count() == 0) {
        if (mArmed) ForceFailSafeTimerExpiry();
        return CHIP_NO_ERROR;
    }
    const System::Clock::Timestamp now = System::SystemClock().GetMonotonicTimestamp();
    if (!mArmed) {
        mArmedAt = now;
        mFabricIndex = accessingFabricIndex;
    }
    const System::Clock::Milliseconds64 limit = mArmedAt + mMaxCumulative - now;
    const System::Clock::Milliseconds64 wanted = expiry;
    const System::Clock::Timeout delay(uint32_t(std::min(wanted, limit).count()));
    ReturnErrorOnFailure(DeviceLayer::SystemLayer().StartTimer(delay, OnTimerExpired, this));
    mArmed = true;
    return CHIP_NO_ERROR;
}

void FailSafeContext::DisarmFailSafe() {
    CancelTimers();
    ClearState();
}

void FailSafeContext::ForceFailSafeTimerExpiry() {
    if (!mArmed) return;
    CancelTimers();
    Expire();
}

void FailSafeContext::SetAddNocCommandInvoked(FabricIndex nocFabricIndex) {
    mAddNocInvoked = true;
    mFabricIndex = nocFabricIndex;
}

void FailSafeContext::OnTimerExpired(System::Layer*, void* self) {
    static_cast<FailSafeContext*>(self)->Expire();
}

void FailSafeContext::Expire() {
    ChipLogProgress(FabricProvisioning, "Fail-safe timer expired");
    mRollback = Rollback{mFabricIndex, mAddNocInvoked, mUpdateNocInvoked};
    ClearState();
    mBusy = true;

    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kFailSafeTimerExpired;
    event.FailSafeTimerExpired.fabricIndex = mRollback.fabricIndex;
    event.FailSafeTimerExpired.addNocCommandHasBeenInvoked = mRollback.addNocInvoked;
    event.FailSafeTimerExpired.updateNocCommandHasBeenInvoked = mRollback.updateNocInvoked;
    CHIP_ERROR err = DeviceLayer::PlatformMgr().PostEvent(&event);
    if (!err.IsSuccess())
        ChipLogError(FabricProvisioning, "Fail-safe expiry not posted: 0x%lx", err.Format());
    err = DeviceLayer::PlatformMgr().ScheduleWork(OnRollback, reinterpret_cast<intptr_t>(this));
    // Without the loop the rollback cannot wait: it runs here.
    if (!err.IsSuccess()) OnRollback(reinterpret_cast<intptr_t>(this));
}

void FailSafeContext::OnRollback(intptr_t self) {
    auto& context = *reinterpret_cast<FailSafeContext*>(self);
    if (!context.mBusy) return;
    const Rollback rollback = context.mRollback;
    if (context.mFabrics != nullptr) context.mFabrics->RevertPendingFabricData();
    if (rollback.addNocInvoked) {
        if (context.mAccess != nullptr) {
            const CHIP_ERROR err = context.mAccess->DeleteAllEntriesForFabric(rollback.fabricIndex);
            if (!err.IsSuccess())
                ChipLogError(FabricProvisioning, "Access entries of fabric %u not dropped: 0x%lx",
                             unsigned(rollback.fabricIndex), err.Format());
        }
        if (context.mSessions != nullptr) context.mSessions->ExpireAllSessionsForFabric(rollback.fabricIndex);
    }
    context.mBusy = false;
}

void FailSafeContext::CancelTimers() {
    if (DeviceLayer::SystemLayer().IsInitialized())
        DeviceLayer::SystemLayer().CancelTimer(OnTimerExpired, this);
}

void FailSafeContext::ClearState() {
    mArmed = false;
    mFabricIndex = kUndefinedFabricIndex;
    mAddNocInvoked = false;
    mUpdateNocInvoked = false;
    mAddTrustedRootInvoked = false;
    mCsrForUpdateNoc = false;
}

}  // namespace chip
