#pragma once

// The commissioning window as the administrator-commissioning cluster sees it: the window manager's
// status; no administrator fabric or vendor, since the manager opens only basic windows, with the
// device's own passcode, at the host's request. An administrator's enhanced window is not offered.
// Revoking expires an armed fail-safe, which rolls back what the commissioning added, and closes the
// window, which takes its PASE session along. Stack lock held.

#include <optional>

#include "matter/data_model/AdministratorCommissioningServer.h"
#include "matter/data_model/FailSafeContext.h"
#include "matter/server/CommissioningWindowManager.h"

namespace chip {

class AdminCommissioningWindow
    : public app::Clusters::AdministratorCommissioning::CommissioningWindowDelegate {
public:
    AdminCommissioningWindow(CommissioningWindowManager& window, FailSafeContext& failSafe)
        : mWindow(window), mFailSafe(failSafe) {}

    app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum GetWindowStatus()
        const override {
        return mWindow.CommissioningWindowStatusForCluster();
    }
    std::optional<FabricIndex> GetAdminFabricIndex() const override { return std::nullopt; }
    std::optional<uint16_t> GetAdminVendorId() const override { return std::nullopt; }
    bool IsFailSafeArmed() const override { return mFailSafe.IsFailSafeArmed(); }
    CHIP_ERROR OpenEnhancedCommissioningWindow(const EnhancedWindow&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    void RevokeCommissioning() override {
        if (mFailSafe.IsFailSafeArmed()) mFailSafe.ForceFailSafeTimerExpiry();
        mWindow.CloseCommissioningWindow();
    }

private:
    CommissioningWindowManager& mWindow;
    FailSafeContext& mFailSafe;
};

}  // namespace chip
