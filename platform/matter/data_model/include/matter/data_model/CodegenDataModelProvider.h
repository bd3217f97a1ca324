#pragma once

// The interaction model's view of the device's data model: the endpoints, clusters, attributes and
// commands of the fixed tables, with the privileges each needs; stored attributes read and written
// through the attribute store, external ones through their cluster server's attribute-access interface,
// the global lists (attributes, accepted and generated commands) computed from the tables; commands
// through a registered command handler or else the generated dispatch. Stack lock held.

#include <stddef.h>

#include "matter/TLV.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/im/CommandHandler.h"
#include "matter/im/ConcreteCommandPath.h"
#include "matter/im/DataModelProvider.h"

namespace chip {
namespace app {

class CodegenDataModelProvider : public DataModel::Provider {
public:
    // The generated dispatch of commands no registered handler took.
    using DispatchFunction = void (*)(const ConcreteCommandPath& path, TLV::TLVReader& reader,
                                      CommandHandler* handler);

    // store must be initialised before the provider is used; both must outlive it.
    CodegenDataModelProvider(AttributeStore& store, DispatchFunction dispatch)
        : mStore(store), mDispatch(dispatch) {}

    CHIP_ERROR Startup(DataModel::ProviderChangeListener& listener) override;
    void Shutdown() override;

    bool GetEndpoint(size_t index, EndpointId& endpoint) override;
    bool GetCluster(EndpointId endpoint, size_t index, DataModel::ClusterEntry& cluster) override;
    // The table's attributes in order, then GeneratedCommandList, AcceptedCommandList and AttributeList.
    bool GetAttribute(const ConcreteClusterPath& cluster, size_t index,
                      DataModel::AttributeEntry& attribute) override;
    bool GetAcceptedCommand(const ConcreteClusterPath& cluster, size_t index,
                            DataModel::AcceptedCommandEntry& command) override;
    bool GetGeneratedCommand(const ConcreteClusterPath& cluster, size_t index, CommandId& command) override;
    bool GetEvent(const ConcreteClusterPath& path, size_t index, DataModel::EventEntry& event) override;

    CHIP_ERROR ReadAttribute(const DataModel::ReadAttributeRequest& request,
                             AttributeValueEncoder& encoder) override;
    CHIP_ERROR WriteAttribute(const DataModel::WriteAttributeRequest& request,
                              AttributeValueDecoder& decoder) override;
    void Invoke(const DataModel::InvokeRequest& request, TLV::TLVReader& reader,
                CommandHandler& handler) override;

private:
    CHIP_ERROR ReadStored(const ConcreteAttributePath& path, const AttributeMetadata& attribute,
                          AttributeValueEncoder& encoder);
    CHIP_ERROR WriteStored(const ConcreteAttributePath& path, const AttributeMetadata& attribute,
                           AttributeValueDecoder& decoder);
    CHIP_ERROR ReadGlobalList(const ClusterMetadata& cluster, AttributeId id, AttributeValueEncoder& encoder);

    AttributeStore& mStore;
    DispatchFunction mDispatch;
};

}  // namespace app
}  // namespace chip
