#include "matter/im/DataModelProvider.h"

namespace chip {
namespace app {
namespace DataModel {

bool Provider::FindEndpoint(EndpointId endpoint) {
    EndpointId candidate;
    for (size_t i = 0; GetEndpoint(i, candidate); ++i) {
        if (candidate == endpoint) return true;
    }
    return false;
}

bool Provider::FindCluster(const ConcreteClusterPath& path, ClusterEntry& cluster) {
    for (size_t i = 0; GetCluster(path.mEndpointId, i, cluster); ++i) {
        if (cluster.clusterId == path.mClusterId) return true;
    }
    return false;
}

bool Provider::FindAttribute(const ConcreteAttributePath& path, AttributeEntry& attribute) {
    for (size_t i = 0; GetAttribute(path, i, attribute); ++i) {
        if (attribute.attributeId == path.mAttributeId) return true;
    }
    return false;
}

bool Provider::FindAcceptedCommand(const ConcreteCommandPath& path, AcceptedCommandEntry& command) {
    for (size_t i = 0; GetAcceptedCommand(path, i, command); ++i) {
        if (command.commandId == path.mCommandId) return true;
    }
    return false;
}

bool Provider::FindEvent(const ConcreteEventPath& path, EventEntry& event) {
    for (size_t i = 0; GetEvent(path, i, event); ++i) {
        if (event.eventId == path.mEventId) return true;
    }
    return false;
}

}  // namespace DataModel
}  // namespace app
}  // namespace chip
