#pragma once

// The Basic Information cluster of the root node. Identity and descriptive data come from the device
// instance info provider, versions, the unique id and the location (the regulatory country code) from
// the configuration manager, both as installed when a read comes; the protocol's fixed figures are
// this stack's own. NodeLabel, LocalConfigDisabled, FeatureMap and ClusterRevision are left to the
// attribute store, which keeps the first two across restarts. An optional string the device was not
// provisioned with reads empty; a missing mandatory one fails the read. Its events are recorded in the
// node's event log by the calls below. Stack lock held.

#include <stdint.h>

#include "ids.h"
#include "matter/CHIPError.h"
#include "matter/Revisions.h"
#include "matter/data_model/AttributeAccessInterface.h"

namespace chip {
namespace app {
namespace Clusters {
namespace BasicInformation {

// The revisions this stack implements, as the session parameters announce them.
using chip::kDataModelRevision;
using chip::kSpecificationVersion;
// What the stack keeps at least, per fabric: CASE sessions and subscriptions.
inline constexpr uint16_t kCaseSessionsPerFabric = 3;
inline constexpr uint16_t kSubscriptionsPerFabric = 3;
// The country code a device without one reports.
inline constexpr char kUnknownLocation[] = "XX";

class BasicInformationServer : public AttributeAccessInterface {
public:
    BasicInformationServer() : AttributeAccessInterface(EndpointId(0), Id) {}

    // INCORRECT_STATE when started already or another server took the cluster.
    CHIP_ERROR Init();
    void Shutdown();

    CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;
    // Location only: two characters, stored as the country code. ConstraintError for another length.
    CHIP_ERROR Write(const ConcreteDataAttributePath& path, AttributeValueDecoder& decoder) override;
};

// The cluster's events (critical StartUp with the software version, critical ShutDown, Leave of a
// fabric); a failure is logged and the event is lost.
void LogStartUpEvent();
void LogShutDownEvent();
void LogLeaveEvent(FabricIndex fabricIndex);

}  // namespace BasicInformation
}  // namespace Clusters
}  // namespace app
}  // namespace chip
