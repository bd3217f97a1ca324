#pragma once

// The general-commissioning cluster of the root endpoint: ArmFailSafe over the fail-safe context,
// SetRegulatoryConfig within the device's location capability, and CommissioningComplete, which only
// the fabric that AddNOC added may send over CASE and which commits that fabric; the breadcrumb the
// controller keeps with each of them (reset when the fail-safe expires), and the commissioning
// attributes. Stack lock held.

#include <stdint.h>

#include "matter/CHIPDeviceEvent.h"
#include "matter/CHIPError.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/data_model/CommandHandlerInterface.h"
#include "matter/data_model/FabricTable.h"
#include "matter/data_model/FailSafeContext.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralCommissioning {

enum class CommissioningErrorEnum : uint8_t {
    kOk = 0,
    kValueOutsideRange = 1,
    kInvalidAuthentication = 2,
    kNoFailSafe = 3,
    kBusyWithOtherAdmin = 4,
};

enum class RegulatoryLocationTypeEnum : uint8_t {
    kIndoor = 0,
    kOutdoor = 1,
    kIndoorOutdoor = 2,
};

class GeneralCommissioningServer : public AttributeAccessInterface, public CommandHandlerInterface {
public:
    // What the controller is told to arm the fail-safe for, at the least.
    static constexpr uint16_t kFailSafeExpiryLengthSeconds = 60;

    GeneralCommissioningServer();

    // Registers the cluster on endpoint 0. The references must outlive the server or its Shutdown.
    // INCORRECT_STATE when a server of the cluster is registered already.
    CHIP_ERROR Init(
        FailSafeContext& failSafe, FabricTable& fabrics, AttributeStore& store,
        RegulatoryLocationTypeEnum locationCapability = RegulatoryLocationTypeEnum::kIndoorOutdoor);
    void Shutdown();

    CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;
    void InvokeCommand(HandlerContext& context) override;

private:
    static void OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self);

    void HandleArmFailSafe(HandlerContext& context);
    void HandleSetRegulatoryConfig(HandlerContext& context);
    void HandleCommissioningComplete(HandlerContext& context);
    void Respond(HandlerContext& context, CommandId response, CommissioningErrorEnum code,
                 const char* debugText = "");
    CHIP_ERROR SetBreadcrumb(uint64_t value);
    uint8_t RegulatoryConfig() const;

    FailSafeContext* mFailSafe = nullptr;
    FabricTable* mFabrics = nullptr;
    AttributeStore* mStore = nullptr;
    RegulatoryLocationTypeEnum mLocationCapability = RegulatoryLocationTypeEnum::kIndoorOutdoor;
};

}  // namespace GeneralCommissioning
}  // namespace Clusters
}  // namespace app
}  // namespace chip
