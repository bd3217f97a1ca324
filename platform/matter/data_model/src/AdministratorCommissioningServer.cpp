/*
 * Serves the administrator commissioning cluster on endpoint 0 through a
 * CommissioningWindowDelegate attached by Init. Reads ask the delegate for the window status,
 * admin fabric index and admin vendor id. The open-window and revoke commands are checked here and
 * then passed to the delegate. Only one instance may be active at a time, tracked through
 * sInstance. Each command that changes the window reports all three window attributes as changed,
 * and the command handlers call mWindow, so Init must succeed before they run.
 */
#include "matter/data_model/AdministratorCommissioningServer.h"

#include "matter/CodeUtils.h"
#include "matter/Logging.h"
#include "matter/data_model/AttributeStore.h"

namespace chip {
namespace app {
namespace Clusters {
namespace AdministratorCommissioning {

namespace {

using Protocols::InteractionModel::Status;

// An empty optional becomes a null attribute value; otherwise the contained value is encoded.
template <class T>
CHIP_ERROR EncodeNullable(AttributeValueEncoder& encoder, const std::optional<T>& value) {
    return value.has_value() ? encoder.Encode(*value) : encoder.EncodeNull();
}

}  // namespace

AdministratorCommissioningServer* AdministratorCommissioningServer::sInstance = nullptr;

CHIP_ERROR AdministratorCommissioningServer::Init(CommissioningWindowDelegate& window) {
    // A second Init fails while sInstance is set; a failed registration leaves mWindow and
    // sInstance as they were.
    VerifyOrReturnError(sInstance == nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(AttributeAccessInterfaceRegistry::Instance().Register(this),
                        CHIP_ERROR_INCORRECT_STATE);
    mWindow = &window;
    sInstance = this;
    return CHIP_NO_ERROR;
}

void AdministratorCommissioningServer::Shutdown() {
    // Only the registered instance undoes the registration; Shutdown on any other instance does
    // nothing.
    if (sInstance != this) return;
    AttributeAccessInterfaceRegistry::Instance().Unregister(this);
    mWindow = nullptr;
    sInstance = nullptr;
}

void AdministratorCommissioningServer::OnWindowStatusChanged() {
    // Each call goes to the attribute store, if one is set, which raises this cluster's data
    // version and marks the path dirty; three calls raise the version three times.
    for (AttributeId id :
         {Attributes::WindowStatus::Id, Attributes::AdminFabricIndex::Id, Attributes::AdminVendorId::Id})
        MatterReportingAttributeChangeCallback(EndpointId(0), Id, id);
}

CHIP_ERROR AdministratorCommissioningServer::Read(const ConcreteAttributePath& path,
                                                  AttributeValueEncoder& encoder) {
    // Reads before Init or after Shutdown fail with INCORRECT_STATE.
    VerifyOrReturnError(mWindow != nullptr, CHIP_ERROR_INCORRECT_STATE);
    switch (path.mAttributeId) {
        case Attributes::WindowStatus::Id:
            return encoder.Encode(mWindow->GetWindowStatus());
        case Attributes::AdminFabricIndex::Id:
            return EncodeNullable(encoder, mWindow->GetAdminFabricIndex());
        case Attributes::AdminVendorId::Id:
            return EncodeNullable(encoder, mWindow->GetAdminVendorId());
        default:
            return CHIP_NO_ERROR;
    }
}

void AdministratorCommissioningServer::HandleOpenCommissioningWindow(
    CommandHandler& handler, const ConcreteCommandPath& path,
    const CommissioningWindowDelegate::EnhancedWindow& request) {
    // An already open window or an armed fail-safe answers Busy before any parameter is checked.
    if (mWindow->GetWindowStatus() != CommissioningWindowStatusEnum::kWindowNotOpen ||
        mWindow->IsFailSafeArmed()) {
        handler.AddClusterSpecificFailure(path, uint8_t(StatusCode::kBusy));
        return;
    }
    // Timeout and discriminator are checked before the PAKE values, so a request wrong in both
    // answers InvalidCommand.
    if (request.timeoutSeconds < kMinCommissioningTimeoutSeconds ||
        request.timeoutSeconds > kMaxCommissioningTimeoutSeconds ||
        request.discriminator > kMaxDiscriminator) {
        handler.AddStatus(path, Status::InvalidCommand, "window parameters out of range");
        return;
    }
    // A wrong verifier length, iteration count or salt length answers PAKEParameterError.
    if (request.verifier.size() != kVerifierLength || request.iterations < kMinIterations ||
        request.iterations > kMaxIterations || request.salt.size() < kMinSaltLength ||
        request.salt.size() > kMaxSaltLength) {
        handler.AddClusterSpecificFailure(path, uint8_t(StatusCode::kPAKEParameterError));
        return;
    }
    const CHIP_ERROR err = mWindow->OpenEnhancedCommissioningWindow(request);
    // INCORRECT_STATE from the delegate is answered as Busy, as an already open window is; any
    // other failure is logged and answered with the generic Failure status.
    if (err == CHIP_ERROR_INCORRECT_STATE) {
        handler.AddClusterSpecificFailure(path, uint8_t(StatusCode::kBusy));
        return;
    }
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Commissioning window not opened: 0x%lx", err.Format());
        handler.AddStatus(path, Status::Failure);
        return;
    }
    // Attributes are reported only after the window has actually opened.
    OnWindowStatusChanged();
    handler.AddStatus(path, Status::Success);
}

void AdministratorCommissioningServer::HandleRevokeCommissioning(CommandHandler& handler,
                                                                 const ConcreteCommandPath& path) {
    // Revoking with no window open answers WindowNotOpen and calls nothing on the delegate.
    if (mWindow->GetWindowStatus() == CommissioningWindowStatusEnum::kWindowNotOpen) {
        handler.AddClusterSpecificFailure(path, uint8_t(StatusCode::kWindowNotOpen));
        return;
    }
    mWindow->RevokeCommissioning();
    OnWindowStatusChanged();
    handler.AddStatus(path, Status::Success);
}

}  // namespace AdministratorCommissioning
}  // namespace Clusters
}  // namespace app
}  // namespace chip
