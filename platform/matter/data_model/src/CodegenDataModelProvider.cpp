#include "matter/data_model/CodegenDataModelProvider.h"

#include "matter/CodeUtils.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/data_model/CommandHandlerInterface.h"
#include "matter/im/StatusCode.h"

namespace chip {
namespace app {

namespace {

using Access::Privilege;
namespace GlobalIds = Clusters::Globals::Attributes;

constexpr CommandId kAllCommands = kInvalidCommandId;
constexpr ClusterId kAccessControlClusterId = 0x001F;

// The attributes whose access is not read View, write Operate.
struct AttributeAccess {
    ClusterId cluster;
    AttributeId attribute;
    Privilege read;
    Privilege write;
};
constexpr AttributeAccess kAttributeAccess[] = {
    {0x001F, 0x0000, Privilege::kAdminister, Privilege::kAdminister},  // AccessControl ACL
    {0x0028, 0x0005, Privilege::kView, Privilege::kManage},            // BasicInformation NodeLabel
    {0x0028, 0x0006, Privilege::kView, Privilege::kAdminister},        // Location
    {0x0028, 0x0010, Privilege::kView, Privilege::kManage},            // LocalConfigDisabled
    {0x0030, 0x0000, Privilege::kView, Privilege::kAdminister},        // GeneralCommissioning Breadcrumb
    {0x003E, 0x0000, Privilege::kAdminister, Privilege::kAdminister},  // OperationalCredentials NOCs
    {0x003F, 0x0000, Privilege::kView, Privilege::kManage},            // GroupKeyManagement GroupKeyMap
    {0x0006, 0x4003, Privilege::kView, Privilege::kManage},            // OnOff StartUpOnOff
};

// The commands not invoked with Operate, or timed, or fabric-scoped; the first row that matches holds.
struct CommandAccess {
    ClusterId cluster;
    CommandId command;
    Privilege invoke;
    bool timed;
    bool fabricScoped;
};
constexpr CommandAccess kCommandAccess[] = {
    {0x0030, kAllCommands, Privilege::kAdminister, false, false},  // GeneralCommissioning
    {0x0033, 0x00, Privilege::kManage, false, false},              // GeneralDiagnostics TestEventTrigger
    {0x003C, kAllCommands, Privilege::kAdminister, true, false},   // AdministratorCommissioning
    {0x003E, 0x07, Privilege::kAdminister, false, true},           // OperationalCredentials UpdateNOC
    {0x003E, 0x09, Privilege::kAdminister, false, true},           // UpdateFabricLabel
    {0x003E, kAllCommands, Privilege::kAdminister, false, false},
    {0x003F, kAllCommands, Privilege::kAdminister, false, true},  // GroupKeyManagement
    {0x0003, kAllCommands, Privilege::kManage, false, false},     // Identify
    {0x0004, 0x01, Privilege::kOperate, false, true},             // Groups ViewGroup
    {0x0004, 0x02, Privilege::kOperate, false, true},             // GetGroupMembership
    {0x0004, kAllCommands, Privilege::kManage, false, true},
};

// The global lists every cluster has besides its table's attributes.
constexpr AttributeId kGlobalLists[] = {GlobalIds::GeneratedCommandList, GlobalIds::AcceptedCommandList,
                                        GlobalIds::AttributeList};

bool IsGlobalList(AttributeId id) {
    for (AttributeId global : kGlobalLists) {
        if (global == id) return true;
    }
    return false;
}

DataModel::AttributeEntry EntryFor(ClusterId cluster, const AttributeMetadata& attribute) {
    DataModel::AttributeEntry entry;
    entry.attributeId = attribute.id;
    entry.writable = attribute.Has(kAttributeWritable);
    entry.isList = attribute.type == AttributeType::kArray;
    for (const AttributeAccess& access : kAttributeAccess) {
        if (access.cluster == cluster && access.attribute == attribute.id) {
            entry.readPrivilege = access.read;
            entry.writePrivilege = access.write;
        }
    }
    return entry;
}

}  // namespace

bool CodegenDataModelProvider::GetEvent(const ConcreteClusterPath& path, size_t index,
                                        DataModel::EventEntry& event) {
    const ClusterMetadata* cluster = mStore.FindCluster(path);
    if (cluster == nullptr || index >= cluster->events.size()) return false;
    event = DataModel::EventEntry();
    event.eventId = cluster->events[index];
    // The access-control cluster's events tell of its entries, which only administrators may read.
    if (cluster->id == kAccessControlClusterId) event.readPrivilege = Privilege::kAdminister;
    return true;
}

CHIP_ERROR CodegenDataModelProvider::Startup(DataModel::ProviderChangeListener& listener) {
    ReturnErrorOnFailure(Provider::Startup(listener));
    mStore.SetChangeListener(&listener);
    return CHIP_NO_ERROR;
}

void CodegenDataModelProvider::Shutdown() {
    mStore.SetChangeListener(nullptr);
    Provider::Shutdown();
}

bool CodegenDataModelProvider::GetEndpoint(size_t index, EndpointId& endpoint) {
    if (index >= mStore.Endpoints().size()) return false;
    endpoint = mStore.Endpoints()[index].id;
    return true;
}

bool CodegenDataModelProvider::GetCluster(EndpointId endpoint, size_t index,
                                          DataModel::ClusterEntry& cluster) {
    const EndpointMetadata* entry = mStore.FindEndpoint(endpoint);
    if (entry == nullptr || index >= entry->clusters.size()) return false;
    cluster.clusterId = entry->clusters[index].id;
    return mStore.GetDataVersion(ConcreteClusterPath(endpoint, cluster.clusterId), cluster.dataVersion);
}

bool CodegenDataModelProvider::GetAttribute(const ConcreteClusterPath& path, size_t index,
                                            DataModel::AttributeEntry& attribute) {
    const ClusterMetadata* cluster = mStore.FindCluster(path);
    if (cluster == nullptr) return false;
    if (index < cluster->attributes.size()) {
        attribute = EntryFor(cluster->id, cluster->attributes[index]);
        return true;
    }
    index -= cluster->attributes.size();
    if (index >= std::size(kGlobalLists)) return false;
    attribute = DataModel::AttributeEntry();
    attribute.attributeId = kGlobalLists[index];
    attribute.isList = true;
    return true;
}

bool CodegenDataModelProvider::GetAcceptedCommand(const ConcreteClusterPath& path, size_t index,
                                                  DataModel::AcceptedCommandEntry& command) {
    const ClusterMetadata* cluster = mStore.FindCluster(path);
    if (cluster == nullptr || index >= cluster->acceptedCommands.size()) return false;
    command = DataModel::AcceptedCommandEntry();
    command.commandId = cluster->acceptedCommands[index];
    for (const CommandAccess& access : kCommandAccess) {
        if (access.cluster == cluster->id &&
            (access.command == kAllCommands || access.command == command.commandId)) {
            command.invokePrivilege = access.invoke;
            command.mustUseTimedInvoke = access.timed;
            command.fabricScoped = access.fabricScoped;
            break;
        }
    }
    return true;
}

bool CodegenDataModelProvider::GetGeneratedCommand(const ConcreteClusterPath& path, size_t index,
                                                   CommandId& command) {
    const ClusterMetadata* cluster = mStore.FindCluster(path);
    if (cluster == nullptr || index >= cluster->generatedCommands.size()) return false;
    command = cluster->generatedCommands[index];
    return true;
}

CHIP_ERROR CodegenDataModelProvider::ReadGlobalList(const ClusterMetadata& cluster, AttributeId id,
                                                    AttributeValueEncoder& encoder) {
    return encoder.EncodeList([&](const AttributeValueEncoder::ListEncodeHelper& list) -> CHIP_ERROR {
        if (id == GlobalIds::AttributeList) {
            for (const AttributeMetadata& attribute : cluster.attributes)
                ReturnErrorOnFailure(list.Encode(attribute.id));
            for (AttributeId global : kGlobalLists) ReturnErrorOnFailure(list.Encode(global));
            return CHIP_NO_ERROR;
        }
        const auto commands =
            id == GlobalIds::AcceptedCommandList ? cluster.acceptedCommands : cluster.generatedCommands;
        for (CommandId command : commands) ReturnErrorOnFailure(list.Encode(command));
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR CodegenDataModelProvider::ReadAttribute(const DataModel::ReadAttributeRequest& request,
                                                   AttributeValueEncoder& encoder) {
    const ConcreteAttributePath& path = request.path;
    const ClusterMetadata* cluster = mStore.FindCluster(path);
    if (cluster == nullptr) return mStore.CheckPath(path);
    const AttributeMetadata* attribute = cluster->FindAttribute(path.mAttributeId);
    if (attribute == nullptr && IsGlobalList(path.mAttributeId))
        return ReadGlobalList(*cluster, path.mAttributeId, encoder);
    VerifyOrReturnError(attribute != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedAttribute));

    AttributeAccessInterface* access =
        AttributeAccessInterfaceRegistry::Instance().Get(path.mEndpointId, path.mClusterId);
    if (access != nullptr) {
        const CHIP_ERROR err = access->Read(path, encoder);
        if (!err.IsSuccess() || encoder.EncodedAnything()) return err;
    }
    VerifyOrReturnError(!attribute->IsExternal(), CHIP_IM_GLOBAL_STATUS(UnsupportedRead));
    return ReadStored(path, *attribute, encoder);
}

CHIP_ERROR CodegenDataModelProvider::ReadStored(const ConcreteAttributePath& path,
                                                const AttributeMetadata& attribute,
                                                AttributeValueEncoder& encoder) {
    if (mStore.IsNull(path)) return encoder.EncodeNull();
    uint8_t value[AttributeStore::kMaxAttributeSize];
    MutableByteSpan bytes(value);
    ReturnErrorOnFailure(mStore.Read(path, bytes));
    uint64_t number = 0;
    for (size_t i = bytes.size(); i > 0 && attribute.size <= 8; --i) number = (number << 8) | bytes[i - 1];
    switch (attribute.type) {
        case AttributeType::kBoolean:
            return encoder.Encode(number != 0);
        case AttributeType::kString:
            return encoder.Encode(
                CharSpan(reinterpret_cast<const char*>(bytes.data()) + 1, bytes.size() - 1));
        case AttributeType::kLongString:
            return encoder.Encode(
                CharSpan(reinterpret_cast<const char*>(bytes.data()) + 2, bytes.size() - 2));
        case AttributeType::kArray:
        case AttributeType::kStruct:
            return CHIP_IM_GLOBAL_STATUS(UnsupportedRead);
        default:
            return encoder.Encode(number);
    }
}

CHIP_ERROR CodegenDataModelProvider::WriteAttribute(const DataModel::WriteAttributeRequest& request,
                                                    AttributeValueDecoder& decoder) {
    const ConcreteDataAttributePath& path = request.path;
    const ClusterMetadata* cluster = mStore.FindCluster(path);
    if (cluster == nullptr) return mStore.CheckPath(path);
    const AttributeMetadata* attribute = cluster->FindAttribute(path.mAttributeId);
    if (attribute == nullptr && IsGlobalList(path.mAttributeId))
        return CHIP_IM_GLOBAL_STATUS(UnsupportedWrite);
    VerifyOrReturnError(attribute != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedAttribute));
    VerifyOrReturnError(attribute->Has(kAttributeWritable), CHIP_IM_GLOBAL_STATUS(UnsupportedWrite));

    AttributeAccessInterface* access =
        AttributeAccessInterfaceRegistry::Instance().Get(path.mEndpointId, path.mClusterId);
    if (access != nullptr) {
        const CHIP_ERROR err = access->Write(path, decoder);
        if (!err.IsSuccess() || decoder.TriedDecode()) return err;
    }
    VerifyOrReturnError(!attribute->IsExternal(), CHIP_IM_GLOBAL_STATUS(UnsupportedWrite));
    return WriteStored(path, *attribute, decoder);
}

CHIP_ERROR CodegenDataModelProvider::WriteStored(const ConcreteAttributePath& path,
                                                 const AttributeMetadata& attribute,
                                                 AttributeValueDecoder& decoder) {
    if (decoder.IsNull()) return mStore.SetNull(path);
    constexpr CHIP_ERROR kConstraintError = CHIP_IM_GLOBAL_STATUS(ConstraintError);
    switch (attribute.type) {
        case AttributeType::kBoolean: {
            bool value = false;
            VerifyOrReturnError(decoder.Decode(value).IsSuccess(), kConstraintError);
            return mStore.Set(path, value);
        }
        case AttributeType::kString:
        case AttributeType::kLongString: {
            CharSpan text;
            VerifyOrReturnError(decoder.Decode(text).IsSuccess(), kConstraintError);
            return mStore.SetString(path, text);
        }
        case AttributeType::kArray:
        case AttributeType::kStruct:
            return CHIP_IM_GLOBAL_STATUS(UnsupportedWrite);
        default: {
            uint64_t value = 0;
            VerifyOrReturnError(decoder.Decode(value).IsSuccess(), kConstraintError);
            const uint64_t max = attribute.size >= 8 ? UINT64_MAX : (uint64_t(1) << (8 * attribute.size)) - 1;
            // A nullable number's largest value is its null.
            VerifyOrReturnError(value < max || (value == max && !attribute.Has(kAttributeNullable)),
                                kConstraintError);
            uint8_t bytes[8];
            for (size_t i = 0; i < attribute.size; ++i) bytes[i] = uint8_t(value >> (8 * i));
            return mStore.Write(path, ByteSpan(bytes, attribute.size));
        }
    }
}

void CodegenDataModelProvider::Invoke(const DataModel::InvokeRequest& request, TLV::TLVReader& reader,
                                      CommandHandler& handler) {
    const ConcreteCommandPath& path = request.path;
    CommandHandlerInterface* commands =
        CommandHandlerInterfaceRegistry::Instance().GetCommandHandler(path.mEndpointId, path.mClusterId);
    if (commands != nullptr) {
        CommandHandlerInterface::HandlerContext context(handler, path, reader);
        commands->InvokeCommand(context);
        if (context.mCommandHandled) return;
    }
    if (mDispatch != nullptr) {
        mDispatch(path, reader, &handler);
    } else {
        handler.AddStatus(path, Protocols::InteractionModel::Status::UnsupportedCluster);
    }
}

}  // namespace app
}  // namespace chip
