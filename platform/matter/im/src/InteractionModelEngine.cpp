#include "matter/im/InteractionModelEngine.h"

#include "CommandHandlerImpl.h"
#include "MessageDef.h"
#include "ReadHandler.h"
#include "WriteHandler.h"
#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"
#include "matter/Logging.h"

namespace chip {
namespace app {

using Protocols::InteractionModel::MsgType;
using Protocols::InteractionModel::Status;
using TLV::ContextTag;

// A TimedRequest answered and waiting for the Write or Invoke it announced.
class TimedHandler : public Messaging::ExchangeDelegate {
public:
    bool IsFree() const { return mEngine == nullptr; }

    void Start(InteractionModelEngine& engine, Messaging::ExchangeContext* ec, uint16_t timeoutMs) {
        mEngine = &engine;
        mExchange = ec;
        mDeadline = System::SystemClock().GetMonotonicTimestamp() + System::Clock::Milliseconds32(timeoutMs);
        ec->SetDelegate(this);
        ec->SetResponseTimeout(System::Clock::Milliseconds32(timeoutMs) +
                               InteractionModelEngine::kTimedGrace);
        if (!InteractionModelEngine::SendStatusResponse(ec, Status::Success, true).IsSuccess()) Free();
    }

    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                 ByteSpan payload) override {
        InteractionModelEngine* engine = mEngine;
        const bool expired = System::SystemClock().GetMonotonicTimestamp() > mDeadline;
        Free();
        if (header.HasMessageType(Protocols::kInteractionModel, uint8_t(MsgType::WriteRequest)) ||
            header.HasMessageType(Protocols::kInteractionModel, uint8_t(MsgType::InvokeCommandRequest))) {
            engine->OnTimedAction(ec, header, payload, expired);
        } else {
            (void)InteractionModelEngine::SendStatusResponse(ec, Status::InvalidAction);
        }
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(Messaging::ExchangeContext*) override { Free(); }
    void OnExchangeClosing(Messaging::ExchangeContext* ec) override {
        if (ec == mExchange) Free();
    }

private:
    void Free() {
        if (mExchange != nullptr) mExchange->SetDelegate(nullptr);
        mExchange = nullptr;
        mEngine = nullptr;
    }

    InteractionModelEngine* mEngine = nullptr;
    Messaging::ExchangeContext* mExchange = nullptr;
    System::Clock::Timestamp mDeadline{0};
};

namespace {

InteractionModelEngine sInstance;
ReadHandler sReads[InteractionModelEngine::kMaxReadHandlers];
ReadHandler sSubscriptions[InteractionModelEngine::kMaxSubscriptions];
WriteHandler sWrites[InteractionModelEngine::kMaxWriteHandlers];
CommandHandlerImpl sCommands[InteractionModelEngine::kMaxCommandHandlers];
TimedHandler sTimed[InteractionModelEngine::kMaxTimedHandlers];

template <class T, size_t N>
T* FreeSlot(T (&pool)[N]) {
    for (T& slot : pool) {
        if (slot.IsFree()) return &slot;
    }
    return nullptr;
}

bool IsRequestType(uint8_t type) {
    switch (MsgType(type)) {
        case MsgType::ReadRequest:
        case MsgType::SubscribeRequest:
        case MsgType::WriteRequest:
        case MsgType::InvokeCommandRequest:
        case MsgType::TimedRequest:
            return true;
        default:
            return false;
    }
}

}  // namespace

InteractionModelEngine* InteractionModelEngine::GetInstance() {
    return &sInstance;
}

CHIP_ERROR InteractionModelEngine::Init(Messaging::ExchangeManager* exchangeManager,
                                        DataModel::Provider* provider, Access::AccessChecker* access) {
    VerifyOrReturnError(mExchangeManager == nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(exchangeManager != nullptr && provider != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&mNextSubscriptionId),
                                                sizeof(mNextSubscriptionId)));
    ReturnErrorOnFailure(
        exchangeManager->RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, this));
    const CHIP_ERROR err = exchangeManager->RegisterSessionReleaseDelegate(this);
    if (!err.IsSuccess()) {
        (void)exchangeManager->UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
        return err;
    }
    mExchangeManager = exchangeManager;
    mProvider = provider;
    mAccess = access;
    EventManagement::GetInstance().SetListener(this);
    return provider->Startup(*this);
}

