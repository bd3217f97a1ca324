/*
 * Serves the commissioning cluster on endpoint 0: it answers attribute reads and handles three
 * commands, keeping the fail-safe, the regulatory settings and the breadcrumb in step. Init links
 * the object to a fail-safe context, the fabric table and an attribute store, registers it for
 * reads and commands, and subscribes it to platform events; the handlers dereference those
 * pointers, so none of them may run before Init or after Shutdown. ArmFailSafe starts or extends
 * the fail-safe for one fabric, SetRegulatoryConfig stores the location and country code through
 * the configuration manager, and CommissioningComplete commits that fabric's pending data and
 * disarms. The breadcrumb lives in the attribute store: the commands set it, and completion and
 * fail-safe expiry both reset it to 0.
 */
#include "matter/data_model/GeneralCommissioningServer.h"

#include "ids.h"
#include "matter/ConfigurationManager.h"
#include "matter/Logging.h"
#include "matter/PlatformManager.h"
#include "matter/data_model/ClusterServer.h"
#include "matter/data_model/DecodeFields.h"
#include "matter/im/StatusCode.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralCommissioning {

namespace {

using Protocols::InteractionModel::Status;
using TLV::ContextTag;

// The cluster exists only on the root endpoint; the constructor and the breadcrumb path both use
// this value.
constexpr EndpointId kRootEndpoint = 0;
// SetRegulatoryConfig rejects a country code of any other length with ConstraintError.
constexpr size_t kCountryCodeLength = 2;

}  // namespace

// Binds both the attribute and the command interface to endpoint 0 of this cluster; nothing is
// registered until Init.
GeneralCommissioningServer::GeneralCommissioningServer()
    : AttributeAccessInterface(kRootEndpoint, Id), CommandHandlerInterface(kRootEndpoint, Id) {}

