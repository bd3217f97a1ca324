#include "matter/data_model/CodegenDataModelProvider.h"

#include "matter/CodeUtils.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/data_model/CommandHandlerInterface.h"
#include "matter/im/StatusCode.h"

namespace chip {
namespace app {

namespace {

namespace GlobalIds = Clusters::Globals::Attributes;

// The global lists every cluster has besides its table's attributes.
constexpr AttributeId kGlobalLists[] = {GlobalIds::GeneratedCommandList, GlobalIds::AcceptedCommandList,
                                        GlobalIds::AttributeList};

bool IsGlobalList(AttributeId id) {
    for (AttributeId global : kGlobalLists) {
        if (global == id) return true;
    }
    return false;
}

DataModel::AttributeEntry EntryFor(const ClusterMetadata& cluster, const AttributeMetadata& attribute) {
    DataModel::AttributeEntry entry;
    entry.attributeId = attribute.id;
    entry.writable = attribute.Has(kAttributeWritable);
    entry.isList = attribute.type == AttributeType::kArray;
    if (cluster.access == nullptr) return entry;
    for (const AttributeAccess& access : cluster.access->attributes) {
        if (access.attribute == attribute.id) {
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
    if (cluster->access != nullptr) event.readPrivilege = cluster->access->eventRead;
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
        attribute = EntryFor(*cluster, cluster->attributes[index]);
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
    if (cluster->access == nullptr) return true;
    for (const CommandAccess& access : cluster->access->commands) {
        if (access.command == kInvalidCommandId || access.command == command.commandId) {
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