void InteractionModelEngine::Shutdown() {
    if (mExchangeManager == nullptr) return;
    for (ReadHandler& handler : sReads) handler.Close();
    for (ReadHandler& handler : sSubscriptions) handler.Close();
    EventManagement::GetInstance().SetListener(nullptr);
    (void)mExchangeManager->UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
    mExchangeManager->UnregisterSessionReleaseDelegate(this);
    mProvider->Shutdown();
    mExchangeManager = nullptr;
    mProvider = nullptr;
    mAccess = nullptr;
}

size_t InteractionModelEngine::ActiveReadCount() const {
    size_t count = 0;
    for (const ReadHandler& handler : sReads) count += handler.IsFree() ? 0 : 1;
    return count;
}

size_t InteractionModelEngine::SubscriptionCount() const {
    size_t count = 0;
    for (const ReadHandler& handler : sSubscriptions) count += handler.IsFree() ? 0 : 1;
    return count;
}

void InteractionModelEngine::ShutdownSubscriptions(FabricIndex fabric) {
    for (ReadHandler& handler : sSubscriptions) {
        if (!handler.IsFree() && handler.GetSubject().fabricIndex == fabric) handler.Close();
    }
}

void InteractionModelEngine::ShutdownSubscriptionsOf(const Session& session) {
    const Access::SubjectDescriptor subject = SubjectFor(&session);
    for (ReadHandler& handler : sSubscriptions) {
        // Only what the peer holds is replaced: a subscription of its own still being primed (one it
        // sent along with this one) would otherwise be cut off without an answer, and the peer's
        // StatusResponse for its report would then find no interaction.
        if (handler.IsFree() || !handler.IsEstablished()) continue;
        const Access::SubjectDescriptor& other = handler.GetSubject();
        // An operational peer is its node on its fabric whatever the session; a PASE peer is its session.
        const bool same = subject.authMode == Access::AuthMode::kCase
                              ? other.authMode == subject.authMode &&
                                    other.fabricIndex == subject.fabricIndex &&
                                    other.subject == subject.subject
                              : handler.GetSession() == &session;
        if (same) handler.Close();
    }
}

ReadHandler* InteractionModelEngine::SubscriptionSlotFor(FabricIndex fabric) {
    ReadHandler* free = FreeSlot(sSubscriptions);
    if (free != nullptr) return free;
    // Counts by fabric index; index 0 (a commissioning's PASE session) is a fabric of its own here.
    uint8_t counts[UINT8_MAX + 1] = {};
    for (const ReadHandler& handler : sSubscriptions) ++counts[handler.GetSubject().fabricIndex];
    if (counts[fabric] >= kSubscriptionsPerFabric) return nullptr;
    ReadHandler* victim = nullptr;
    for (ReadHandler& handler : sSubscriptions) {
        const FabricIndex other = handler.GetSubject().fabricIndex;
        if (victim == nullptr || counts[other] > counts[victim->GetSubject().fabricIndex]) victim = &handler;
    }
    // A full pool with this fabric below its share holds another fabric above it.
    if (victim == nullptr || counts[victim->GetSubject().fabricIndex] <= kSubscriptionsPerFabric)
        return nullptr;
    ChipLogProgress(InteractionModel, "Subscription of fabric %u ended for one of fabric %u",
                    unsigned(victim->GetSubject().fabricIndex), unsigned(fabric));
    victim->Close();
    return victim;
}

void InteractionModelEngine::MarkDirty(const AttributePathParams& path) {
    for (ReadHandler& handler : sSubscriptions) {
        if (!handler.IsFree()) handler.MarkDirty(path);
    }
}

