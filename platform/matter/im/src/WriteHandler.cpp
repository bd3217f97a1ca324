#include "WriteHandler.h"

#include "MessageDef.h"
#include "matter/CodeUtils.h"
#include "matter/Logging.h"

namespace chip {
namespace app {

using Protocols::InteractionModel::MsgType;
using Protocols::InteractionModel::Status;
using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;

namespace {
// The end of the responses array, the revision and the end of the message.
constexpr size_t kResponseTail = 1 + 3 + 1;
}  // namespace

void WriteHandler::Start(InteractionModelEngine& engine, Messaging::ExchangeContext* ec, ByteSpan payload,
                         bool timed) {
    mEngine = &engine;
    mExchange = ec;
    mSubject = InteractionModelEngine::SubjectFor(ec->GetSession());
    mTimed = timed;
    mGranted.reset();
    ec->SetDelegate(this);
    if (!HandleMessage(payload)) Free();
}

CHIP_ERROR WriteHandler::OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                           ByteSpan payload) {
    if (ec != mExchange) return CHIP_ERROR_INCORRECT_STATE;
    if (!header.HasMessageType(Protocols::kInteractionModel, uint8_t(MsgType::WriteRequest))) {
        (void)InteractionModelEngine::SendStatusResponse(ec, Status::InvalidAction);
        Free();
        return CHIP_NO_ERROR;
    }
    if (!HandleMessage(payload)) Free();
    return CHIP_NO_ERROR;
}

Status WriteHandler::WriteOne(TLVReader& reader, ConcreteDataAttributePath& path) {
    DataModel::Provider& provider = *mEngine->GetDataModelProvider();
    bool hasEndpoint = false, hasCluster = false, hasAttribute = false, hasData = false, hasVersion = false;
    bool append = false, indexed = false;
    DataVersion version = 0;
    TLVReader data;
    const CHIP_ERROR parsed = [&]() -> CHIP_ERROR {
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
        return im::ForEachElement(reader, [&]() -> CHIP_ERROR {
            switch (TLV::TagNumFromTag(reader.GetTag())) {
                case im::AttributeDataIB::kDataVersion:
                    hasVersion = true;
                    return reader.Get(version);
                case im::AttributeDataIB::kData:
                    hasData = true;
                    data = reader;
                    return CHIP_NO_ERROR;
                case im::AttributeDataIB::kPath:
                    break;
                default:
                    return CHIP_NO_ERROR;
            }
            VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
            return im::ForEachElement(reader, [&]() -> CHIP_ERROR {
                switch (TLV::TagNumFromTag(reader.GetTag())) {
                    case im::AttributePathIB::kEndpoint:
                        hasEndpoint = true;
                        return reader.Get(path.mEndpointId);
                    case im::AttributePathIB::kCluster:
                        hasCluster = true;
                        return reader.Get(path.mClusterId);
                    case im::AttributePathIB::kAttribute:
                        hasAttribute = true;
                        return reader.Get(path.mAttributeId);
                    case im::AttributePathIB::kListIndex:
                        (reader.GetType() == TLV::kTLVType_Null ? append : indexed) = true;
                        return CHIP_NO_ERROR;
                    default:
                        return CHIP_NO_ERROR;
                }
            });
        });
    }();
    if (!parsed.IsSuccess() || !hasEndpoint || !hasCluster || !hasAttribute || !hasData || indexed)
        return Status::InvalidAction;

    DataModel::ClusterEntry cluster;
    DataModel::AttributeEntry entry;
    if (!provider.FindEndpoint(path.mEndpointId)) return Status::UnsupportedEndpoint;
    if (!provider.FindCluster(path, cluster)) return Status::UnsupportedCluster;
    if (!provider.FindAttribute(path, entry)) return Status::UnsupportedAttribute;
    const Access::RequestPath accessPath{path.mClusterId, path.mEndpointId,
                                         Access::RequestType::kAttributeWriteRequest, path.mAttributeId};
    if (mGranted != path) {
        if (!mEngine->CheckAccess(mSubject, accessPath, entry.writePrivilege).IsSuccess())
            return Status::UnsupportedAccess;
        mGranted = path;
    }
    if (!entry.writable) return Status::UnsupportedWrite;
    if (entry.mustUseTimedWrite && !mTimed) return Status::NeedsTimedInteraction;
    if (hasVersion && version != cluster.dataVersion) return Status::DataVersionMismatch;
    if (append && !entry.isList) return Status::InvalidAction;
    path.mListOp = append         ? ConcreteDataAttributePath::ListOperation::AppendItem
                   : entry.isList ? ConcreteDataAttributePath::ListOperation::ReplaceAll
                                  : ConcreteDataAttributePath::ListOperation::NotList;
    AttributeValueDecoder decoder(data, mSubject);
    const DataModel::WriteAttributeRequest request{path, mSubject, mTimed};
    return Protocols::InteractionModel::StatusFromError(provider.WriteAttribute(request, decoder));
}

bool WriteHandler::HandleMessage(ByteSpan payload) {
    TLVReader reader;
    MutableByteSpan buffer = mEngine->MessageBuffer();
    TLV::TLVWriter writer;
    writer.Init(buffer);
    TLVType message, responses;
    bool suppress = false, timedFlag = false, more = false, hasRequests = false;
    const CHIP_ERROR err = [&]() -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message));
        ReturnErrorOnFailure(writer.StartContainer(ContextTag(im::WriteResponseMessage::kWriteResponses),
                                                   TLV::kTLVType_Array, responses));
        ReturnErrorOnFailure(writer.ReserveBuffer(kResponseTail));
        // The flags come before the requests in the message; a peer that orders them otherwise is refused.
        ReturnErrorOnFailure(im::ForEachMessageField(payload, reader, [&](uint32_t tag) -> CHIP_ERROR {
            switch (tag) {
                case im::WriteRequestMessage::kSuppressResponse:
                    return reader.Get(suppress);
                case im::WriteRequestMessage::kTimedRequest:
                    return reader.Get(timedFlag);
                case im::WriteRequestMessage::kMoreChunkedMessages:
                    return reader.Get(more);
                case im::WriteRequestMessage::kWriteRequests:
                    break;
                default:
                    return CHIP_NO_ERROR;
            }
            VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
            VerifyOrReturnError(timedFlag == mTimed, CHIP_IM_GLOBAL_STATUS(TimedRequestMismatch));
            hasRequests = true;
            return im::ForEachElement(reader, [&]() -> CHIP_ERROR {
                ConcreteDataAttributePath path;
                // On a copy, so that a malformed item cannot leave the walk inside it.
                TLVReader item = reader;
                const Status status = WriteOne(item, path);
                // A path too malformed to name is refused with the whole request.
                VerifyOrReturnError(
                    !(status == Status::InvalidAction && path.mAttributeId == kInvalidAttributeId),
                    CHIP_IM_GLOBAL_STATUS(InvalidAction));
                VerifyOrReturnError(
                    im::EncodeAttributeStatus(writer, TLV::AnonymousTag(), path, {status, false, 0})
                        .IsSuccess(),
                    CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
                if (status != Status::Success)
                    ChipLogProgress(InteractionModel, "Write of %u/0x%x/0x%x: %s", unsigned(path.mEndpointId),
                                    unsigned(path.mClusterId), unsigned(path.mAttributeId),
                                    Protocols::InteractionModel::StatusName(status));
                return CHIP_NO_ERROR;
            });
        }));
        VerifyOrReturnError(hasRequests, CHIP_IM_GLOBAL_STATUS(InvalidAction));
        ReturnErrorOnFailure(writer.UnreserveBuffer(kResponseTail));
        ReturnErrorOnFailure(writer.EndContainer(responses));
        return im::EndMessage(writer, message);
    }();
    if (!err.IsSuccess()) {
        Status status = Protocols::InteractionModel::StatusFromError(err);
        if (status == Status::Failure) status = Status::InvalidAction;
        ChipLogError(InteractionModel, "Write request refused: %s",
                     Protocols::InteractionModel::StatusName(status));
        (void)InteractionModelEngine::SendStatusResponse(mExchange, status);
        return false;
    }
    if (suppress && !more) return false;
    const CHIP_ERROR sent = mExchange->SendMessage(
        Protocols::kInteractionModel, uint8_t(MsgType::WriteResponse),
        ByteSpan(buffer.data(), writer.GetLengthWritten()),
        more ? Messaging::SendMessageFlags::kExpectResponse : Messaging::SendMessageFlags::kNone);
    if (!sent.IsSuccess()) ChipLogError(InteractionModel, "Write response not sent: %s", ErrorStr(sent));
    return sent.IsSuccess() && more;
}

void WriteHandler::OnResponseTimeout(Messaging::ExchangeContext* ec) {
    if (ec != mExchange) return;
    ChipLogError(InteractionModel, "Chunked write: next message not received");
    Free();
}

void WriteHandler::OnExchangeClosing(Messaging::ExchangeContext* ec) {
    if (ec != mExchange) return;
    mExchange = nullptr;
    Free();
}

void WriteHandler::Free() {
    if (mExchange != nullptr) {
        mExchange->SetDelegate(nullptr);
        mExchange = nullptr;
    }
    mEngine = nullptr;
}

}  // namespace app
}  // namespace chip
