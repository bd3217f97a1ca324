/*
 * Serves a Read or Subscribe request on one exchange. It parses the request into fixed-size tables
 * of attribute paths, event paths and filters, then builds ReportData messages in chunks. A
 * cursor, mCursor, walks the data model provider and resumes where the last message stopped. For a
 * subscription, each acknowledged chunk sends the next one, and the priming report ends with a
 * SubscribeResponse. After that, MarkDirty and OnEventLogged record changes, and ScheduleNext arms
 * a timer that opens a new exchange for each change report. Start must come first; Free ends every
 * path and may run more than once.
 */
#include "ReadHandler.h"

#include "MessageDef.h"
#include "matter/CodeUtils.h"
#include "matter/Logging.h"

namespace chip {
namespace app {

using Protocols::InteractionModel::MsgType;
using Protocols::InteractionModel::Status;
using System::Clock::Milliseconds32;
using System::Clock::Timestamp;
using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;

namespace {

// What closes a report: the end of the reports array, MoreChunkedMessages, SuppressResponse, the
// revision and the end of the message.
constexpr size_t kReportTail = 1 + 2 + 2 + 3 + 1;
// Kept free while attributes are written, so that the event reports' array can still be opened.
constexpr size_t kEventReportsHead = 2;

// Current monotonic timestamp, which is the base for mLastReport and the interval arithmetic in
// ScheduleNext.
Timestamp Now() {
    return System::SystemClock().GetMonotonicTimestamp();
}

// Tests only the low 16 bits: 0x0000FFFD gives 0xFFFD and passes, while 0x00130001 gives 0x0001
// and fails, whatever the upper half holds.
bool IsGlobalAttribute(AttributeId id) {
    return (id & 0xFFFF) >= 0xF000;
}

}  // namespace

// Resets every field to its default before taking on the request, so nothing from an earlier use
// survives. A refused request is answered with its status on ec, and the handler frees itself
// without ever becoming the exchange's delegate.
void ReadHandler::Start(InteractionModelEngine& engine, Kind kind, Messaging::ExchangeContext* ec,
                        ByteSpan payload) {
    *this = ReadHandler();
    mEngine = &engine;
    mKind = kind;
    mSession = ec->GetSession();
    mSubject = InteractionModelEngine::SubjectFor(mSession);
    // ec is stored in mExchange only after a successful parse, so the Free on the refusal path
    // does not reach ec through mExchange.
    const Status status = ParseRequest(payload);
    if (status != Status::Success) {
        ChipLogError(InteractionModel, "%s request refused: %s", IsSubscription() ? "Subscribe" : "Read",
                     Protocols::InteractionModel::StatusName(status));
        (void)InteractionModelEngine::SendStatusResponse(ec, status);
        Free();
        return;
    }
    mExchange = ec;
    ec->SetDelegate(this);
    // The first report is the priming one: Wanted applies data version filters instead of the
    // dirty set, and missing concrete paths get statuses.
    mPriming = true;
    // Assigned before the first report because BuildReport writes the id into every message of a
    // subscription.
    if (IsSubscription()) mSubscriptionId = engine.NextSubscriptionId();
    // A failed send frees the handler without sending any status to the requester.
    const CHIP_ERROR err = SendReport();
    if (!err.IsSuccess()) {
        ChipLogError(InteractionModel, "Report not sent: %s", ErrorStr(err));
        Free();
    }
}

// Returns the status the requester gets. When a field parser fails, that is InvalidAction, unless
// a path table overflowed and set ResourceExhausted. Fields with other tags are skipped.
Status ReadHandler::ParseRequest(ByteSpan payload) {
    TLVReader reader;
    Status status = Status::InvalidAction;
    bool hasKeep = false, hasFloor = false, hasCeiling = false;
    uint16_t ceiling = 0;
    const bool subscribe = IsSubscription();
    using R = im::ReadRequestMessage::Tag;
    using S = im::SubscribeRequestMessage::Tag;
    // The two requests share their fields under different tags.
    const uint32_t attributes = subscribe ? uint32_t(S::kAttributeRequests) : uint32_t(R::kAttributeRequests);
    const uint32_t events = subscribe ? uint32_t(S::kEventRequests) : uint32_t(R::kEventRequests);
    const uint32_t eventFilters = subscribe ? uint32_t(S::kEventFilters) : uint32_t(R::kEventFilters);
    const uint32_t fabricFiltered = subscribe ? uint32_t(S::kFabricFiltered) : uint32_t(R::kFabricFiltered);
    const uint32_t versionFilters =
        subscribe ? uint32_t(S::kDataVersionFilters) : uint32_t(R::kDataVersionFilters);
    const CHIP_ERROR err = im::ForEachMessageField(payload, reader, [&](uint32_t tag) -> CHIP_ERROR {
        if (tag == attributes) return ParseAttributePaths(reader, status);
        if (tag == events) return ParseEventPaths(reader, status);
        if (tag == eventFilters) return ParseEventFilters(reader);
        if (tag == fabricFiltered) return reader.Get(mFabricFiltered);
        if (tag == versionFilters) return ParseDataVersionFilters(reader);
        // A read ignores every other tag. Only a subscription looks for its three extra fields
        // below.
        if (!subscribe) return CHIP_NO_ERROR;
        switch (tag) {
            case S::kKeepSubscriptions:
                hasKeep = true;
                return reader.Get(mKeepSubscriptions);
            case S::kMinIntervalFloor:
                hasFloor = true;
                return reader.Get(mMinInterval);
            case S::kMaxIntervalCeiling:
                hasCeiling = true;
                return reader.Get(ceiling);
            default:
                return CHIP_NO_ERROR;
        }
    });
    if (!err.IsSuccess()) return status;
    // A well-formed request that names no attribute path and no event path is still refused.
    if (mPathCount == 0 && mEventPathCount == 0) return Status::InvalidAction;
    if (subscribe) {
        // All three subscribe fields are required, and the ceiling may not be below the floor. For
        // example, floor 5 with ceiling 3 is refused, while floor 0 with ceiling 0 is accepted and
        // becomes a maximum of 1 second.
        if (!hasKeep || !hasFloor || !hasCeiling || ceiling < mMinInterval) return Status::InvalidAction;
        // The ceiling is always within what the publisher may choose; never 0, which would report
        // without pause.
        mMaxInterval = ceiling > 0 ? ceiling : 1;
    }
    return Status::Success;
}

// Each array element must be a list. Tags other than endpoint, cluster, attribute and list index
// are skipped, and fields the list leaves out keep the value AttributePathParams starts with.
CHIP_ERROR ReadHandler::ParseAttributePaths(TLVReader& reader, Status& status) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    return im::ForEachElement(reader, [&]() -> CHIP_ERROR {
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
        AttributePathParams path;
        ReturnErrorOnFailure(im::ForEachElement(reader, [&]() -> CHIP_ERROR {
            switch (TLV::TagNumFromTag(reader.GetTag())) {
                case im::AttributePathIB::kEndpoint:
                    return reader.Get(path.mEndpointId);
                case im::AttributePathIB::kCluster:
                    return reader.Get(path.mClusterId);
                case im::AttributePathIB::kAttribute:
                    return reader.Get(path.mAttributeId);
                // Reading one item of a list is not supported.
                case im::AttributePathIB::kListIndex:
                    // A list index in any path fails the whole request with InvalidAction.
                    return CHIP_ERROR_INVALID_ARGUMENT;
                default:
                    return CHIP_NO_ERROR;
            }
        }));
        // A specific attribute of every cluster is meaningful only for the global ones.
        VerifyOrReturnError(!path.HasWildcardClusterId() || path.HasWildcardAttributeId() ||
                                IsGlobalAttribute(path.mAttributeId),
                            CHIP_ERROR_INVALID_ARGUMENT);
        // On overflow, ResourceExhausted is recorded and the error stops the walk, so ParseRequest
        // returns that status instead of InvalidAction.
        if (mPathCount == InteractionModelEngine::kMaxAttributePathsPerRequest) {
            status = Status::ResourceExhausted;
            return CHIP_ERROR_NO_MEMORY;
        }
        mPaths[mPathCount++] = path;
        return CHIP_NO_ERROR;
    });
}

// Same walk as ParseAttributePaths, for event paths. kIsUrgent is kept on the path, and
// OnEventLogged uses it to bring a subscription's report forward.
CHIP_ERROR ReadHandler::ParseEventPaths(TLVReader& reader, Status& status) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    return im::ForEachElement(reader, [&]() -> CHIP_ERROR {
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
        EventPathParams path;
        ReturnErrorOnFailure(im::ForEachElement(reader, [&]() -> CHIP_ERROR {
            switch (TLV::TagNumFromTag(reader.GetTag())) {
                case im::EventPathIB::kEndpoint:
                    return reader.Get(path.mEndpointId);
                case im::EventPathIB::kCluster:
                    return reader.Get(path.mClusterId);
                case im::EventPathIB::kEvent:
                    return reader.Get(path.mEventId);
                case im::EventPathIB::kIsUrgent:
                    return reader.Get(path.mIsUrgent);
                default:
                    return CHIP_NO_ERROR;
            }
        }));
        // An event of every cluster names nothing: event ids are the cluster's own.
        VerifyOrReturnError(path.mClusterId != kInvalidClusterId || path.mEventId == kInvalidEventId,
                            CHIP_ERROR_INVALID_ARGUMENT);
        // Overflow is reported as ResourceExhausted, exactly as for attribute paths.
        if (mEventPathCount == InteractionModelEngine::kMaxEventPathsPerRequest) {
            status = Status::ResourceExhausted;
            return CHIP_ERROR_NO_MEMORY;
        }
        mEventPaths[mEventPathCount++] = path;
        return CHIP_NO_ERROR;
    });
}

