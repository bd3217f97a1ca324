#pragma once

// The commissioning window as the administrator-commissioning cluster sees it: the window manager's
// status and, for a window an administrator opened with its own verifier, that administrator's fabric
// and the fabric's vendor. Revoking expires an armed fail-safe, which rolls back what the commissioning
// added, and closes the window, which takes its PASE session along. Stack lock held.

#include <optional>

#include "matter/data_model/AdministratorCommissioningServer.h"
#include "matter/data_model/FabricTable.h"
#include "matter/data_model/FailSafeContext.h"
#include "matter/server/CommissioningWindowManager.h"

namespace chip {

class AdminCommissioningWindow
    : public app::Clusters::AdministratorCommissioning::CommissioningWindowDelegate {
public:
    AdminCommissioningWindow(CommissioningWindowManager& window, FailSafeContext& failSafe,
                             const FabricTable& fabrics)
        : mWindow(window), mFailSafe(failSafe), mFabrics(fabrics) {}

    app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum GetWindowStatus()
        const override {
        return mWindow.CommissioningWindowStatusForCluster();
    }
    // Null again once the opener's fabric is removed; its vendor stays.
    std::optional<FabricIndex> GetAdminFabricIndex() const override {
        const std::optional<FabricIndex> index = mWindow.GetAdminFabricIndex();
        if (!index || mFabrics.FindFabricWithIndex(*index) == nullptr) return std::nullopt;
        return index;
    }
    std::optional<uint16_t> GetAdminVendorId() const override { return mWindow.GetAdminVendorId(); }
    bool IsFailSafeArmed() const override { return mFailSafe.IsFailSafeArmed(); }
    CHIP_ERROR OpenEnhancedCommissioningWindow(const EnhancedWindow& request) override {
        const FabricInfo* fabric = mFabrics.FindFabricWithIndex(request.fabricIndex);
        CommissioningWindowManager::EnhancedWindow window;
        window.timeout = System::Clock::Seconds32(request.timeoutSeconds);
        window.discriminator = request.discriminator;
        window.verifier = request.verifier;
        window.iterations = request.iterations;
        window.salt = request.salt;
        window.fabricIndex = request.fabricIndex;
        window.vendorId = fabric != nullptr ? fabric->GetVendorId() : 0;
        return mWindow.OpenEnhancedCommissioningWindow(window);
    }
    void RevokeCommissioning() override {
        if (mFailSafe.IsFailSafeArmed()) mFailSafe.ForceFailSafeTimerExpiry();
        mWindow.CloseCommissioningWindow();
    }

private:
    CommissioningWindowManager& mWindow;
    FailSafeContext& mFailSafe;
    const FabricTable& mFabrics;
};

}  // namespace chip
