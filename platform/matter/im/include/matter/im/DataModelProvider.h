#pragma once

// The data model as the interaction model sees it: what exists (endpoints, their clusters, each
// cluster's attributes and commands, with the privileges they need), one attribute read into an
// encoder or written from a decoder, one command invoked. The provider owns the clusters' data versions
// and bumps one whenever a value of its cluster changes; after every change it tells the change listener
// the path, so that subscriptions report it. Everything runs on the stack's thread with the stack lock
// held.

#include <stddef.h>
#include <stdint.h>

#include "matter/TLV.h"
#include "matter/im/AccessControl.h"
#include "matter/im/AttributeValueDecoder.h"
#include "matter/im/AttributeValueEncoder.h"
#include "matter/im/CommandHandler.h"
#include "matter/im/ConcreteAttributePath.h"
#include "matter/im/ConcreteCommandPath.h"

namespace chip {
namespace app {
namespace DataModel {

struct ClusterEntry {
    ClusterId clusterId = kInvalidClusterId;
    DataVersion dataVersion = 0;
};

struct AttributeEntry {
    AttributeId attributeId = kInvalidAttributeId;
    bool readable = true;
    bool writable = false;
    bool isList = false;
    // A write must come after a TimedRequest.
    bool mustUseTimedWrite = false;
    Access::Privilege readPrivilege = Access::Privilege::kView;
    Access::Privilege writePrivilege = Access::Privilege::kOperate;
};

struct AcceptedCommandEntry {
    CommandId commandId = kInvalidCommandId;
    bool mustUseTimedInvoke = false;
    // Refused on a session without a fabric (UnsupportedAccess).
    bool fabricScoped = false;
    Access::Privilege invokePrivilege = Access::Privilege::kOperate;
};

struct EventEntry {
    EventId eventId = kInvalidEventId;
    Access::Privilege readPrivilege = Access::Privilege::kView;
};

struct ReadAttributeRequest {
    ConcreteAttributePath path;
    Access::SubjectDescriptor subject;
    bool isFabricFiltered = false;
};

struct WriteAttributeRequest {
    ConcreteDataAttributePath path;
    Access::SubjectDescriptor subject;
    bool isTimed = false;
};

struct InvokeRequest {
    ConcreteCommandPath path;
    Access::SubjectDescriptor subject;
    bool isTimed = false;
};

// Told of every change of an attribute's value (or of many: wildcards allowed).
class ProviderChangeListener {
public:
    virtual ~ProviderChangeListener() = default;
    virtual void MarkDirty(const AttributePathParams& path) = 0;
};

class Provider {
public:
    virtual ~Provider() = default;

    // The listener stays valid until Shutdown.
    virtual CHIP_ERROR Startup(ProviderChangeListener& listener) {
        mChangeListener = &listener;
        return CHIP_NO_ERROR;
    }
    virtual void Shutdown() { mChangeListener = nullptr; }

    // Enumeration by index from 0; false past the last. Order is stable while the model does not change.
    virtual bool GetEndpoint(size_t index, EndpointId& endpoint) = 0;
    virtual bool GetCluster(EndpointId endpoint, size_t index, ClusterEntry& cluster) = 0;
    virtual bool GetAttribute(const ConcreteClusterPath& cluster, size_t index,
                              AttributeEntry& attribute) = 0;
    virtual bool GetAcceptedCommand(const ConcreteClusterPath& cluster, size_t index,
                                    AcceptedCommandEntry& command) = 0;
    virtual bool GetGeneratedCommand(const ConcreteClusterPath& cluster, size_t index,
                                     CommandId& command) = 0;
    // The events the cluster declares; none by default.
    virtual bool GetEvent(const ConcreteClusterPath& cluster, size_t index, EventEntry& event) {
        (void)cluster;
        (void)index;
        (void)event;
        return false;
    }

    // Lookups by id, by default through the enumeration.
    virtual bool FindEndpoint(EndpointId endpoint);
    virtual bool FindCluster(const ConcreteClusterPath& path, ClusterEntry& cluster);
    virtual bool FindAttribute(const ConcreteAttributePath& path, AttributeEntry& attribute);
    virtual bool FindAcceptedCommand(const ConcreteCommandPath& path, AcceptedCommandEntry& command);
    virtual bool FindEvent(const ConcreteEventPath& path, EventEntry& event);

    // Encodes the attribute's value. The encoder's out-of-space errors must be returned as they are (the
    // report then continues in another message); an IM status error (CHIP_IM_GLOBAL_STATUS) is what the
    // peer is told for the path, any other error is told as Failure.
    virtual CHIP_ERROR ReadAttribute(const ReadAttributeRequest& request, AttributeValueEncoder& encoder) = 0;
    // Writes the attribute from decoder; the result is told as for reads.
    virtual CHIP_ERROR WriteAttribute(const WriteAttributeRequest& request,
                                      AttributeValueDecoder& decoder) = 0;
    // Runs the command whose fields reader is positioned on; the implementation answers the path through
    // handler (AddStatus or AddResponse). The path exists and was accepted when this is called.
    virtual void Invoke(const InvokeRequest& request, TLV::TLVReader& reader, CommandHandler& handler) = 0;

protected:
    // Null before Startup.
    ProviderChangeListener* ChangeListener() const { return mChangeListener; }

private:
    ProviderChangeListener* mChangeListener = nullptr;
};

}  // namespace DataModel
}  // namespace app
}  // namespace chip