// Each filter must be a structure carrying EventMin; other fields are ignored. mNextEvent becomes
// the largest minimum seen, so filters of 10 and 4 give 10, and events below 10 are never
// reported.
CHIP_ERROR ReadHandler::ParseEventFilters(TLVReader& reader) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    return im::ForEachElement(reader, [&]() -> CHIP_ERROR {
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
        bool hasMin = false;
        EventNumber min = 0;
        ReturnErrorOnFailure(im::ForEachElement(reader, [&]() -> CHIP_ERROR {
            if (TLV::TagNumFromTag(reader.GetTag()) != im::EventFilterIB::kEventMin) return CHIP_NO_ERROR;
            hasMin = true;
            return reader.Get(min);
        }));
        VerifyOrReturnError(hasMin, CHIP_ERROR_INVALID_ARGUMENT);
        if (min > mNextEvent) mNextEvent = min;
        return CHIP_NO_ERROR;
    });
}

// Each filter needs an endpoint, a cluster and a version, or the whole request fails. Fields
// inside the nested path other than endpoint and cluster are skipped.
CHIP_ERROR ReadHandler::ParseDataVersionFilters(TLVReader& reader) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    return im::ForEachElement(reader, [&]() -> CHIP_ERROR {
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
        DataVersionFilter filter;
        bool hasEndpoint = false, hasCluster = false, hasVersion = false;
        ReturnErrorOnFailure(im::ForEachElement(reader, [&]() -> CHIP_ERROR {
            const uint32_t tag = TLV::TagNumFromTag(reader.GetTag());
            if (tag == im::DataVersionFilterIB::kDataVersion) {
                hasVersion = true;
                return reader.Get(filter.version);
            }
            if (tag != im::DataVersionFilterIB::kPath) return CHIP_NO_ERROR;
            return im::ForEachElement(reader, [&]() -> CHIP_ERROR {
                switch (TLV::TagNumFromTag(reader.GetTag())) {
                    case im::ClusterPathIB::kEndpoint:
                        hasEndpoint = true;
                        return reader.Get(filter.path.mEndpointId);
                    case im::ClusterPathIB::kCluster:
                        hasCluster = true;
                        return reader.Get(filter.path.mClusterId);
                    default:
                        return CHIP_NO_ERROR;
                }
            });
        }));
        VerifyOrReturnError(hasEndpoint && hasCluster && hasVersion, CHIP_ERROR_INVALID_ARGUMENT);
        // Filters beyond kMaxDataVersionFilters are dropped without refusing the request. The
        // cluster of a dropped filter is then reported in full during priming, since Wanted finds
        // no match for it.
        if (mFilterCount < InteractionModelEngine::kMaxDataVersionFilters) mFilters[mFilterCount++] = filter;
        return CHIP_NO_ERROR;
    });
}