CHIP_ERROR GeneralCommissioningServer::Init(FailSafeContext& failSafe, FabricTable& fabrics,
                                            AttributeStore& store,
                                            RegulatoryLocationTypeEnum locationCapability) {
    // A non-null fail-safe pointer marks the server as initialized, so a second Init fails with
    // INCORRECT_STATE instead of registering twice.
    VerifyOrReturnError(mFailSafe == nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(RegisterClusterServer(*this, *this));
    const CHIP_ERROR err =
        DeviceLayer::PlatformMgr().AddEventHandler(OnPlatformEvent, reinterpret_cast<intptr_t>(this));
    if (!err.IsSuccess()) {
        // Undoes the cluster registration, so a failed Init leaves nothing registered and the
        // pointers still null.
        UnregisterClusterServer(*this, *this);
        return err;
    }
    // The pointers are set only after both registrations succeed, so mFailSafe stays null exactly
    // while the server is not live.
    mFailSafe = &failSafe;
    mFabrics = &fabrics;
    mStore = &store;
    mLocationCapability = locationCapability;
    return CHIP_NO_ERROR;
}

void GeneralCommissioningServer::Shutdown() {
    // Shutdown before Init, or a second Shutdown, does nothing. The steps below reverse Init;
    // mLocationCapability is left as it was.
    if (mFailSafe == nullptr) return;
    DeviceLayer::PlatformMgr().RemoveEventHandler(OnPlatformEvent, reinterpret_cast<intptr_t>(this));
    UnregisterClusterServer(*this, *this);
    mFailSafe = nullptr;
    mFabrics = nullptr;
    mStore = nullptr;
}

CHIP_ERROR GeneralCommissioningServer::Read(const ConcreteAttributePath& path,
                                            AttributeValueEncoder& encoder) {
    switch (path.mAttributeId) {
        case Attributes::BasicCommissioningInfo::Id:
            // A two-member struct: tag 0 is the fixed default fail-safe expiry, tag 1 the count of
            // the context's maximum cumulative fail-safe duration.
            return encoder.EncodeStruct([&](TLV::TLVWriter& writer) -> CHIP_ERROR {
                ReturnErrorOnFailure(writer.Put(ContextTag(0), kFailSafeExpiryLengthSeconds));
                return writer.Put(ContextTag(1), mFailSafe->MaxCumulativeFailsafe().count());
            });
        case Attributes::RegulatoryConfig::Id:
            // Falls back to the location capability when nothing valid is stored.
            return encoder.Encode(RegulatoryConfig());
        case Attributes::LocationCapability::Id:
            return encoder.Encode(uint8_t(mLocationCapability));
        case Attributes::SupportsConcurrentConnection::Id:
            // Commissioned on the network it is on: the commissioning channel is the operational one.
            return encoder.Encode(true);
        default:
            // The breadcrumb and the globals are the store's.
            return CHIP_NO_ERROR;
    }
}

void GeneralCommissioningServer::InvokeCommand(HandlerContext& context) {
    switch (context.mRequestPath.mCommandId) {
        case Commands::ArmFailSafe::Id:
            HandleArmFailSafe(context);
            break;
        case Commands::SetRegulatoryConfig::Id:
            HandleSetRegulatoryConfig(context);
            break;
        case Commands::CommissioningComplete::Id:
            HandleCommissioningComplete(context);
            break;
        default:
            // The generated dispatch answers it UnsupportedCommand.
            return;
    }
    // Only the three known commands reach this line; any other id has already returned.
    context.SetCommandHandled();
}

void GeneralCommissioningServer::HandleArmFailSafe(HandlerContext& context) {
    uint16_t expiryLengthSeconds = 0;
    uint64_t breadcrumb = 0;
    // Tag 0 is the expiry in seconds and tag 1 the breadcrumb; for any other tag the callback
    // returns NOT_FOUND, and any decode error is answered InvalidCommand.
    const CHIP_ERROR decoded = DataModel::DecodeFields(
        context.mPayload, 0x3, [&](uint8_t tag, TLV::TLVReader& member) -> CHIP_ERROR {
            if (tag == 0) return member.Get(expiryLengthSeconds);
            if (tag == 1) return member.Get(breadcrumb);
            return CHIP_ERROR_NOT_FOUND;
        });
    if (!decoded.IsSuccess()) {
        context.mCommandHandler.AddStatus(context.mRequestPath, Status::InvalidCommand);
        return;
    }
    const FabricIndex accessing = context.mCommandHandler.GetAccessingFabricIndex();
    // The fabric that already holds the fail-safe may re-arm it; only a busy context, or an arm
    // held by a different fabric, is refused.
    if (mFailSafe->IsFailSafeBusy() ||
        (mFailSafe->IsFailSafeArmed() && !mFailSafe->IsFailSafeArmed(accessing))) {
        Respond(context, Commands::ArmFailSafeResponse::Id, CommissioningErrorEnum::kBusyWithOtherAdmin,
                "fail-safe held by another fabric");
        return;
    }
    // The expiry is passed on unchanged, so what 0 means is up to the fail-safe context.
    const CHIP_ERROR err = mFailSafe->ArmFailSafe(accessing, System::Clock::Seconds16(expiryLengthSeconds));
    // The breadcrumb is written only after arming succeeds; either failure gives a plain Failure
    // status instead of an ArmFailSafeResponse.
    if (!err.IsSuccess() || !SetBreadcrumb(breadcrumb).IsSuccess()) {
        context.mCommandHandler.AddStatus(context.mRequestPath, Status::Failure, "fail-safe not armed");
        return;
    }
    Respond(context, Commands::ArmFailSafeResponse::Id, CommissioningErrorEnum::kOk);
}

void GeneralCommissioningServer::HandleSetRegulatoryConfig(HandlerContext& context) {
    uint8_t newRegulatoryConfig = 0;
    CharSpan countryCode;
    uint64_t breadcrumb = 0;
    // Tags 0, 1 and 2 are the location, the country code and the breadcrumb.
    const CHIP_ERROR decoded = DataModel::DecodeFields(
        context.mPayload, 0x7, [&](uint8_t tag, TLV::TLVReader& member) -> CHIP_ERROR {
            if (tag == 0) return member.Get(newRegulatoryConfig);
            if (tag == 1) return member.Get(countryCode);
            if (tag == 2) return member.Get(breadcrumb);
            return CHIP_ERROR_NOT_FOUND;
        });
    if (!decoded.IsSuccess()) {
        context.mCommandHandler.AddStatus(context.mRequestPath, Status::InvalidCommand);
        return;
    }
    // Values above IndoorOutdoor lie outside the enum. Both this check and the country-code length
    // check fail with ConstraintError.
    if (newRegulatoryConfig > uint8_t(RegulatoryLocationTypeEnum::kIndoorOutdoor) ||
        countryCode.size() != kCountryCodeLength) {
        context.mCommandHandler.AddStatus(context.mRequestPath, Status::ConstraintError);
        return;
    }
    // A device capable of IndoorOutdoor accepts any location; otherwise only its own capability is
    // accepted, so an Indoor-only device answers Outdoor with ValueOutsideRange.
    if (mLocationCapability != RegulatoryLocationTypeEnum::kIndoorOutdoor &&
        newRegulatoryConfig != uint8_t(mLocationCapability)) {
        Respond(context, Commands::SetRegulatoryConfigResponse::Id,
                CommissioningErrorEnum::kValueOutsideRange, "outside the location capability");
        return;
    }
    DeviceLayer::ConfigurationManager& configuration = DeviceLayer::ConfigurationMgr();
    // Each store runs only if the one before it succeeded; a failure part way through leaves the
    // earlier values stored.
    CHIP_ERROR err = configuration.StoreRegulatoryLocation(newRegulatoryConfig);
    if (err.IsSuccess()) err = configuration.StoreCountryCode(countryCode.data(), countryCode.size());
    if (err.IsSuccess()) err = SetBreadcrumb(breadcrumb);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Regulatory config not stored: 0x%lx", err.Format());
        context.mCommandHandler.AddStatus(context.mRequestPath, Status::Failure);
        return;
    }
    Respond(context, Commands::SetRegulatoryConfigResponse::Id, CommissioningErrorEnum::kOk);
}

