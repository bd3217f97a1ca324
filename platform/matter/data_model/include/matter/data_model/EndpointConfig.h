#pragma once

// The shape of a fixed data model: endpoints with their device types and server clusters, each cluster
// with its attributes (type, stored size, flags, default), accepted and generated commands, events and
// the privileges they need. The tables are built at compile time (lib/matter_zap) and read by the
// attribute store and the interaction model's provider; nothing here changes at run time.

#include <stddef.h>
#include <stdint.h>

#include <span>

#include "matter/im/AccessControl.h"
#include "matter/im/DataModelTypes.h"

namespace chip {

using DeviceTypeId = uint32_t;

namespace app {

// Attribute flags.
enum AttributeMask : uint8_t {
    kAttributeWritable = 0x01,
    // Kept across restarts in the key-value store.
    kAttributeNonVolatile = 0x02,
    // Served by a cluster server's code; the store holds no value for it.
    kAttributeExternal = 0x04,
    // One instance for all endpoints.
    kAttributeSingleton = 0x08,
    kAttributeNullable = 0x10,
    // Writes outside [min, max] are refused.
    kAttributeMinMax = 0x20,
};

// The value's form in the store: integers little-endian at their size, a string as its length (one byte,
// two for a long string) then its characters. Arrays and structs are only ever external.
enum class AttributeType : uint8_t {
    kBoolean,
    kBitmap8,
    kBitmap32,
    kUint8,
    kUint16,
    kUint32,
    kUint64,
    kEnum8,
    kFabricIndex,
    kVendorId,
    kString,
    kLongString,
    kArray,
    kStruct,
};

struct AttributeMinMax {
    int64_t min;
    int64_t max;
};

struct AttributeMetadata {
    AttributeId id;
    AttributeType type;
    // Bytes in the store (a string's length prefix included); the largest value an external one takes.
    uint16_t size;
    uint8_t mask;
    // Numbers and booleans only; a string's default is empty.
    uint64_t defaultValue;
    const AttributeMinMax* minMax;

    constexpr bool Has(AttributeMask flag) const { return (mask & flag) != 0; }
    constexpr bool IsExternal() const { return Has(kAttributeExternal); }
};

// An attribute whose access is not the default: read View, write Operate.
struct AttributeAccess {
    AttributeId attribute;
    Access::Privilege read;
    Access::Privilege write;
};

// Commands invoked with another privilege than Operate, or timed, or fabric-scoped. kInvalidCommandId
// stands for every command of the cluster; the first row that matches holds.
struct CommandAccess {
    CommandId command;
    Access::Privilege invoke;
    bool timed;
    bool fabricScoped;
};

// The privileges a cluster needs where they are not the defaults above (events: read View).
struct ClusterAccess {
    std::span<const AttributeAccess> attributes;
    std::span<const CommandAccess> commands;
    Access::Privilege eventRead;
};

struct ClusterMetadata {
    ClusterId id;
    std::span<const AttributeMetadata> attributes;
    std::span<const CommandId> acceptedCommands;
    std::span<const CommandId> generatedCommands;
    std::span<const EventId> events;
    // Nullptr when every privilege is the default.
    const ClusterAccess* access;

    // Nullptr when the cluster has no such attribute.
    constexpr const AttributeMetadata* FindAttribute(AttributeId attributeId) const {
        for (const AttributeMetadata& attribute : attributes) {
            if (attribute.id == attributeId) return &attribute;
        }
        return nullptr;
    }
    // The bytes the cluster's stored attributes take.
    constexpr uint16_t StorageSize() const {
        uint16_t size = 0;
        for (const AttributeMetadata& attribute : attributes) {
            if (!attribute.IsExternal()) size = uint16_t(size + attribute.size);
        }
        return size;
    }
};

struct DeviceType {
    DeviceTypeId id;
    uint8_t version;
};

struct EndpointMetadata {
    EndpointId id;
    std::span<const DeviceType> deviceTypes;
    std::span<const ClusterMetadata> clusters;

    constexpr const ClusterMetadata* FindCluster(ClusterId clusterId) const {
        for (const ClusterMetadata& cluster : clusters) {
            if (cluster.id == clusterId) return &cluster;
        }
        return nullptr;
    }
    constexpr uint16_t StorageSize() const {
        uint16_t size = 0;
        for (const ClusterMetadata& cluster : clusters) size = uint16_t(size + cluster.StorageSize());
        return size;
    }
};

}  // namespace app
}  // namespace chip