// Finds the next existing attribute at or after mCursor for the current requested path, but does
// not step past it; the caller advances with NextAttribute. Wildcard parts are enumerated by
// index, and a concrete part is valid only at index 0. A false return means the path is used up.
// status is non-Success only when a path without wildcards names a missing endpoint, cluster or
// attribute on its first attempt.
bool ReadHandler::Resolve(ConcreteAttributePath& out, DataModel::AttributeEntry& entry, DataVersion& version,
                          Status& status) {
    DataModel::Provider& provider = *mEngine->GetDataModelProvider();
    const AttributePathParams& p = mPaths[mCursor.path];
    const bool concrete = !p.HasAttributeWildcard();
    status = Status::Success;
    // Each step to the next endpoint restarts the cluster and attribute indices at 0.
    for (;; ++mCursor.endpoint, mCursor.cluster = 0, mCursor.attribute = 0) {
        EndpointId endpoint = p.mEndpointId;
        if (p.HasWildcardEndpointId()) {
            if (!provider.GetEndpoint(mCursor.endpoint, endpoint)) return false;
        } else if (mCursor.endpoint > 0 || !provider.FindEndpoint(endpoint)) {
            // Trace of a concrete path that resolved: NextAttribute makes the attribute index 1,
            // so that test fails and cluster becomes 1, which breaks the loop. Endpoint then
            // becomes 1, which returns false with Success, and nothing is written.
            if (concrete && mCursor.endpoint == 0) status = Status::UnsupportedEndpoint;
            return false;
        }
        for (;; ++mCursor.cluster, mCursor.attribute = 0) {
            DataModel::ClusterEntry cluster;
            if (p.HasWildcardClusterId()) {
                if (!provider.GetCluster(endpoint, mCursor.cluster, cluster)) break;
            } else if (mCursor.cluster > 0 ||
                       !provider.FindCluster(ConcreteClusterPath(endpoint, p.mClusterId), cluster)) {
                if (concrete && mCursor.cluster == 0) status = Status::UnsupportedCluster;
                break;
            }
            const ConcreteClusterPath clusterPath(endpoint, cluster.clusterId);
            if (p.HasWildcardAttributeId()) {
                // Running past a cluster's last attribute moves on to the next cluster with
                // attribute index 0.
                if (!provider.GetAttribute(clusterPath, mCursor.attribute, entry)) continue;
            } else if (mCursor.attribute > 0 ||
                       !provider.FindAttribute(
                           ConcreteAttributePath(endpoint, cluster.clusterId, p.mAttributeId), entry)) {
                if (concrete && mCursor.attribute == 0) status = Status::UnsupportedAttribute;
                continue;
            }
            out = ConcreteAttributePath(endpoint, cluster.clusterId, entry.attributeId);
            version = cluster.dataVersion;
            return true;
        }
        // A missing cluster or attribute on a path without wildcards ends the path here with that
        // status.
        if (status != Status::Success) return false;
    }
}