void InteractionModelEngine::OnEventLogged(const EventRecord& event) {
    for (ReadHandler& handler : sSubscriptions) {
        if (!handler.IsFree()) handler.OnEventLogged(event);
    }
}

CHIP_ERROR InteractionModelEngine::CheckAccess(const Access::SubjectDescriptor& subject,
                                               const Access::RequestPath& path, Access::Privilege privilege) {
    if (mAccess == nullptr) return CHIP_NO_ERROR;
    const CHIP_ERROR err = mAccess->Check(subject, path, privilege);
    return err.IsSuccess() ? CHIP_NO_ERROR : CHIP_ERROR_ACCESS_DENIED;
}

Access::SubjectDescriptor InteractionModelEngine::SubjectFor(const Session* session) {
    Access::SubjectDescriptor subject;
    if (session == nullptr || !session->IsSecure()) return subject;
    const auto& secure = static_cast<const SecureSession&>(*session);
    subject.fabricIndex = secure.GetFabricIndex();
    if (secure.GetSecureSessionType() == SecureSession::Type::kCASE) {
        subject.authMode = Access::AuthMode::kCase;
        subject.subject = secure.GetPeerNodeId();
        static_assert(Access::kMaxSubjectCATs == kMaxPeerCATs);
        subject.cats = secure.GetPeerCATs();
    } else {
        subject.authMode = Access::AuthMode::kPase;
        subject.subject = 0;
    }
    return subject;
}

CHIP_ERROR InteractionModelEngine::SendStatusResponse(Messaging::ExchangeContext* ec, Status status,
                                                      bool expectResponse) {
    uint8_t buffer[16];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType message;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, message));
    ReturnErrorOnFailure(writer.Put(ContextTag(im::StatusResponseMessage::kStatus), uint8_t(status)));
    ReturnErrorOnFailure(im::EndMessage(writer, message));
    return ec->SendMessage(
        Protocols::kInteractionModel, uint8_t(MsgType::StatusResponse),
        ByteSpan(buffer, writer.GetLengthWritten()),
        expectResponse ? Messaging::SendMessageFlags::kExpectResponse : Messaging::SendMessageFlags::kNone);
}

CHIP_ERROR InteractionModelEngine::OnUnsolicitedMessageReceived(const PayloadHeader&,
                                                                Messaging::ExchangeDelegate*& delegate) {
    delegate = this;
    return CHIP_NO_ERROR;
}

CHIP_ERROR InteractionModelEngine::OnMessageReceived(Messaging::ExchangeContext* ec,
                                                     const PayloadHeader& header, ByteSpan payload) {
    // The interaction model runs on secure sessions only; anything else is not answered.
    if (mExchangeManager == nullptr || ec->GetSession() == nullptr || !ec->GetSession()->IsSecure())
        return CHIP_ERROR_INCORRECT_STATE;
    if (!IsRequestType(header.messageType)) {
        ChipLogError(InteractionModel, "Message type 0x%02x does not open an interaction",
                     header.messageType);
        return SendStatusResponse(ec, Status::InvalidAction);
    }
    switch (MsgType(header.messageType)) {
        case MsgType::ReadRequest:
            OnReadOrSubscribe(ec, false, payload);
            break;
        case MsgType::SubscribeRequest:
            OnReadOrSubscribe(ec, true, payload);
            break;
        case MsgType::WriteRequest:
            OnWrite(ec, payload, false);
            break;
        case MsgType::InvokeCommandRequest:
            OnInvoke(ec, payload, false);
            break;
        case MsgType::TimedRequest:
            OnTimedRequest(ec, payload);
            break;
        default:
            break;
    }
    return CHIP_NO_ERROR;
}

