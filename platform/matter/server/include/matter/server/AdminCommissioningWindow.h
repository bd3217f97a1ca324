#pragma once

// The commissioning window as the administrator-commissioning cluster sees it: the window manager's
// status; no administrator fabric or vendor, since the manager opens only basic windows, with the
// device's own passcode, at the host's request. An administrator's enhanced window is not offered.
// Revoking closes the window, which takes its PASE session along. Stack lock held.

#include <optional>

#include "matter/data_model/AdministratorCommissioningServer.h"
#include "matter/server/CommissioningWindowManager.h"

namespace chip {

class AdminCommissioningWindow
    : public app::Clusters::AdministratorCommissioning::CommissioningWindowDelegate {
public:
    explicit AdminCommissioningWindow(CommissioningWindowManager& window) : mWindow(window) {}

    app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum GetWindowStatus()
        const override {
        return mWindow.CommissioningWindowStatusForCluster();
    }
    std::optional<FabricIndex> GetAdminFabricIndex() const override { return std::nullopt; }
    std::optional<uint16_t> GetAdminVendorId() const override { return std::nullopt; }
    // A commissioning runs only in an open window, which makes the command Busy already.
    bool IsFailSafeArmed() const override { return false; }
    CHIP_ERROR OpenEnhancedCommissioningWindow(const EnhancedWindow&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    void RevokeCommissioning() override { mWindow.CloseCommissioningWindow(); }

private:
    CommissioningWindowManager& mWindow;
};

}  // namespace chip