// During priming, an attribute is skipped only when a data version filter matches its path and the
// cluster's current version exactly. After priming, it is wanted only if the report covers
// everything or one of the paths taken from the dirty set covers it.
bool ReadHandler::Wanted(const ConcreteAttributePath& path, DataVersion version) const {
    if (mPriming) {
        for (uint8_t i = 0; i < mFilterCount; ++i) {
            if (mFilters[i].path == path && mFilters[i].version == version) return false;
        }
        return true;
    }
    if (mReportingAll) return true;
    for (uint8_t i = 0; i < mReportingCount; ++i) {
        if (mReporting[i].IsAttributePathSupersetOf(path)) return true;
    }
    return false;
}

// Writes one ReportData message into out, starting from mCursor and, for events, from
// mEventStatusCursor and mNextEvent. more reports whether another message must follow, and out is
// shrunk to the bytes actually written.
CHIP_ERROR ReadHandler::BuildReport(MutableByteSpan& out, bool& more) {
    DataModel::Provider& provider = *mEngine->GetDataModelProvider();
    TLV::TLVWriter writer;
    writer.Init(out);
    TLVType message, reports;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message));
    if (IsSubscription())
        ReturnErrorOnFailure(writer.Put(ContextTag(im::ReportDataMessage::kSubscriptionId), mSubscriptionId));
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(im::ReportDataMessage::kAttributeReports),
                                               TLV::kTLVType_Array, reports));
    // Holds back 9 bytes for the closing elements plus 2 for the event array header, 11 in all.
    // Attribute data can then fill the buffer and the message can still be closed and carry
    // events.
    ReturnErrorOnFailure(writer.ReserveBuffer(kReportTail + kEventReportsHead));

    more = false;
    size_t written = 0;
    // Writes an AttributeReportIB that holds only a status. If it does not fit, the writer is
    // restored to its state before the attempt and false is returned, so the message ends cleanly
    // without half an element.
    auto writeStatus = [&](const ConcreteAttributePath& path, Status status) -> bool {
        const TLV::TLVWriter checkpoint = writer;
        TLVType report;
        CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report);
        if (err.IsSuccess())
            err = im::EncodeAttributeStatus(writer, ContextTag(im::AttributeReportIB::kAttributeStatus), path,
                                            {status, false, 0});
        if (err.IsSuccess()) err = writer.EndContainer(report);
        if (!err.IsSuccess()) {
            writer = checkpoint;
            return false;
        }
        ++written;
        return true;
    };

    while (mCursor.path < mPathCount) {
        const AttributePathParams& requested = mPaths[mCursor.path];
        const bool concrete = !requested.HasAttributeWildcard();
        ConcreteAttributePath path;
        DataModel::AttributeEntry entry;
        DataVersion version = 0;
        Status status;
        if (!Resolve(path, entry, version, status)) {
            const ConcreteAttributePath asked(requested.mEndpointId, requested.mClusterId,
                                              requested.mAttributeId);
            // A change report names only what changed: a path missing then was reported in the priming.
            if (status != Status::Success && mPriming && !writeStatus(asked, status)) {
                // The message ends here and mCursor is not moved on, so the next message starts
                // again from this requested path.
                more = true;
                break;
            }
            // Leaves this requested path, whether it failed or ran out of matches.
            NextPath();
            continue;
        }
        // Attributes filtered out by Wanted produce nothing, not even a status.
        if (!Wanted(path, version)) {
            NextAttribute();
            continue;
        }
        const Access::RequestPath accessPath{path.mClusterId, path.mEndpointId,
                                             Access::RequestType::kAttributeReadRequest, path.mAttributeId};
        CHIP_ERROR err = CHIP_NO_ERROR;
        // Access is checked before readability, so an attribute that is both unreadable and not
        // permitted reports UnsupportedAccess.
        if (!mEngine->CheckAccess(mSubject, accessPath, entry.readPrivilege).IsSuccess()) {
            err = CHIP_IM_GLOBAL_STATUS(UnsupportedAccess);
        } else if (!entry.readable) {
            err = CHIP_IM_GLOBAL_STATUS(UnsupportedRead);
        } else {
            // mCursor.state carries the position inside a list attribute split across messages,
            // and the encoder resumes from it.
            AttributeValueEncoder encoder(writer, mSubject, path, version, mFabricFiltered, mCursor.state);
            const DataModel::ReadAttributeRequest request{path, mSubject, mFabricFiltered};
            err = provider.ReadAttribute(request, encoder);
            if (AttributeValueEncoder::IsOutOfSpace(err)) {
                if (encoder.EncodedAnything()) {
                    // The saved state lets the next message continue after the list items already
                    // sent, rather than starting the attribute over.
                    mCursor.state = encoder.GetState();
                    more = true;
                    break;
                }
                // Retried in an empty message; one that fits nowhere is reported as such.
                if (written != 0) {
                    more = true;
                    break;
                }
                err = CHIP_IM_GLOBAL_STATUS(ResourceExhausted);
            } else if (err.IsSuccess()) {
                // Only reads that produced output count toward written. A message holding no
                // attribute data therefore still lets an oversized attribute fall through to its
                // ResourceExhausted status.
                written += encoder.EncodedAnything() ? 1 : 0;
            }
        }
        if (!err.IsSuccess()) {
            const Status failure = Protocols::InteractionModel::StatusFromError(err);
            // Wildcards leave out what the subject may not read.
            const bool skip =
                !concrete && (failure == Status::UnsupportedAccess || failure == Status::UnsupportedRead);
            // A status that does not fit ends the message before NextAttribute, so the same
            // attribute is read again in the next message.
            if (!skip && !writeStatus(path, failure)) {
                more = true;
                break;
            }
        }
        NextAttribute();
    }

    // The reservation is released before the containers close, so the closing bytes use the space
    // kept for them.
    ReturnErrorOnFailure(writer.UnreserveBuffer(kReportTail + kEventReportsHead));
    ReturnErrorOnFailure(writer.EndContainer(reports));
    // Events follow once every attribute of the report is out.
    if (!more && mEventPathCount != 0) {
        ReturnErrorOnFailure(writer.StartContainer(ContextTag(im::ReportDataMessage::kEventReports),
                                                   TLV::kTLVType_Array, reports));
        // Only the closing bytes stay reserved, because no further container opens after the event
        // array.
        ReturnErrorOnFailure(writer.ReserveBuffer(kReportTail));
        ReturnErrorOnFailure(BuildEventReports(writer, more));
        ReturnErrorOnFailure(writer.UnreserveBuffer(kReportTail));
        ReturnErrorOnFailure(writer.EndContainer(reports));
    }
    // MoreChunkedMessages tells the requester another message follows, and SendReport then waits
    // for its answer before building the next chunk.
    if (more)
        ReturnErrorOnFailure(
            writer.PutBoolean(ContextTag(im::ReportDataMessage::kMoreChunkedMessages), true));
    // The last message of a read asks for no answer; every message of a subscription does.
    if (!more && !IsSubscription())
        ReturnErrorOnFailure(writer.PutBoolean(ContextTag(im::ReportDataMessage::kSuppressResponse), true));
    ReturnErrorOnFailure(im::EndMessage(writer, message));
    // The caller sends out as it is, so it must cover only the encoded bytes.
    out.reduce_size(writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

// Checks, in order, the endpoint, the cluster, the event and access, and returns the first
// failure. An existing endpoint with a missing cluster gives UnsupportedCluster whatever the event
// id is.
Status ReadHandler::EventPathStatus(const EventPathParams& path) {
    DataModel::Provider& provider = *mEngine->GetDataModelProvider();
    if (!provider.FindEndpoint(path.mEndpointId)) return Status::UnsupportedEndpoint;
    DataModel::ClusterEntry cluster;
    if (!provider.FindCluster(ConcreteClusterPath(path.mEndpointId, path.mClusterId), cluster))
        return Status::UnsupportedCluster;
    DataModel::EventEntry entry;
    const ConcreteEventPath concrete(path.mEndpointId, path.mClusterId, path.mEventId);
    if (!provider.FindEvent(concrete, entry)) return Status::UnsupportedEvent;
    const Access::RequestPath accessPath{path.mClusterId, path.mEndpointId,
                                         Access::RequestType::kEventReadRequest, path.mEventId};
    if (!mEngine->CheckAccess(mSubject, accessPath, entry.readPrivilege).IsSuccess())
        return Status::UnsupportedAccess;
    return Status::Success;
}

// An event is reported only if a requested path covers it, it has no fabric or the subject's
// fabric, the provider still knows it, and access is granted. Otherwise it is skipped with no
// status.
bool ReadHandler::EventWanted(const EventRecord& event) {
    bool covered = false;
    for (uint8_t i = 0; i < mEventPathCount && !covered; ++i)
        covered = mEventPaths[i].IsEventPathSupersetOf(event.path);
    if (!covered) return false;
    // A fabric-sensitive event is its own fabric's business alone.
    if (event.fabricIndex != kUndefinedFabricIndex && event.fabricIndex != mSubject.fabricIndex) return false;
    DataModel::EventEntry entry;
    if (!mEngine->GetDataModelProvider()->FindEvent(event.path, entry)) return false;
    const Access::RequestPath accessPath{event.path.mClusterId, event.path.mEndpointId,
                                         Access::RequestType::kEventReadRequest, event.path.mEventId};
    return mEngine->CheckAccess(mSubject, accessPath, entry.readPrivilege).IsSuccess();
}

// Writes into a writer already inside the event reports array, in two phases. Priming statuses for
// concrete event paths come first, then logged events from mNextEvent on.
CHIP_ERROR ReadHandler::BuildEventReports(TLV::TLVWriter& writer, bool& more) {
    size_t written = 0;
    // Writes an EventPathIB list that always carries all three ids.
    auto encodePath = [&](TLV::Tag tag, const ConcreteEventPath& path) -> CHIP_ERROR {
        TLVType list;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_List, list));
        ReturnErrorOnFailure(writer.Put(ContextTag(im::EventPathIB::kEndpoint), path.mEndpointId));
        ReturnErrorOnFailure(writer.Put(ContextTag(im::EventPathIB::kCluster), path.mClusterId));
        ReturnErrorOnFailure(writer.Put(ContextTag(im::EventPathIB::kEvent), path.mEventId));
        return writer.EndContainer(list);
    };
    // Writes one EventReportIB whole, or nothing and says there is more.
    auto writeReport = [&](auto&& body) -> bool {
        const TLV::TLVWriter checkpoint = writer;
        TLVType report;
        CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report);
        if (err.IsSuccess()) err = body();
        if (err.IsSuccess()) err = writer.EndContainer(report);
        if (!err.IsSuccess()) {
            writer = checkpoint;
            more = true;
            return false;
        }
        ++written;
        return true;
    };

    // mEventStatusCursor survives across messages, so each failing path's status is sent once even
    // when priming spans several messages. Wildcard paths and paths that check out produce
    // nothing, and the phase is skipped entirely outside priming.
    for (; mPriming && mEventStatusCursor < mEventPathCount; ++mEventStatusCursor) {
        const EventPathParams& path = mEventPaths[mEventStatusCursor];
        if (path.HasWildcard()) continue;
        const Status status = EventPathStatus(path);
        if (status == Status::Success) continue;
        const bool ok = writeReport([&]() -> CHIP_ERROR {
            TLVType ib;
            ReturnErrorOnFailure(writer.StartContainer(ContextTag(im::EventReportIB::kEventStatus),
                                                       TLV::kTLVType_Structure, ib));
            ReturnErrorOnFailure(
                encodePath(ContextTag(im::EventStatusIB::kPath),
                           ConcreteEventPath(path.mEndpointId, path.mClusterId, path.mEventId)));
            ReturnErrorOnFailure(
                im::EncodeStatusIB(writer, ContextTag(im::EventStatusIB::kStatus), {status, false, 0}));
            return writer.EndContainer(ib);
        });
        // Stops with mEventStatusCursor still on this path; writeReport has already set more, so
        // the status is retried in the next message.
        if (!ok) return CHIP_NO_ERROR;
    }

    EventRecord event;
    // Each pass takes the event FirstFrom returns for mNextEvent. Moving mNextEvent past that
    // event below is what advances the loop.
    while (EventManagement::GetInstance().FirstFrom(mNextEvent, event)) {
        if (EventWanted(event)) {
            const bool ok = writeReport([&]() -> CHIP_ERROR {
                TLVType ib;
                ReturnErrorOnFailure(writer.StartContainer(ContextTag(im::EventReportIB::kEventData),
                                                           TLV::kTLVType_Structure, ib));
                ReturnErrorOnFailure(encodePath(ContextTag(im::EventDataIB::kPath), event.path));
                ReturnErrorOnFailure(writer.Put(ContextTag(im::EventDataIB::kEventNumber), event.number));
                ReturnErrorOnFailure(
                    writer.Put(ContextTag(im::EventDataIB::kPriority), uint8_t(event.priority)));
                ReturnErrorOnFailure(
                    writer.Put(ContextTag(im::EventDataIB::kSystemTimestamp), event.systemTimestampMs));
                ReturnErrorOnFailure(writer.PutContainer(ContextTag(im::EventDataIB::kData),
                                                         TLV::kTLVType_Structure, event.fields));
                return writer.EndContainer(ib);
            });
            if (!ok) {
                // An event too large for an empty message would hold the report up for good.
                if (written != 0) return CHIP_NO_ERROR;
                ChipLogError(InteractionModel, "Event %lu fits no report: left out",
                             (unsigned long)event.number);
                // The oversized event is dropped and the message is allowed to finish. For
                // example, event 42 failing with written at 0 is logged, and mNextEvent becomes
                // 43.
                more = false;
            }
        }
        // Unwanted events also move mNextEvent on, so this handler never looks at them again.
        mNextEvent = event.number + 1;
    }
    return CHIP_NO_ERROR;
}

