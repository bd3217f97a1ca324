#include "endpoint_config.h"

#include "ids.h"

namespace chip {
namespace app {
namespace {

using namespace Clusters;
using Access::Privilege;
using T = AttributeType;

constexpr uint8_t W = kAttributeWritable;
constexpr uint8_t NV = kAttributeNonVolatile;
constexpr uint8_t S = kAttributeSingleton;
constexpr uint8_t NUL = kAttributeNullable;

constexpr uint16_t SizeOf(AttributeType type) {
    switch (type) {
        case T::kBoolean:
        case T::kBitmap8:
        case T::kUint8:
        case T::kEnum8:
        case T::kFabricIndex:
            return 1;
        case T::kUint16:
        case T::kVendorId:
            return 2;
        case T::kBitmap32:
        case T::kUint32:
            return 4;
        case T::kUint64:
            return 8;
        default:
            return 0;
    }
}

// An attribute held by the store, with its default.
constexpr AttributeMetadata Stored(AttributeId id, AttributeType type, uint8_t mask, uint64_t defaultValue,
                                   uint16_t size = 0, const AttributeMinMax* minMax = nullptr) {
    return {
        id,           type,  size != 0 ? size : SizeOf(type), uint8_t(mask | (minMax ? kAttributeMinMax : 0)),
        defaultValue, minMax};
}

// An attribute a cluster server serves.
constexpr AttributeMetadata External(AttributeId id, AttributeType type, uint8_t mask = 0,
                                     uint16_t size = 0) {
    return {id, type, size != 0 ? size : SizeOf(type), uint8_t(mask | kAttributeExternal), 0, nullptr};
}

constexpr AttributeMetadata FeatureMap(uint32_t value) {
    return Stored(Globals::Attributes::FeatureMap, T::kBitmap32, 0, value);
}
constexpr AttributeMetadata ClusterRevision(uint16_t value, uint8_t mask = 0) {
    return Stored(Globals::Attributes::ClusterRevision, T::kUint16, mask, value);
}

constexpr AttributeMetadata kDescriptorAttributes[] = {
    External(Descriptor::Attributes::DeviceTypeList::Id, T::kArray),
    External(Descriptor::Attributes::ServerList::Id, T::kArray),
    External(Descriptor::Attributes::ClientList::Id, T::kArray),
    External(Descriptor::Attributes::PartsList::Id, T::kArray),
    External(Globals::Attributes::FeatureMap, T::kBitmap32),
    External(Globals::Attributes::ClusterRevision, T::kUint16),
};

constexpr AttributeMetadata kAccessControlAttributes[] = {
    External(AccessControl::Attributes::Acl::Id, T::kArray, W),
    External(AccessControl::Attributes::SubjectsPerAccessControlEntry::Id, T::kUint16),
    External(AccessControl::Attributes::TargetsPerAccessControlEntry::Id, T::kUint16),
    External(AccessControl::Attributes::AccessControlEntriesPerFabric::Id, T::kUint16),
    FeatureMap(0),
    External(Globals::Attributes::ClusterRevision, T::kUint16),
};

constexpr AttributeMetadata kBasicInformationAttributes[] = {
    External(BasicInformation::Attributes::DataModelRevision::Id, T::kUint16, S),
    External(BasicInformation::Attributes::VendorName::Id, T::kString, S, 33),
    External(BasicInformation::Attributes::VendorID::Id, T::kVendorId, S),
    External(BasicInformation::Attributes::ProductName::Id, T::kString, S, 33),
    External(BasicInformation::Attributes::ProductID::Id, T::kUint16, S),
    Stored(BasicInformation::Attributes::NodeLabel::Id, T::kString, W | NV | S, 0, 33),
    External(BasicInformation::Attributes::Location::Id, T::kString, W | S, 3),
    External(BasicInformation::Attributes::HardwareVersion::Id, T::kUint16, S),
    External(BasicInformation::Attributes::HardwareVersionString::Id, T::kString, S, 65),
    External(BasicInformation::Attributes::SoftwareVersion::Id, T::kUint32, S),
    External(BasicInformation::Attributes::SoftwareVersionString::Id, T::kString, S, 65),
    External(BasicInformation::Attributes::ManufacturingDate::Id, T::kString, S, 17),
    External(BasicInformation::Attributes::PartNumber::Id, T::kString, S, 33),
    External(BasicInformation::Attributes::ProductURL::Id, T::kLongString, S, 258),
    External(BasicInformation::Attributes::ProductLabel::Id, T::kString, S, 65),
    External(BasicInformation::Attributes::SerialNumber::Id, T::kString, S, 33),
    Stored(BasicInformation::Attributes::LocalConfigDisabled::Id, T::kBoolean, W | NV | S, 0),
    External(BasicInformation::Attributes::UniqueID::Id, T::kString, S, 33),
    External(BasicInformation::Attributes::CapabilityMinima::Id, T::kStruct, S),
    External(BasicInformation::Attributes::SpecificationVersion::Id, T::kUint32, S),
    External(BasicInformation::Attributes::MaxPathsPerInvoke::Id, T::kUint16, S),
    FeatureMap(0),
    ClusterRevision(4, S),
};

constexpr AttributeMetadata kGeneralCommissioningAttributes[] = {
    Stored(GeneralCommissioning::Attributes::Breadcrumb::Id, T::kUint64, W, 0),
    External(GeneralCommissioning::Attributes::BasicCommissioningInfo::Id, T::kStruct),
    External(GeneralCommissioning::Attributes::RegulatoryConfig::Id, T::kEnum8),
    External(GeneralCommissioning::Attributes::LocationCapability::Id, T::kEnum8),
    External(GeneralCommissioning::Attributes::SupportsConcurrentConnection::Id, T::kBoolean),
    FeatureMap(0),
    ClusterRevision(2),
};

constexpr AttributeMetadata kGeneralDiagnosticsAttributes[] = {
    External(GeneralDiagnostics::Attributes::NetworkInterfaces::Id, T::kArray),
    External(GeneralDiagnostics::Attributes::RebootCount::Id, T::kUint16),
    External(GeneralDiagnostics::Attributes::UpTime::Id, T::kUint64),
    External(GeneralDiagnostics::Attributes::TestEventTriggersEnabled::Id, T::kBoolean),
    External(Globals::Attributes::FeatureMap, T::kBitmap32),
    External(Globals::Attributes::ClusterRevision, T::kUint16),
};

constexpr AttributeMetadata kAdministratorCommissioningAttributes[] = {
    External(AdministratorCommissioning::Attributes::WindowStatus::Id, T::kEnum8),
    External(AdministratorCommissioning::Attributes::AdminFabricIndex::Id, T::kFabricIndex, NUL),
    External(AdministratorCommissioning::Attributes::AdminVendorId::Id, T::kVendorId, NUL),
    FeatureMap(0),
    ClusterRevision(1),
};

constexpr AttributeMetadata kOperationalCredentialsAttributes[] = {
    External(OperationalCredentials::Attributes::NOCs::Id, T::kArray),
    External(OperationalCredentials::Attributes::Fabrics::Id, T::kArray),
    External(OperationalCredentials::Attributes::SupportedFabrics::Id, T::kUint8),
    External(OperationalCredentials::Attributes::CommissionedFabrics::Id, T::kUint8),
    External(OperationalCredentials::Attributes::TrustedRootCertificates::Id, T::kArray),
    External(OperationalCredentials::Attributes::CurrentFabricIndex::Id, T::kUint8),
    FeatureMap(0),
    ClusterRevision(1),
};

constexpr AttributeMetadata kGroupKeyManagementAttributes[] = {
    External(GroupKeyManagement::Attributes::GroupKeyMap::Id, T::kArray, W),
    External(GroupKeyManagement::Attributes::GroupTable::Id, T::kArray),
    External(GroupKeyManagement::Attributes::MaxGroupsPerFabric::Id, T::kUint16),
    External(GroupKeyManagement::Attributes::MaxGroupKeysPerFabric::Id, T::kUint16),
    External(Globals::Attributes::FeatureMap, T::kBitmap32),
    External(Globals::Attributes::ClusterRevision, T::kUint16),
};

constexpr AttributeMetadata kIdentifyAttributes[] = {
    Stored(Identify::Attributes::IdentifyTime::Id, T::kUint16, W, 0),
    Stored(Identify::Attributes::IdentifyType::Id, T::kEnum8, 0, 0),
    FeatureMap(0),
    ClusterRevision(5),
};

constexpr AttributeMetadata kGroupsAttributes[] = {
    Stored(Groups::Attributes::NameSupport::Id, T::kBitmap8, 0, 0),
    FeatureMap(0),
    ClusterRevision(4),
};

// StartUpOnOff: Off 0, On 1, Toggle 2, null keeps the last value.
constexpr AttributeMinMax kStartUpOnOffBounds = {0, 2};

constexpr AttributeMetadata kOnOffAttributes[] = {
    Stored(OnOff::Attributes::OnOff::Id, T::kBoolean, NV, 0),
    Stored(OnOff::Attributes::GlobalSceneControl::Id, T::kBoolean, 0, 1),
    Stored(OnOff::Attributes::OnTime::Id, T::kUint16, W, 0),
    Stored(OnOff::Attributes::OffWaitTime::Id, T::kUint16, W, 0),
    Stored(OnOff::Attributes::StartUpOnOff::Id, T::kEnum8, W | NV | NUL, 0, 0, &kStartUpOnOffBounds),
    // The Lighting feature.
    FeatureMap(1),
    ClusterRevision(6),
};

constexpr CommandId kGeneralCommissioningAccepted[] = {
    GeneralCommissioning::Commands::ArmFailSafe::Id,
    GeneralCommissioning::Commands::SetRegulatoryConfig::Id,
    GeneralCommissioning::Commands::CommissioningComplete::Id,
};
constexpr CommandId kGeneralCommissioningGenerated[] = {
    GeneralCommissioning::Commands::ArmFailSafeResponse::Id,
    GeneralCommissioning::Commands::SetRegulatoryConfigResponse::Id,
    GeneralCommissioning::Commands::CommissioningCompleteResponse::Id,
};
constexpr CommandId kGeneralDiagnosticsAccepted[] = {
    GeneralDiagnostics::Commands::TestEventTrigger::Id,
    GeneralDiagnostics::Commands::TimeSnapshot::Id,
};
constexpr CommandId kGeneralDiagnosticsGenerated[] = {GeneralDiagnostics::Commands::TimeSnapshotResponse::Id};
// OpenBasicCommissioningWindow needs the basic feature, which is off.
constexpr CommandId kAdministratorCommissioningAccepted[] = {
    AdministratorCommissioning::Commands::OpenCommissioningWindow::Id,
    AdministratorCommissioning::Commands::RevokeCommissioning::Id,
};
constexpr CommandId kOperationalCredentialsAccepted[] = {
    OperationalCredentials::Commands::AttestationRequest::Id,
    OperationalCredentials::Commands::CertificateChainRequest::Id,
    OperationalCredentials::Commands::CSRRequest::Id,
    OperationalCredentials::Commands::AddNOC::Id,
    OperationalCredentials::Commands::UpdateNOC::Id,
    OperationalCredentials::Commands::UpdateFabricLabel::Id,
    OperationalCredentials::Commands::RemoveFabric::Id,
    OperationalCredentials::Commands::AddTrustedRootCertificate::Id,
};
constexpr CommandId kOperationalCredentialsGenerated[] = {
    OperationalCredentials::Commands::AttestationResponse::Id,
    OperationalCredentials::Commands::CertificateChainResponse::Id,
    OperationalCredentials::Commands::CSRResponse::Id,
    OperationalCredentials::Commands::NOCResponse::Id,
};
constexpr CommandId kGroupKeyManagementAccepted[] = {
    GroupKeyManagement::Commands::KeySetWrite::Id,
    GroupKeyManagement::Commands::KeySetRead::Id,
    GroupKeyManagement::Commands::KeySetRemove::Id,
    GroupKeyManagement::Commands::KeySetReadAllIndices::Id,
};
constexpr CommandId kGroupKeyManagementGenerated[] = {
    GroupKeyManagement::Commands::KeySetReadResponse::Id,
    GroupKeyManagement::Commands::KeySetReadAllIndicesResponse::Id,
};
constexpr CommandId kIdentifyAccepted[] = {Identify::Commands::Identify::Id,
                                           Identify::Commands::TriggerEffect::Id};
constexpr CommandId kGroupsAccepted[] = {
    Groups::Commands::AddGroup::Id,           Groups::Commands::ViewGroup::Id,
    Groups::Commands::GetGroupMembership::Id, Groups::Commands::RemoveGroup::Id,
    Groups::Commands::RemoveAllGroups::Id,    Groups::Commands::AddGroupIfIdentifying::Id,
};
constexpr CommandId kGroupsGenerated[] = {
    Groups::Commands::AddGroupResponse::Id,
    Groups::Commands::ViewGroupResponse::Id,
    Groups::Commands::GetGroupMembershipResponse::Id,
    Groups::Commands::RemoveGroupResponse::Id,
};
constexpr CommandId kOnOffAccepted[] = {
    OnOff::Commands::Off::Id,
    OnOff::Commands::On::Id,
    OnOff::Commands::Toggle::Id,
    OnOff::Commands::OffWithEffect::Id,
    OnOff::Commands::OnWithRecallGlobalScene::Id,
    OnOff::Commands::OnWithTimedOff::Id,
};

constexpr EventId kAccessControlEvents[] = {AccessControl::Events::AccessControlEntryChanged::Id};
// StartUp, ShutDown and Leave. ReachableChanged is left out: it reports the Reachable attribute, which
// this device does not have.
constexpr EventId kBasicInformationEvents[] = {
    BasicInformation::Events::StartUp::Id,
    BasicInformation::Events::ShutDown::Id,
    BasicInformation::Events::Leave::Id,
};
constexpr EventId kGeneralDiagnosticsEvents[] = {GeneralDiagnostics::Events::BootReason::Id};

// Access beyond the defaults (read View, write Operate, invoke Operate, events View).
constexpr CommandId kAllCommands = kInvalidCommandId;

constexpr AttributeAccess kAccessControlAttributeAccess[] = {
    {AccessControl::Attributes::Acl::Id, Privilege::kAdminister, Privilege::kAdminister},
};
// Its events tell of the entries, which only administrators may read.
constexpr ClusterAccess kAccessControlAccess = {kAccessControlAttributeAccess, {}, Privilege::kAdminister};

constexpr AttributeAccess kBasicInformationAttributeAccess[] = {
    {BasicInformation::Attributes::NodeLabel::Id, Privilege::kView, Privilege::kManage},
    {BasicInformation::Attributes::Location::Id, Privilege::kView, Privilege::kAdminister},
    {BasicInformation::Attributes::LocalConfigDisabled::Id, Privilege::kView, Privilege::kManage},
};
constexpr ClusterAccess kBasicInformationAccess = {kBasicInformationAttributeAccess, {}, Privilege::kView};

constexpr AttributeAccess kGeneralCommissioningAttributeAccess[] = {
    {GeneralCommissioning::Attributes::Breadcrumb::Id, Privilege::kView, Privilege::kAdminister},
};
constexpr CommandAccess kGeneralCommissioningCommandAccess[] = {
    {kAllCommands, Privilege::kAdminister, false, false},
};
constexpr ClusterAccess kGeneralCommissioningAccess = {kGeneralCommissioningAttributeAccess,
                                                       kGeneralCommissioningCommandAccess, Privilege::kView};

constexpr CommandAccess kGeneralDiagnosticsCommandAccess[] = {
    {GeneralDiagnostics::Commands::TestEventTrigger::Id, Privilege::kManage, false, false},
};
constexpr ClusterAccess kGeneralDiagnosticsAccess = {{}, kGeneralDiagnosticsCommandAccess, Privilege::kView};

constexpr CommandAccess kAdministratorCommissioningCommandAccess[] = {
    {kAllCommands, Privilege::kAdminister, true, false},
};
constexpr ClusterAccess kAdministratorCommissioningAccess = {
    {}, kAdministratorCommissioningCommandAccess, Privilege::kView};

constexpr AttributeAccess kOperationalCredentialsAttributeAccess[] = {
    {OperationalCredentials::Attributes::NOCs::Id, Privilege::kAdminister, Privilege::kAdminister},
};
constexpr CommandAccess kOperationalCredentialsCommandAccess[] = {
    {OperationalCredentials::Commands::UpdateNOC::Id, Privilege::kAdminister, false, true},
    {OperationalCredentials::Commands::UpdateFabricLabel::Id, Privilege::kAdminister, false, true},
    {kAllCommands, Privilege::kAdminister, false, false},
};
constexpr ClusterAccess kOperationalCredentialsAccess = {
    kOperationalCredentialsAttributeAccess, kOperationalCredentialsCommandAccess, Privilege::kView};

constexpr AttributeAccess kGroupKeyManagementAttributeAccess[] = {
    {GroupKeyManagement::Attributes::GroupKeyMap::Id, Privilege::kView, Privilege::kManage},
};
constexpr CommandAccess kGroupKeyManagementCommandAccess[] = {
    {kAllCommands, Privilege::kAdminister, false, true},
};
constexpr ClusterAccess kGroupKeyManagementAccess = {kGroupKeyManagementAttributeAccess,
                                                     kGroupKeyManagementCommandAccess, Privilege::kView};

constexpr CommandAccess kIdentifyCommandAccess[] = {
    {kAllCommands, Privilege::kManage, false, false},
};
constexpr ClusterAccess kIdentifyAccess = {{}, kIdentifyCommandAccess, Privilege::kView};

constexpr CommandAccess kGroupsCommandAccess[] = {
    {Groups::Commands::ViewGroup::Id, Privilege::kOperate, false, true},
    {Groups::Commands::GetGroupMembership::Id, Privilege::kOperate, false, true},
    {kAllCommands, Privilege::kManage, false, true},
};
constexpr ClusterAccess kGroupsAccess = {{}, kGroupsCommandAccess, Privilege::kView};

constexpr AttributeAccess kOnOffAttributeAccess[] = {
    {OnOff::Attributes::StartUpOnOff::Id, Privilege::kView, Privilege::kManage},
};
constexpr ClusterAccess kOnOffAccess = {kOnOffAttributeAccess, {}, Privilege::kView};

constexpr ClusterMetadata kRootClusters[] = {
    {Descriptor::Id, kDescriptorAttributes, {}, {}, {}, nullptr},
    {AccessControl::Id, kAccessControlAttributes, {}, {}, kAccessControlEvents, &kAccessControlAccess},
    {BasicInformation::Id,
     kBasicInformationAttributes,
     {},
     {},
     kBasicInformationEvents,
     &kBasicInformationAccess},
    {GeneralCommissioning::Id,
     kGeneralCommissioningAttributes,
     kGeneralCommissioningAccepted,
     kGeneralCommissioningGenerated,
     {},
     &kGeneralCommissioningAccess},
    {GeneralDiagnostics::Id, kGeneralDiagnosticsAttributes, kGeneralDiagnosticsAccepted,
     kGeneralDiagnosticsGenerated, kGeneralDiagnosticsEvents, &kGeneralDiagnosticsAccess},
    {AdministratorCommissioning::Id,
     kAdministratorCommissioningAttributes,
     kAdministratorCommissioningAccepted,
     {},
     {},
     &kAdministratorCommissioningAccess},
    {OperationalCredentials::Id,
     kOperationalCredentialsAttributes,
     kOperationalCredentialsAccepted,
     kOperationalCredentialsGenerated,
     {},
     &kOperationalCredentialsAccess},
    {GroupKeyManagement::Id,
     kGroupKeyManagementAttributes,
     kGroupKeyManagementAccepted,
     kGroupKeyManagementGenerated,
     {},
     &kGroupKeyManagementAccess},
};

constexpr ClusterMetadata kLightClusters[] = {
    {Identify::Id, kIdentifyAttributes, kIdentifyAccepted, {}, {}, &kIdentifyAccess},
    {Groups::Id, kGroupsAttributes, kGroupsAccepted, kGroupsGenerated, {}, &kGroupsAccess},
    {OnOff::Id, kOnOffAttributes, kOnOffAccepted, {}, {}, &kOnOffAccess},
    {Descriptor::Id, kDescriptorAttributes, {}, {}, {}, nullptr},
};

constexpr DeviceType kRootNode[] = {{0x0016, 1}};
constexpr DeviceType kOnOffLight[] = {{0x0100, 1}};

constexpr EndpointMetadata kEndpoints[] = {
    {0, kRootNode, kRootClusters},
    {1, kOnOffLight, kLightClusters},
};

static_assert(kEndpoints[0].StorageSize() == 70, "the root node's stored attributes take 70 bytes");
static_assert(kEndpoints[1].StorageSize() == 29, "the light's stored attributes take 29 bytes");

}  // namespace

std::span<const EndpointMetadata> GeneratedEndpoints() {
    return kEndpoints;
}

}  // namespace app
}  // namespace chip

uint16_t emberAfFixedEndpointCount() {
    return uint16_t(std::size(chip::app::kEndpoints));
}
