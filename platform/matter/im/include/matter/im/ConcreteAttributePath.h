#pragma once

// Paths of the data model. A concrete path names one existing thing; AttributePathParams may leave any
// part as a wildcard, which a read expands over what the data model has.

#include <stdint.h>

#include "matter/im/DataModelTypes.h"

namespace chip {
namespace app {

struct ConcreteClusterPath {
    constexpr ConcreteClusterPath() = default;
    constexpr ConcreteClusterPath(EndpointId endpoint, ClusterId cluster)
        : mEndpointId(endpoint), mClusterId(cluster) {}

    bool operator==(const ConcreteClusterPath& other) const {
        return mEndpointId == other.mEndpointId && mClusterId == other.mClusterId;
    }

    EndpointId mEndpointId = kInvalidEndpointId;
    ClusterId mClusterId = kInvalidClusterId;
};

struct ConcreteAttributePath : ConcreteClusterPath {
    constexpr ConcreteAttributePath() = default;
    constexpr ConcreteAttributePath(EndpointId endpoint, ClusterId cluster, AttributeId attribute)
        : ConcreteClusterPath(endpoint, cluster), mAttributeId(attribute) {}

    bool operator==(const ConcreteAttributePath& other) const {
        return ConcreteClusterPath::operator==(other) && mAttributeId == other.mAttributeId;
    }

    AttributeId mAttributeId = kInvalidAttributeId;
};

// The path of one attribute value in a write or a report: a list is either replaced whole or has one
// item appended (the form in which long lists travel, item by item).
struct ConcreteDataAttributePath : ConcreteAttributePath {
    enum class ListOperation : uint8_t {
        NotList,
        ReplaceAll,
        AppendItem,
    };

    constexpr ConcreteDataAttributePath() = default;
    constexpr ConcreteDataAttributePath(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                                        ListOperation op = ListOperation::NotList)
        : ConcreteAttributePath(endpoint, cluster, attribute), mListOp(op) {}
    constexpr ConcreteDataAttributePath(const ConcreteAttributePath& path,
                                        ListOperation op = ListOperation::NotList)
        : ConcreteAttributePath(path), mListOp(op) {}

    bool IsListOperation() const { return mListOp != ListOperation::NotList; }
    bool IsListItemOperation() const { return mListOp == ListOperation::AppendItem; }

    ListOperation mListOp = ListOperation::NotList;
};

struct ConcreteEventPath : ConcreteClusterPath {
    constexpr ConcreteEventPath() = default;
    constexpr ConcreteEventPath(EndpointId endpoint, ClusterId cluster, EventId event)
        : ConcreteClusterPath(endpoint, cluster), mEventId(event) {}

    EventId mEventId = kInvalidEventId;
};

// A requested attribute path; a part left at its invalid value is a wildcard.
struct AttributePathParams {
    constexpr AttributePathParams() = default;
    constexpr AttributePathParams(EndpointId endpoint, ClusterId cluster, AttributeId attribute)
        : mEndpointId(endpoint), mClusterId(cluster), mAttributeId(attribute) {}

    bool HasWildcardEndpointId() const { return mEndpointId == kInvalidEndpointId; }
    bool HasWildcardClusterId() const { return mClusterId == kInvalidClusterId; }
    bool HasWildcardAttributeId() const { return mAttributeId == kInvalidAttributeId; }
    bool HasAttributeWildcard() const {
        return HasWildcardEndpointId() || HasWildcardClusterId() || HasWildcardAttributeId();
    }
    bool IsAttributePathSupersetOf(const ConcreteAttributePath& path) const {
        return (HasWildcardEndpointId() || mEndpointId == path.mEndpointId) &&
               (HasWildcardClusterId() || mClusterId == path.mClusterId) &&
               (HasWildcardAttributeId() || mAttributeId == path.mAttributeId);
    }
    // Both name at least one path in common.
    bool Intersects(const AttributePathParams& other) const {
        return (HasWildcardEndpointId() || other.HasWildcardEndpointId() ||
                mEndpointId == other.mEndpointId) &&
               (HasWildcardClusterId() || other.HasWildcardClusterId() || mClusterId == other.mClusterId) &&
               (HasWildcardAttributeId() || other.HasWildcardAttributeId() ||
                mAttributeId == other.mAttributeId);
    }

    EndpointId mEndpointId = kInvalidEndpointId;
    ClusterId mClusterId = kInvalidClusterId;
    AttributeId mAttributeId = kInvalidAttributeId;
};

// A requested event path; a part left at its invalid value is a wildcard.
struct EventPathParams {
    bool HasWildcard() const {
        return mEndpointId == kInvalidEndpointId || mClusterId == kInvalidClusterId ||
               mEventId == kInvalidEventId;
    }
    bool IsEventPathSupersetOf(const ConcreteEventPath& path) const {
        return (mEndpointId == kInvalidEndpointId || mEndpointId == path.mEndpointId) &&
               (mClusterId == kInvalidClusterId || mClusterId == path.mClusterId) &&
               (mEventId == kInvalidEventId || mEventId == path.mEventId);
    }

    EndpointId mEndpointId = kInvalidEndpointId;
    ClusterId mClusterId = kInvalidClusterId;
    EventId mEventId = kInvalidEventId;
    // The subscriber wants it reported without waiting for the minimum interval.
    bool mIsUrgent = false;
};

}  // namespace app
}  // namespace chip