// Only events under an urgent requested path bring the next report forward. Other events wait for
// a report due for other reasons, which sends them because BuildEventReports runs in every report
// that has event paths.
void ReadHandler::OnEventLogged(const EventRecord& event) {
    if (!IsSubscription()) return;
    for (uint8_t i = 0; i < mEventPathCount; ++i) {
        if (!mEventPaths[i].IsEventPathSupersetOf(event.path)) continue;
        if (mEventPaths[i].mIsUrgent) mUrgentEvent = true;
    }
    if (mUrgentEvent) ScheduleNext();
}

// Builds a message in the engine's shared buffer and sends it on mExchange, waiting for an answer
// when more chunks follow or the handler serves a subscription.
CHIP_ERROR ReadHandler::SendReport() {
    MutableByteSpan buffer = mEngine->MessageBuffer();
    bool more = false;
    ReturnErrorOnFailure(BuildReport(buffer, more));
    mMoreChunks = more;
    // The last message of a read expects no answer, and the handler frees itself right after
    // sending, so nothing may use it after this returns.
    const bool expectResponse = more || IsSubscription();
    mExchange->SetResponseTimeout(InteractionModelEngine::kReportResponseTimeout);
    ReturnErrorOnFailure(mExchange->SendMessage(
        Protocols::kInteractionModel, uint8_t(MsgType::ReportData), buffer,
        expectResponse ? Messaging::SendMessageFlags::kExpectResponse : Messaging::SendMessageFlags::kNone));
    mReportInFlight = expectResponse;
    if (!expectResponse) Free();
    return CHIP_NO_ERROR;
}

