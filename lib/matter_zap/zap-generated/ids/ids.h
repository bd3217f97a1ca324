#pragma once

// Ids of the device's clusters and of their attributes, commands and events, under the cluster's name
// (chip::app::Clusters::OnOff::Attributes::StartUpOnOff::Id): the one place they are spelled, for the
// generated tables and dispatch, the stack's cluster servers and the application alike. Constants only.

#include "matter/im/DataModelTypes.h"

namespace chip {
namespace app {
namespace Clusters {

#define VEXA_ID(kind, name, value)    \
    namespace name {                  \
    inline constexpr kind Id = value; \
    }

namespace Identify {
inline constexpr ClusterId Id = 0x0003;
namespace Attributes {
VEXA_ID(AttributeId, IdentifyTime, 0x0000)
VEXA_ID(AttributeId, IdentifyType, 0x0001)
}  // namespace Attributes
namespace Commands {
VEXA_ID(CommandId, Identify, 0x00)
VEXA_ID(CommandId, TriggerEffect, 0x40)
}  // namespace Commands
}  // namespace Identify

namespace Groups {
inline constexpr ClusterId Id = 0x0004;
namespace Attributes {
VEXA_ID(AttributeId, NameSupport, 0x0000)
}  // namespace Attributes
namespace Commands {
VEXA_ID(CommandId, AddGroup, 0x00)
VEXA_ID(CommandId, ViewGroup, 0x01)
VEXA_ID(CommandId, GetGroupMembership, 0x02)
VEXA_ID(CommandId, RemoveGroup, 0x03)
VEXA_ID(CommandId, RemoveAllGroups, 0x04)
VEXA_ID(CommandId, AddGroupIfIdentifying, 0x05)
VEXA_ID(CommandId, AddGroupResponse, 0x00)
VEXA_ID(CommandId, ViewGroupResponse, 0x01)
VEXA_ID(CommandId, GetGroupMembershipResponse, 0x02)
VEXA_ID(CommandId, RemoveGroupResponse, 0x03)
}  // namespace Commands
}  // namespace Groups

namespace OnOff {
inline constexpr ClusterId Id = 0x0006;
namespace Attributes {
VEXA_ID(AttributeId, OnOff, 0x0000)
VEXA_ID(AttributeId, GlobalSceneControl, 0x4000)
VEXA_ID(AttributeId, OnTime, 0x4001)
VEXA_ID(AttributeId, OffWaitTime, 0x4002)
VEXA_ID(AttributeId, StartUpOnOff, 0x4003)
}  // namespace Attributes
namespace Commands {
VEXA_ID(CommandId, Off, 0x00)
VEXA_ID(CommandId, On, 0x01)
VEXA_ID(CommandId, Toggle, 0x02)
VEXA_ID(CommandId, OffWithEffect, 0x40)
VEXA_ID(CommandId, OnWithRecallGlobalScene, 0x41)
VEXA_ID(CommandId, OnWithTimedOff, 0x42)
}  // namespace Commands
}  // namespace OnOff

namespace Descriptor {
inline constexpr ClusterId Id = 0x001D;
namespace Attributes {
VEXA_ID(AttributeId, DeviceTypeList, 0x0000)
VEXA_ID(AttributeId, ServerList, 0x0001)
VEXA_ID(AttributeId, ClientList, 0x0002)
VEXA_ID(AttributeId, PartsList, 0x0003)
}  // namespace Attributes
}  // namespace Descriptor

namespace AccessControl {
inline constexpr ClusterId Id = 0x001F;
namespace Attributes {
VEXA_ID(AttributeId, Acl, 0x0000)
VEXA_ID(AttributeId, SubjectsPerAccessControlEntry, 0x0002)
VEXA_ID(AttributeId, TargetsPerAccessControlEntry, 0x0003)
VEXA_ID(AttributeId, AccessControlEntriesPerFabric, 0x0004)
}  // namespace Attributes
namespace Events {
VEXA_ID(EventId, AccessControlEntryChanged, 0x00)
}  // namespace Events
}  // namespace AccessControl

namespace BasicInformation {
inline constexpr ClusterId Id = 0x0028;
namespace Attributes {
VEXA_ID(AttributeId, DataModelRevision, 0x0000)
VEXA_ID(AttributeId, VendorName, 0x0001)
VEXA_ID(AttributeId, VendorID, 0x0002)
VEXA_ID(AttributeId, ProductName, 0x0003)
VEXA_ID(AttributeId, ProductID, 0x0004)
VEXA_ID(AttributeId, NodeLabel, 0x0005)
VEXA_ID(AttributeId, Location, 0x0006)
VEXA_ID(AttributeId, HardwareVersion, 0x0007)
VEXA_ID(AttributeId, HardwareVersionString, 0x0008)
VEXA_ID(AttributeId, SoftwareVersion, 0x0009)
VEXA_ID(AttributeId, SoftwareVersionString, 0x000A)
VEXA_ID(AttributeId, ManufacturingDate, 0x000B)
VEXA_ID(AttributeId, PartNumber, 0x000C)
VEXA_ID(AttributeId, ProductURL, 0x000D)
VEXA_ID(AttributeId, ProductLabel, 0x000E)
VEXA_ID(AttributeId, SerialNumber, 0x000F)
VEXA_ID(AttributeId, LocalConfigDisabled, 0x0010)
VEXA_ID(AttributeId, UniqueID, 0x0012)
VEXA_ID(AttributeId, CapabilityMinima, 0x0013)
VEXA_ID(AttributeId, SpecificationVersion, 0x0015)
VEXA_ID(AttributeId, MaxPathsPerInvoke, 0x0016)
}  // namespace Attributes
namespace Events {
VEXA_ID(EventId, StartUp, 0x00)
VEXA_ID(EventId, ShutDown, 0x01)
VEXA_ID(EventId, Leave, 0x02)
VEXA_ID(EventId, ReachableChanged, 0x03)
}  // namespace Events
}  // namespace BasicInformation

namespace GeneralCommissioning {
inline constexpr ClusterId Id = 0x0030;
namespace Attributes {
VEXA_ID(AttributeId, Breadcrumb, 0x0000)
VEXA_ID(AttributeId, BasicCommissioningInfo, 0x0001)
VEXA_ID(AttributeId, RegulatoryConfig, 0x0002)
VEXA_ID(AttributeId, LocationCapability, 0x0003)
VEXA_ID(AttributeId, SupportsConcurrentConnection, 0x0004)
}  // namespace Attributes
namespace Commands {
VEXA_ID(CommandId, ArmFailSafe, 0x00)
VEXA_ID(CommandId, ArmFailSafeResponse, 0x01)
VEXA_ID(CommandId, SetRegulatoryConfig, 0x02)
VEXA_ID(CommandId, SetRegulatoryConfigResponse, 0x03)
VEXA_ID(CommandId, CommissioningComplete, 0x04)
VEXA_ID(CommandId, CommissioningCompleteResponse, 0x05)
}  // namespace Commands
}  // namespace GeneralCommissioning

namespace GeneralDiagnostics {
inline constexpr ClusterId Id = 0x0033;
namespace Attributes {
VEXA_ID(AttributeId, NetworkInterfaces, 0x0000)
VEXA_ID(AttributeId, RebootCount, 0x0001)
VEXA_ID(AttributeId, UpTime, 0x0002)
VEXA_ID(AttributeId, TestEventTriggersEnabled, 0x0008)
}  // namespace Attributes
namespace Commands {
VEXA_ID(CommandId, TestEventTrigger, 0x00)
VEXA_ID(CommandId, TimeSnapshot, 0x01)
VEXA_ID(CommandId, TimeSnapshotResponse, 0x02)
}  // namespace Commands
namespace Events {
VEXA_ID(EventId, BootReason, 0x03)
}  // namespace Events
}  // namespace GeneralDiagnostics

namespace AdministratorCommissioning {
inline constexpr ClusterId Id = 0x003C;
namespace Attributes {
VEXA_ID(AttributeId, WindowStatus, 0x0000)
VEXA_ID(AttributeId, AdminFabricIndex, 0x0001)
VEXA_ID(AttributeId, AdminVendorId, 0x0002)
}  // namespace Attributes
namespace Commands {
VEXA_ID(CommandId, OpenCommissioningWindow, 0x00)
VEXA_ID(CommandId, RevokeCommissioning, 0x02)
}  // namespace Commands
}  // namespace AdministratorCommissioning

namespace OperationalCredentials {
inline constexpr ClusterId Id = 0x003E;
namespace Attributes {
VEXA_ID(AttributeId, NOCs, 0x0000)
VEXA_ID(AttributeId, Fabrics, 0x0001)
VEXA_ID(AttributeId, SupportedFabrics, 0x0002)
VEXA_ID(AttributeId, CommissionedFabrics, 0x0003)
VEXA_ID(AttributeId, TrustedRootCertificates, 0x0004)
VEXA_ID(AttributeId, CurrentFabricIndex, 0x0005)
}  // namespace Attributes
namespace Commands {
VEXA_ID(CommandId, AttestationRequest, 0x00)
VEXA_ID(CommandId, AttestationResponse, 0x01)
VEXA_ID(CommandId, CertificateChainRequest, 0x02)
VEXA_ID(CommandId, CertificateChainResponse, 0x03)
VEXA_ID(CommandId, CSRRequest, 0x04)
VEXA_ID(CommandId, CSRResponse, 0x05)
VEXA_ID(CommandId, AddNOC, 0x06)
VEXA_ID(CommandId, UpdateNOC, 0x07)
VEXA_ID(CommandId, NOCResponse, 0x08)
VEXA_ID(CommandId, UpdateFabricLabel, 0x09)
VEXA_ID(CommandId, RemoveFabric, 0x0A)
VEXA_ID(CommandId, AddTrustedRootCertificate, 0x0B)
}  // namespace Commands
}  // namespace OperationalCredentials

namespace GroupKeyManagement {
inline constexpr ClusterId Id = 0x003F;
namespace Attributes {
VEXA_ID(AttributeId, GroupKeyMap, 0x0000)
VEXA_ID(AttributeId, GroupTable, 0x0001)
VEXA_ID(AttributeId, MaxGroupsPerFabric, 0x0002)
VEXA_ID(AttributeId, MaxGroupKeysPerFabric, 0x0003)
}  // namespace Attributes
namespace Commands {
VEXA_ID(CommandId, KeySetWrite, 0x00)
VEXA_ID(CommandId, KeySetRead, 0x01)
VEXA_ID(CommandId, KeySetReadResponse, 0x02)
VEXA_ID(CommandId, KeySetRemove, 0x03)
VEXA_ID(CommandId, KeySetReadAllIndices, 0x04)
VEXA_ID(CommandId, KeySetReadAllIndicesResponse, 0x05)
}  // namespace Commands
}  // namespace GroupKeyManagement

#undef VEXA_ID

}  // namespace Clusters
}  // namespace app
}  // namespace chip