void InteractionModelEngine::OnReadOrSubscribe(Messaging::ExchangeContext* ec, bool subscribe,
                                               ByteSpan payload) {
    if (subscribe) {
        // KeepSubscriptions is read before a handler is taken, so that a peer replacing its subscriptions
        // finds room.
        TLV::TLVReader reader;
        bool keep = true;
        (void)im::ForEachMessageField(payload, reader, [&](uint32_t tag) {
            return tag == im::SubscribeRequestMessage::kKeepSubscriptions ? reader.Get(keep) : CHIP_NO_ERROR;
        });
        if (!keep) ShutdownSubscriptionsOf(*ec->GetSession());
    }
    ReadHandler* handler =
        subscribe ? SubscriptionSlotFor(SubjectFor(ec->GetSession()).fabricIndex) : FreeSlot(sReads);
    if (handler == nullptr) {
        ChipLogError(InteractionModel, "No %s handler free", subscribe ? "subscription" : "read");
        (void)SendStatusResponse(ec, Status::ResourceExhausted);
        return;
    }
    handler->Start(*this, subscribe ? ReadHandler::Kind::kSubscribe : ReadHandler::Kind::kRead, ec, payload);
}

void InteractionModelEngine::OnWrite(Messaging::ExchangeContext* ec, ByteSpan payload, bool timed) {
    WriteHandler* handler = FreeSlot(sWrites);
    if (handler == nullptr) {
        (void)SendStatusResponse(ec, Status::Busy);
        return;
    }
    handler->Start(*this, ec, payload, timed);
}

void InteractionModelEngine::OnInvoke(Messaging::ExchangeContext* ec, ByteSpan payload, bool timed) {
    CommandHandlerImpl* handler = FreeSlot(sCommands);
    if (handler == nullptr) {
        (void)SendStatusResponse(ec, Status::Busy);
        return;
    }
    handler->Run(*this, ec, payload, timed);
}

void InteractionModelEngine::OnTimedRequest(Messaging::ExchangeContext* ec, ByteSpan payload) {
    TLV::TLVReader reader;
    bool hasTimeout = false;
    uint16_t timeout = 0;
    const CHIP_ERROR err = im::ForEachMessageField(payload, reader, [&](uint32_t tag) -> CHIP_ERROR {
        if (tag != im::TimedRequestMessage::kTimeout) return CHIP_NO_ERROR;
        hasTimeout = true;
        return reader.Get(timeout);
    });
    if (!err.IsSuccess() || !hasTimeout) {
        (void)SendStatusResponse(ec, Status::InvalidAction);
        return;
    }
    TimedHandler* handler = FreeSlot(sTimed);
    if (handler == nullptr) {
        (void)SendStatusResponse(ec, Status::Busy);
        return;
    }
    handler->Start(*this, ec, timeout);
}

void InteractionModelEngine::OnTimedAction(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                           ByteSpan payload, bool expired) {
    ec->SetDelegate(this);
    if (expired) {
        ChipLogError(InteractionModel, "Timed action came after its time");
        (void)SendStatusResponse(ec, Status::Timeout);
        return;
    }
    if (header.messageType == uint8_t(MsgType::WriteRequest))
        OnWrite(ec, payload, true);
    else
        OnInvoke(ec, payload, true);
}

void InteractionModelEngine::OnSessionReleased(Session& session) {
    for (ReadHandler* pool : {sReads, sSubscriptions}) {
        const size_t count = pool == sReads ? kMaxReadHandlers : kMaxSubscriptions;
        for (size_t i = 0; i < count; ++i) {
            if (!pool[i].IsFree() && pool[i].GetSession() == &session) pool[i].Close();
        }
    }
}

}  // namespace app
}  // namespace chip

// A data model with an attribute store defines its own, which also bumps the cluster's data version and
// reaches the engine through the provider's change listener.
__attribute__((weak)) void MatterReportingAttributeChangeCallback(chip::EndpointId endpoint,
                                                                  chip::ClusterId cluster,
                                                                  chip::AttributeId attribute) {
    chip::app::InteractionModelEngine::GetInstance()->MarkDirty(
        chip::app::AttributePathParams(endpoint, cluster, attribute));
}
