#pragma once

// The tags of the interaction model's information blocks and messages, and the encoders of the blocks
// that several actions share. Internal to the layer.

#include <stdint.h>

#include "matter/CodeUtils.h"
#include "matter/TLV.h"
#include "matter/im/ConcreteAttributePath.h"
#include "matter/im/ConcreteCommandPath.h"
#include "matter/im/StatusCode.h"

namespace chip {
namespace app {
namespace im {

namespace AttributePathIB {
enum Tag : uint8_t {
    kEnableTagCompression = 0,
    kNode = 1,
    kEndpoint = 2,
    kCluster = 3,
    kAttribute = 4,
    kListIndex = 5,
    kWildcardPathFlags = 6
};
}
namespace EventPathIB {
enum Tag : uint8_t { kNode = 0, kEndpoint = 1, kCluster = 2, kEvent = 3, kIsUrgent = 4 };
}
namespace EventFilterIB {
enum Tag : uint8_t { kNode = 0, kEventMin = 1 };
}
namespace EventDataIB {
enum Tag : uint8_t { kPath = 0, kEventNumber = 1, kPriority = 2, kSystemTimestamp = 4, kData = 7 };
}
namespace EventReportIB {
enum Tag : uint8_t { kEventStatus = 0, kEventData = 1 };
}
namespace EventStatusIB {
enum Tag : uint8_t { kPath = 0, kStatus = 1 };
}
namespace ClusterPathIB {
enum Tag : uint8_t { kNode = 0, kEndpoint = 1, kCluster = 2 };
}
namespace DataVersionFilterIB {
enum Tag : uint8_t { kPath = 0, kDataVersion = 1 };
}
namespace AttributeDataIB {
enum Tag : uint8_t { kDataVersion = 0, kPath = 1, kData = 2 };
}
namespace AttributeReportIB {
enum Tag : uint8_t { kAttributeStatus = 0, kAttributeData = 1 };
}
namespace AttributeStatusIB {
enum Tag : uint8_t { kPath = 0, kStatus = 1 };
}
namespace StatusIB {
enum Tag : uint8_t { kStatus = 0, kClusterStatus = 1 };
}
namespace CommandPathIB {
enum Tag : uint8_t { kEndpoint = 0, kCluster = 1, kCommand = 2 };
}
namespace CommandDataIB {
enum Tag : uint8_t { kPath = 0, kFields = 1, kRef = 2 };
}
namespace InvokeResponseIB {
enum Tag : uint8_t { kCommand = 0, kStatus = 1 };
}
namespace CommandStatusIB {
enum Tag : uint8_t { kPath = 0, kStatus = 1, kRef = 2 };
}

namespace StatusResponseMessage {
enum Tag : uint8_t { kStatus = 0 };
}
namespace ReadRequestMessage {
enum Tag : uint8_t {
    kAttributeRequests = 0,
    kEventRequests = 1,
    kEventFilters = 2,
    kFabricFiltered = 3,
    kDataVersionFilters = 4
};
}
namespace SubscribeRequestMessage {
enum Tag : uint8_t {
    kKeepSubscriptions = 0,
    kMinIntervalFloor = 1,
    kMaxIntervalCeiling = 2,
    kAttributeRequests = 3,
    kEventRequests = 4,
    kEventFilters = 5,
    kFabricFiltered = 7,
    kDataVersionFilters = 8
};
}
namespace SubscribeResponseMessage {
enum Tag : uint8_t { kSubscriptionId = 0, kMaxInterval = 2 };
}
namespace ReportDataMessage {
enum Tag : uint8_t {
    kSubscriptionId = 0,
    kAttributeReports = 1,
    kEventReports = 2,
    kMoreChunkedMessages = 3,
    kSuppressResponse = 4
};
}
namespace WriteRequestMessage {
enum Tag : uint8_t { kSuppressResponse = 0, kTimedRequest = 1, kWriteRequests = 2, kMoreChunkedMessages = 3 };
}
namespace WriteResponseMessage {
enum Tag : uint8_t { kWriteResponses = 0 };
}
namespace InvokeRequestMessage {
enum Tag : uint8_t { kSuppressResponse = 0, kTimedRequest = 1, kInvokeRequests = 2 };
}
namespace InvokeResponseMessage {
enum Tag : uint8_t { kSuppressResponse = 0, kInvokeResponses = 1, kMoreChunkedMessages = 2 };
}
namespace TimedRequestMessage {
enum Tag : uint8_t { kTimeout = 0 };
}

inline constexpr TLV::Tag kRevisionTag =
    TLV::ContextTag(Protocols::InteractionModel::kInteractionModelRevisionTag);

// Calls each() with the reader on every element of the container the reader is on, then leaves the
// container; the first error ends the walk.
template <class F>
CHIP_ERROR ForEachElement(TLV::TLVReader& reader, F&& each) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) ReturnErrorOnFailure(each());
    if (!(err == CHIP_ERROR_END_OF_TLV)) return err;
    return reader.ExitContainer(outer);
}

// Reads a message: an anonymous structure whose members all have context tags; each(tag) is called with
// the reader on every member.
template <class F>
CHIP_ERROR ForEachMessageField(ByteSpan payload, TLV::TLVReader& reader, F&& each) {
    reader.Init(payload);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    return ForEachElement(reader, [&]() -> CHIP_ERROR {
        if (!TLV::IsContextTag(reader.GetTag())) return CHIP_ERROR_INVALID_TLV_TAG;
        return each(TLV::TagNumFromTag(reader.GetTag()));
    });
}

// The status of a StatusResponse; INVALID_ARGUMENT when it has none.
CHIP_ERROR DecodeStatusResponse(ByteSpan payload, Protocols::InteractionModel::Status& status);

// AttributePathIB (a list); appendItem adds the null list index of an append.
CHIP_ERROR EncodeAttributePath(TLV::TLVWriter& writer, TLV::Tag tag, const ConcreteAttributePath& path,
                               bool appendItem = false);
CHIP_ERROR EncodeCommandPath(TLV::TLVWriter& writer, TLV::Tag tag, const ConcreteCommandPath& path);
CHIP_ERROR EncodeStatusIB(TLV::TLVWriter& writer, TLV::Tag tag,
                          const Protocols::InteractionModel::ClusterStatusCode& status);
// AttributeStatusIB: the path and its status.
CHIP_ERROR EncodeAttributeStatus(TLV::TLVWriter& writer, TLV::Tag tag, const ConcreteAttributePath& path,
                                 const Protocols::InteractionModel::ClusterStatusCode& status);
// The revision and the end of the message's structure.
CHIP_ERROR EndMessage(TLV::TLVWriter& writer, TLV::TLVType outer);

}  // namespace im
}  // namespace app
}  // namespace chip