// Sent once, after the priming report is acknowledged. It carries the subscription id and the
// maximum interval settled in ParseRequest, and expects no answer.
CHIP_ERROR ReadHandler::SendSubscribeResponse() {
    MutableByteSpan buffer = mEngine->MessageBuffer();
    TLV::TLVWriter writer;
    writer.Init(buffer);
    TLVType message;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message));
    ReturnErrorOnFailure(
        writer.Put(ContextTag(im::SubscribeResponseMessage::kSubscriptionId), mSubscriptionId));
    ReturnErrorOnFailure(writer.Put(ContextTag(im::SubscribeResponseMessage::kMaxInterval), mMaxInterval));
    ReturnErrorOnFailure(im::EndMessage(writer, message));
    return mExchange->SendMessage(Protocols::kInteractionModel, uint8_t(MsgType::SubscribeResponse),
                                  ByteSpan(buffer.data(), writer.GetLengthWritten()));
}

CHIP_ERROR ReadHandler::OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                          ByteSpan payload) {
    // A message on another exchange, or one arriving when no report awaits an answer, is refused
    // without ending the handler.
    if (ec != mExchange || !mReportInFlight) return CHIP_ERROR_INCORRECT_STATE;
    mReportInFlight = false;
    Status status = Status::InvalidAction;
    if (header.HasMessageType(Protocols::kInteractionModel, uint8_t(MsgType::StatusResponse))) {
        if (!im::DecodeStatusResponse(payload, status).IsSuccess()) status = Status::InvalidAction;
    } else {
        (void)InteractionModelEngine::SendStatusResponse(ec, Status::InvalidAction);
    }
    if (status != Status::Success) {
        ChipLogProgress(InteractionModel, "Report answered %s: %s ends",
                        Protocols::InteractionModel::StatusName(status),
                        IsSubscription() ? "subscription" : "read");
        Free();
        return CHIP_NO_ERROR;
    }
    OnReportAcknowledged();
    return CHIP_NO_ERROR;
}

