#include "CommandHandlerImpl.h"

#include "MessageDef.h"
#include "matter/CodeUtils.h"
#include "matter/Logging.h"

namespace chip {
namespace app {

using Protocols::InteractionModel::ClusterStatusCode;
using Protocols::InteractionModel::MsgType;
using Protocols::InteractionModel::Status;
using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;

namespace {

// The end of the responses array, the revision and the end of the message.
constexpr size_t kResponseTail = 1 + 3 + 1;
// The largest InvokeResponseIB holding a CommandStatusIB (widest ids, a cluster status and a reference).
constexpr size_t kStatusRoom = 40;
// The fields of a command that came without any.
constexpr uint8_t kEmptyFields[] = {0x15, 0x18};

// The lines the device's command dispatch gives for what it does not know: a path refused here for the
// same reason never reaches that dispatch, and the controller's invoke must leave the same trace.
void LogUnknown(const ConcreteCommandPath& path, Status status) {
    if (status == Status::UnsupportedCluster) {
        ChipLogError(Zcl, "Unknown cluster 0x%04X_%04X", unsigned(path.mClusterId >> 16),
                     unsigned(path.mClusterId & 0xFFFF));
    } else if (status == Status::UnsupportedCommand) {
        ChipLogError(Zcl, "Unknown command 0x%04X_%04X for cluster 0x%04X_%04X",
                     unsigned(path.mCommandId >> 16), unsigned(path.mCommandId & 0xFFFF),
                     unsigned(path.mClusterId >> 16), unsigned(path.mClusterId & 0xFFFF));
    }
}

}  // namespace

CHIP_ERROR CommandHandlerImpl::ParseCommandData(TLVReader& reader) {
    VerifyOrReturnError(mRequestCount < InteractionModelEngine::kMaxPathsPerInvoke, CHIP_ERROR_NO_MEMORY);
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    Request& request = mRequests[mRequestCount];
    request = Request();
    request.fields.Init(kEmptyFields, sizeof(kEmptyFields));
    ReturnErrorOnFailure(request.fields.Next());
    bool hasEndpoint = false, hasCluster = false, hasCommand = false;
    ReturnErrorOnFailure(im::ForEachElement(reader, [&]() -> CHIP_ERROR {
        switch (TLV::TagNumFromTag(reader.GetTag())) {
            case im::CommandDataIB::kFields:
                request.fields = reader;
                return CHIP_NO_ERROR;
            case im::CommandDataIB::kRef:
                request.hasRef = true;
                return reader.Get(request.ref);
            case im::CommandDataIB::kPath:
                break;
            default:
                return CHIP_NO_ERROR;
        }
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
        return im::ForEachElement(reader, [&]() -> CHIP_ERROR {
            switch (TLV::TagNumFromTag(reader.GetTag())) {
                case im::CommandPathIB::kEndpoint:
                    hasEndpoint = true;
                    return reader.Get(request.path.mEndpointId);
                case im::CommandPathIB::kCluster:
                    hasCluster = true;
                    return reader.Get(request.path.mClusterId);
                case im::CommandPathIB::kCommand:
                    hasCommand = true;
                    return reader.Get(request.path.mCommandId);
                default:
                    return CHIP_NO_ERROR;
            }
        });
    }));
    // Commands go to one concrete path: wildcards are for groups.
    VerifyOrReturnError(hasEndpoint && hasCluster && hasCommand, CHIP_ERROR_INVALID_ARGUMENT);
    ++mRequestCount;
    return CHIP_NO_ERROR;
}

Status CommandHandlerImpl::Parse(ByteSpan payload, bool& suppress) {
    TLVReader reader;
    bool timedFlag = false, hasRequests = false;
    const Status refusal = Status::InvalidAction;
    const CHIP_ERROR err = im::ForEachMessageField(payload, reader, [&](uint32_t tag) -> CHIP_ERROR {
        switch (tag) {
            case im::InvokeRequestMessage::kSuppressResponse:
                return reader.Get(suppress);
            case im::InvokeRequestMessage::kTimedRequest:
                return reader.Get(timedFlag);
            case im::InvokeRequestMessage::kInvokeRequests:
                break;
            default:
                return CHIP_NO_ERROR;
        }
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
        hasRequests = true;
        return im::ForEachElement(reader, [&]() { return ParseCommandData(reader); });
    });
    if (!err.IsSuccess() || !hasRequests || mRequestCount == 0) return refusal;
    if (timedFlag != mTimed) return Status::TimedRequestMismatch;
    // Several paths: each names its answer by a reference of its own, and no path comes twice.
    if (mRequestCount > 1) {
        for (uint8_t i = 0; i < mRequestCount; ++i) {
            if (!mRequests[i].hasRef) return Status::InvalidAction;
            for (uint8_t j = 0; j < i; ++j) {
                if (mRequests[i].ref == mRequests[j].ref || mRequests[i].path == mRequests[j].path)
                    return Status::InvalidAction;
            }
        }
    }
    return Status::Success;
}

Status CommandHandlerImpl::Check(const ConcreteCommandPath& path) {
    DataModel::Provider& provider = *mEngine->GetDataModelProvider();
    DataModel::ClusterEntry cluster;
    DataModel::AcceptedCommandEntry entry;
    if (!provider.FindEndpoint(path.mEndpointId)) return Status::UnsupportedEndpoint;
    if (!provider.FindCluster(path, cluster)) return Status::UnsupportedCluster;
    if (!provider.FindAcceptedCommand(path, entry)) return Status::UnsupportedCommand;
    const Access::RequestPath accessPath{path.mClusterId, path.mEndpointId,
                                         Access::RequestType::kCommandInvokeRequest, path.mCommandId};
    if (!mEngine->CheckAccess(mSubject, accessPath, entry.invokePrivilege).IsSuccess())
        return Status::UnsupportedAccess;
    if (entry.fabricScoped && mSubject.fabricIndex == kUndefinedFabricIndex) return Status::UnsupportedAccess;
    if (entry.mustUseTimedInvoke && !mTimed) return Status::NeedsTimedInteraction;
    return Status::Success;
}

void CommandHandlerImpl::Run(InteractionModelEngine& engine, Messaging::ExchangeContext* ec, ByteSpan payload,
                             bool timed) {
    mEngine = &engine;
    mExchange = ec;
    mSubject = InteractionModelEngine::SubjectFor(ec->GetSession());
    mTimed = timed;
    mRequestCount = 0;
    bool suppress = false;
    const Status refusal = Parse(payload, suppress);
    if (refusal != Status::Success) {
        ChipLogError(InteractionModel, "Invoke request refused: %s",
                     Protocols::InteractionModel::StatusName(refusal));
        (void)InteractionModelEngine::SendStatusResponse(ec, refusal);
        mEngine = nullptr;
        return;
    }

    MutableByteSpan buffer = engine.MessageBuffer();
    mWriter.Init(buffer);
    TLVType message, responses;
    CHIP_ERROR err = mWriter.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message);
    if (err.IsSuccess())
        err = mWriter.PutBoolean(ContextTag(im::InvokeResponseMessage::kSuppressResponse), false);
    if (err.IsSuccess())
        err = mWriter.StartContainer(ContextTag(im::InvokeResponseMessage::kInvokeResponses),
                                     TLV::kTLVType_Array, responses);
    if (err.IsSuccess()) err = mWriter.ReserveBuffer(kResponseTail + kStatusRoom * mRequestCount);
    for (mCurrent = 0; err.IsSuccess() && mCurrent < mRequestCount; ++mCurrent) {
        Request& request = mRequests[mCurrent];
        mAnswered = false;
        // This path's answer may use the room kept for it.
        err = mWriter.UnreserveBuffer(kStatusRoom);
        if (!err.IsSuccess()) break;
        const Status status = Check(request.path);
        if (status != Status::Success) {
            LogUnknown(request.path, status);
            AddStatus(request.path, status);
            continue;
        }
        const DataModel::InvokeRequest invoke{request.path, mSubject, mTimed};
        engine.GetDataModelProvider()->Invoke(invoke, request.fields, *this);
        if (!mAnswered) AddStatus(request.path, Status::Failure, "not answered");
    }
    if (err.IsSuccess()) err = mWriter.UnreserveBuffer(kResponseTail);
    if (err.IsSuccess()) err = mWriter.EndContainer(responses);
    if (err.IsSuccess()) err = im::EndMessage(mWriter, message);
    if (err.IsSuccess() && !suppress) {
        err = ec->SendMessage(Protocols::kInteractionModel, uint8_t(MsgType::InvokeCommandResponse),
                              ByteSpan(buffer.data(), mWriter.GetLengthWritten()));
    }
    if (!err.IsSuccess()) {
        ChipLogError(InteractionModel, "Invoke response not sent: %s", ErrorStr(err));
        (void)InteractionModelEngine::SendStatusResponse(ec, Status::Failure);
    }
    mEngine = nullptr;
    mExchange = nullptr;
}

bool CommandHandlerImpl::IsCurrent(const ConcreteCommandPath& path) const {
    if (mEngine == nullptr || mCurrent >= mRequestCount || !(mRequests[mCurrent].path == path)) {
        ChipLogError(InteractionModel, "Answer for command 0x%x of cluster 0x%x outside its invoke",
                     unsigned(path.mCommandId), unsigned(path.mClusterId));
        return false;
    }
    if (mAnswered) {
        ChipLogError(InteractionModel, "Command 0x%x answered twice", unsigned(path.mCommandId));
        return false;
    }
    return true;
}

void CommandHandlerImpl::AddStatusCode(const ConcreteCommandPath& path, const ClusterStatusCode& status) {
    if (!IsCurrent(path)) return;
    const Request& request = mRequests[mCurrent];
    const TLV::TLVWriter checkpoint = mWriter;
    const CHIP_ERROR err = [&]() -> CHIP_ERROR {
        TLVType response, commandStatus;
        ReturnErrorOnFailure(mWriter.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, response));
        ReturnErrorOnFailure(mWriter.StartContainer(ContextTag(im::InvokeResponseIB::kStatus),
                                                    TLV::kTLVType_Structure, commandStatus));
        ReturnErrorOnFailure(im::EncodeCommandPath(mWriter, ContextTag(im::CommandStatusIB::kPath), path));
        ReturnErrorOnFailure(im::EncodeStatusIB(mWriter, ContextTag(im::CommandStatusIB::kStatus), status));
        if (request.hasRef)
            ReturnErrorOnFailure(mWriter.Put(ContextTag(im::CommandStatusIB::kRef), request.ref));
        ReturnErrorOnFailure(mWriter.EndContainer(commandStatus));
        return mWriter.EndContainer(response);
    }();
    if (!err.IsSuccess()) {
        // Cannot happen while the room for it is kept; logged should it ever.
        mWriter = checkpoint;
        ChipLogError(InteractionModel, "Status of command 0x%x not added: %s", unsigned(path.mCommandId),
                     ErrorStr(err));
        return;
    }
    mAnswered = true;
}

