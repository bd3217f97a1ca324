#pragma once

// The fail-safe of a commissioning: armed by ArmFailSafe for one fabric (none for a PASE session
// before AddNOC), it guards the steps that build a fabric (CSR, trusted root, AddNOC or UpdateNOC) and
// rolls back whatever of them is still pending when it expires before CommissioningComplete disarms it.
// The rollback reverts the fabric table's pending data and, after an AddNOC, drops the new fabric's
// access entries and expires its sessions; it runs as work on the event loop, never inside the
// command that forced it, so the session that command came on outlives its response. The expiry posts
// kFailSafeTimerExpired first. Timers run on the system layer; everything runs with the stack lock held.

#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/SystemClock.h"
#include "matter/SystemLayer.h"
#include "matter/data_model/AccessControl.h"
#include "matter/data_model/FabricTable.h"
#include "matter/im/DataModelTypes.h"

namespace chip {

class SessionManager;

class FailSafeContext {
public:
    // The longest a fail-safe may stay armed however often it is re-armed.
    static constexpr System::Clock::Seconds16 kDefaultMaxCumulativeFailsafe{900};

    // sessions and access may be null (nothing of theirs is then rolled back). All must outlive the
    // context or its Shutdown.
    void Init(FabricTable& fabrics, SessionManager* sessions, Access::AccessControl* access,
              System::Clock::Seconds16 maxCumulative = kDefaultMaxCumulativeFailsafe);
    // Cancels the timers and forgets the fail-safe without a rollback.
    void Shutdown();

    // Arms (or re-arms) the fail-safe for expiry from now, at most up to the cumulative limit counted
    // from its first arming. An expiry of 0 expires an armed fail-safe at once. INCORRECT_STATE while it
    // is armed for another fabric or a rollback is still to run.
    CHIP_ERROR ArmFailSafe(FabricIndex accessingFabricIndex, System::Clock::Seconds16 expiry);
    // After a completed commissioning: disarms with nothing rolled back.
    void DisarmFailSafe();
    // Expires the fail-safe now, as its timer would.
    void ForceFailSafeTimerExpiry();

    bool IsFailSafeArmed() const { return mArmed; }
    bool IsFailSafeArmed(FabricIndex accessingFabricIndex) const {
        return mArmed && mFabricIndex == accessingFabricIndex;
    }
    // Expired, with its rollback still to run.
    bool IsFailSafeBusy() const { return mBusy; }
    FabricIndex GetFabricIndex() const { return mFabricIndex; }
    System::Clock::Seconds16 MaxCumulativeFailsafe() const { return mMaxCumulative; }

    // AddNOC added nocFabricIndex under the fail-safe, which now belongs to that fabric.
    void SetAddNocCommandInvoked(FabricIndex nocFabricIndex);
    void SetUpdateNocCommandInvoked() { mUpdateNocInvoked = true; }
    void SetAddTrustedRootCertInvoked() { mAddTrustedRootInvoked = true; }
    // The pending operational key is for an UpdateNOC (else for an AddNOC).
    void SetCsrRequestForUpdateNoc(bool forUpdate) { mCsrForUpdateNoc = forUpdate; }
    bool AddNocCommandHasBeenInvoked() const { return mAddNocInvoked; }
    bool UpdateNocCommandHasBeenInvoked() const { return mUpdateNocInvoked; }
    bool NocCommandHasBeenInvoked() const { return mAddNocInvoked || mUpdateNocInvoked; }
    bool AddTrustedRootCertHasBeenInvoked() const { return mAddTrustedRootInvoked; }
    bool IsCsrRequestForUpdateNoc() const { return mCsrForUpdateNoc; }

private:
    struct Rollback {
        FabricIndex fabricIndex = kUndefinedFabricIndex;
        bool addNocInvoked = false;
        bool updateNocInvoked = false;
    };

    static void OnTimerExpired(System::Layer*, void* self);
    static void OnRollback(intptr_t self);
    void Expire();
    void CancelTimers();
    void ClearState();

    FabricTable* mFabrics = nullptr;
    SessionManager* mSessions = nullptr;
    Access::AccessControl* mAccess = nullptr;
    System::Clock::Seconds16 mMaxCumulative = kDefaultMaxCumulativeFailsafe;
    bool mArmed = false;
    bool mBusy = false;
    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    bool mAddNocInvoked = false;
    bool mUpdateNocInvoked = false;
    bool mAddTrustedRootInvoked = false;
    bool mCsrForUpdateNoc = false;
    // When the fail-safe was first armed, for the cumulative limit.
    System::Clock::Timestamp mArmedAt{0};
    Rollback mRollback;
};

}  // namespace chip