// Moves a report forward after a Success StatusResponse. It sends the next chunk, or sends the
// SubscribeResponse when priming is complete, or, for an established subscription, goes idle until
// the next report.
void ReadHandler::OnReportAcknowledged() {
    CHIP_ERROR err = CHIP_NO_ERROR;
    if (mMoreChunks) {
        err = SendReport();
    } else if (!mEstablished) {
        err = SendSubscribeResponse();
        if (err.IsSuccess()) {
            mEstablished = true;
            mPriming = false;
            // Counted on the session only once established; Free removes it under the same
            // condition.
            mSession->AddSubscription();
            ChipLogProgress(InteractionModel, "Subscription 0x%08x established: intervals %u..%u s",
                            unsigned(mSubscriptionId), unsigned(mMinInterval), unsigned(mMaxInterval));
        }
    }
    if (!err.IsSuccess()) {
        ChipLogError(InteractionModel, "Report not continued: %s", ErrorStr(err));
        Free();
        return;
    }
    // Reached only when nothing awaits an answer. mLastReport is taken here, so both intervals are
    // measured from this acknowledgement, and the paths just reported are forgotten.
    if (mEstablished && !mReportInFlight) {
        mLastReport = Now();
        mReportingCount = 0;
        mReportingAll = false;
        // Closes when the message handler returns.
        if (mExchange != nullptr) mExchange->SetDelegate(nullptr);
        mExchange = nullptr;
        ScheduleNext();
    }
}

// Records a change that touches one of the requested paths. Paths are not deduplicated, so the
// same path marked twice takes two entries. Once kMaxDirtyPaths entries are held, the next change
// flips to reporting everything, and later calls return at once until StartChangeReport clears the
// flag.
void ReadHandler::MarkDirty(const AttributePathParams& path) {
    if (!IsSubscription() || mAllDirty) return;
    bool covered = false;
    for (uint8_t i = 0; i < mPathCount && !covered; ++i) covered = mPaths[i].Intersects(path);
    if (!covered) return;
    if (mDirtyCount == kMaxDirtyPaths) {
        mAllDirty = true;
    } else {
        mDirty[mDirtyCount++] = path;
    }
    ScheduleNext();
}