void GeneralCommissioningServer::HandleCommissioningComplete(HandlerContext& context) {
    // CommissioningComplete takes no fields: the callback rejects every tag, so any member makes
    // the command invalid.
    const CHIP_ERROR decoded = DataModel::DecodeFields(
        context.mPayload, 0, [](uint8_t, TLV::TLVReader&) -> CHIP_ERROR { return CHIP_ERROR_NOT_FOUND; });
    if (!decoded.IsSuccess()) {
        context.mCommandHandler.AddStatus(context.mRequestPath, Status::InvalidCommand);
        return;
    }
    // With no armed fail-safe there is nothing to complete.
    if (!mFailSafe->IsFailSafeArmed()) {
        Respond(context, Commands::CommissioningCompleteResponse::Id, CommissioningErrorEnum::kNoFailSafe);
        return;
    }
    const Access::SubjectDescriptor subject = context.mCommandHandler.GetSubjectDescriptor();
    // Only the new administrator, over its own operational session, can say its commissioning worked.
    if (subject.authMode != Access::AuthMode::kCase || !mFailSafe->IsFailSafeArmed(subject.fabricIndex)) {
        Respond(context, Commands::CommissioningCompleteResponse::Id,
                CommissioningErrorEnum::kInvalidAuthentication);
        return;
    }
    // Fabric data is pending only when a NOC command ran during this fail-safe; committing it
    // makes it permanent.
    if (mFailSafe->NocCommandHasBeenInvoked()) {
        const CHIP_ERROR err = mFabrics->CommitPendingFabricData();
        if (!err.IsSuccess()) {
            ChipLogError(Zcl, "Fabric %u not committed: 0x%lx", unsigned(subject.fabricIndex), err.Format());
            // A failed commit ends the fail-safe at once through its expiry path instead of
            // leaving it armed.
            mFailSafe->ForceFailSafeTimerExpiry();
            context.mCommandHandler.AddStatus(context.mRequestPath, Status::Failure, "fabric not committed");
            return;
        }
    }
    // Disarms before responding; the result of the breadcrumb reset is not checked.
    mFailSafe->DisarmFailSafe();
    SetBreadcrumb(0);
    Respond(context, Commands::CommissioningCompleteResponse::Id, CommissioningErrorEnum::kOk);

    // Posted after the response is queued and carries the committing node and fabric; a failure to
    // post is only logged.
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kCommissioningComplete;
    event.CommissioningComplete.nodeId = subject.subject;
    event.CommissioningComplete.fabricIndex = subject.fabricIndex;
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().PostEvent(&event);
    if (!err.IsSuccess()) ChipLogError(Zcl, "Commissioning complete not posted: 0x%lx", err.Format());
}

// Every commissioning response has the same shape: tag 0 holds the error code, tag 1 the debug
// text.
void GeneralCommissioningServer::Respond(HandlerContext& context, CommandId response,
                                         CommissioningErrorEnum code, const char* debugText) {
    context.mCommandHandler.AddResponse(context.mRequestPath, response,
                                        [&](TLV::TLVWriter& writer) -> CHIP_ERROR {
                                            ReturnErrorOnFailure(writer.Put(ContextTag(0), uint8_t(code)));
                                            return writer.PutString(ContextTag(1), debugText);
                                        });
}

// The breadcrumb is kept in the attribute store, and Read leaves that attribute for the store to
// serve.
CHIP_ERROR GeneralCommissioningServer::SetBreadcrumb(uint64_t value) {
    return mStore->Set(ConcreteAttributePath(kRootEndpoint, Id, Attributes::Breadcrumb::Id), value);
}

// Uses the stored location only when it can be read and lies within the enum; otherwise it falls
// back to the location capability.
uint8_t GeneralCommissioningServer::RegulatoryConfig() const {
    uint8_t location = 0;
    if (DeviceLayer::ConfigurationMgr().GetRegulatoryLocation(location).IsSuccess() &&
        location <= uint8_t(RegulatoryLocationTypeEnum::kIndoorOutdoor))
        return location;
    return uint8_t(mLocationCapability);
}

// Static trampoline: self is the pointer given to AddEventHandler in Init. On fail-safe expiry it
// resets the breadcrumb to 0, and it skips this once Shutdown has cleared the store.
void GeneralCommissioningServer::OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self) {
    auto* server = reinterpret_cast<GeneralCommissioningServer*>(self);
    if (event->Type == DeviceLayer::DeviceEventType::kFailSafeTimerExpired && server->mStore != nullptr)
        server->SetBreadcrumb(0);
}

}  // namespace GeneralCommissioning
}  // namespace Clusters
}  // namespace app
}  // namespace chip