void CommandHandlerImpl::AddStatus(const ConcreteCommandPath& path, Status status, const char* context) {
    if (status != Status::Success)
        ChipLogProgress(InteractionModel, "Command 0x%x of cluster 0x%x on endpoint %u: %s%s%s",
                        unsigned(path.mCommandId), unsigned(path.mClusterId), unsigned(path.mEndpointId),
                        Protocols::InteractionModel::StatusName(status), context != nullptr ? ", " : "",
                        context != nullptr ? context : "");
    AddStatusCode(path, {status, false, 0});
}

void CommandHandlerImpl::AddClusterSpecificSuccess(const ConcreteCommandPath& path, uint8_t clusterStatus) {
    AddStatusCode(path, ClusterStatusCode::ClusterSpecificSuccess(clusterStatus));
}

void CommandHandlerImpl::AddClusterSpecificFailure(const ConcreteCommandPath& path, uint8_t clusterStatus) {
    AddStatusCode(path, ClusterStatusCode::ClusterSpecificFailure(clusterStatus));
}

CHIP_ERROR CommandHandlerImpl::AddResponseData(const ConcreteCommandPath& requestPath, CommandId responseId,
                                               DataModel::FieldsWriter fields) {
    VerifyOrReturnError(IsCurrent(requestPath), CHIP_ERROR_INCORRECT_STATE);
    const Request& request = mRequests[mCurrent];
    const TLV::TLVWriter checkpoint = mWriter;
    const CHIP_ERROR err = [&]() -> CHIP_ERROR {
        TLVType response, command;
        ReturnErrorOnFailure(mWriter.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, response));
        ReturnErrorOnFailure(mWriter.StartContainer(ContextTag(im::InvokeResponseIB::kCommand),
                                                    TLV::kTLVType_Structure, command));
        ReturnErrorOnFailure(im::EncodeCommandPath(
            mWriter, ContextTag(im::CommandDataIB::kPath),
            ConcreteCommandPath(requestPath.mEndpointId, requestPath.mClusterId, responseId)));
        ReturnErrorOnFailure(
            DataModel::EncodeStruct(mWriter, ContextTag(im::CommandDataIB::kFields), fields));
        if (request.hasRef)
            ReturnErrorOnFailure(mWriter.Put(ContextTag(im::CommandDataIB::kRef), request.ref));
        ReturnErrorOnFailure(mWriter.EndContainer(command));
        return mWriter.EndContainer(response);
    }();
    if (!err.IsSuccess()) {
        mWriter = checkpoint;
        return err;
    }
    mAnswered = true;
    return CHIP_NO_ERROR;
}

}  // namespace app
}  // namespace chip