// Arms the report timer only while the subscription is established and idle. The deadline is
// mLastReport plus the maximum interval, or plus the minimum when something is pending. For
// example, with a last report at 100 s, min 2 and max 60, a dirty path makes the report due at 102
// s, which at 101.5 s gives a 500 ms delay.
void ReadHandler::ScheduleNext() {
    if (!mEstablished || mReportInFlight || mExchange != nullptr) return;
    const Timestamp now = Now();
    Timestamp due = mLastReport + System::Clock::Seconds32(mMaxInterval);
    if (mDirtyCount != 0 || mAllDirty || mUrgentEvent) {
        const Timestamp earliest = mLastReport + System::Clock::Seconds32(mMinInterval);
        due = earliest < due ? earliest : due;
    }
    // A deadline already past gives a delay of 0.
    const Milliseconds32 delay(due > now ? uint32_t((due - now).count()) : 0);
    const CHIP_ERROR err =
        mSession != nullptr ? mEngine->GetExchangeManager()->GetSessionManager()->SystemLayer()->StartTimer(
                                  delay, OnTimer, this)
                            : CHIP_ERROR_INCORRECT_STATE;
    if (!err.IsSuccess()) ChipLogError(InteractionModel, "Report timer not started: %s", ErrorStr(err));
}

// Timer callback: self is the handler that armed the timer in ScheduleNext or StartChangeReport.
void ReadHandler::OnTimer(System::Layer*, void* self) {
    static_cast<ReadHandler*>(self)->StartChangeReport();
}

// Runs when the timer fires. It opens an exchange, moves the dirty set into the reporting set, and
// sends the first chunk of a change report.
void ReadHandler::StartChangeReport() {
    if (IsFree() || !mEstablished || mReportInFlight || mExchange != nullptr) return;
    Messaging::ExchangeManager& exchanges = *mEngine->GetExchangeManager();
    // Every subscription may report one change at once: those that find no room to send now wait.
    const bool room = exchanges.RetransmissionCount() < Messaging::ExchangeManager::kMaxRetransmissions;
    Messaging::ExchangeContext* ec = room ? exchanges.NewContext(*mSession, this) : nullptr;
    if (ec == nullptr) {
        // Tried again after a while, with the changes kept.
        ChipLogError(InteractionModel, "No %s for subscription 0x%08x's report",
                     room ? "exchange" : "room to send", unsigned(mSubscriptionId));
        (void)exchanges.GetSessionManager()->SystemLayer()->StartTimer(Milliseconds32(1000), OnTimer, this);
        return;
    }
    mExchange = ec;
    // An empty report at the maximum interval when nothing changed.
    mReportingAll = mAllDirty;
    mReportingCount = mDirtyCount;
    for (uint8_t i = 0; i < mDirtyCount; ++i) mReporting[i] = mDirty[i];
    mDirtyCount = 0;
    mAllDirty = false;
    mUrgentEvent = false;
    mCursor = Cursor();
    // With nothing dirty, the cursor starts past the last path, so the attribute loop is skipped
    // and only events can appear.
    if (!mReportingAll && mReportingCount == 0) mCursor.path = mPathCount;
    const CHIP_ERROR err = SendReport();
    if (!err.IsSuccess()) {
        ChipLogError(InteractionModel, "Subscription 0x%08x: report not sent: %s", unsigned(mSubscriptionId),
                     ErrorStr(err));
        // A failed send ends the subscription.
        Close();
    }
}

// An unanswered report ends the read or subscription.
void ReadHandler::OnResponseTimeout(Messaging::ExchangeContext* ec) {
    if (ec != mExchange) return;
    ChipLogError(InteractionModel, "%s 0x%08x: report not acknowledged",
                 IsSubscription() ? "Subscription" : "Read", unsigned(mSubscriptionId));
    Free();
}

void ReadHandler::OnExchangeClosing(Messaging::ExchangeContext* ec) {
    if (ec != mExchange) return;
    // Cleared before Free so that Free does not close an exchange that is already closing.
    mExchange = nullptr;
    // Only a report in progress holds an exchange: cut off with it, the read or subscription ends.
    Free();
}

void ReadHandler::Close() {
    Free();
}

// Repeated calls return at once. The delegate is detached before Close so the closing exchange
// calls nothing on this handler. The timer cancel needs mEngine, so it is cleared last, and
// RemoveSubscription runs only when established, matching AddSubscription.
void ReadHandler::Free() {
    if (IsFree()) return;
    if (mExchange != nullptr) {
        Messaging::ExchangeContext* ec = mExchange;
        mExchange = nullptr;
        ec->SetDelegate(nullptr);
        ec->Close();
    }
    if (mSession != nullptr) {
        mEngine->GetExchangeManager()->GetSessionManager()->SystemLayer()->CancelTimer(OnTimer, this);
        if (mEstablished) mSession->RemoveSubscription();
    }
    mEngine = nullptr;
    mSession = nullptr;
    mEstablished = false;
}

}  // namespace app
}  // namespace chip
