#pragma once

// The interaction model on protocol 0x0001: it takes the requests that open exchanges (Read, Subscribe,
// Write, Invoke, Timed), answers each path from the data model after the access check, splits reports
// that do not fit one message, and keeps subscriptions, reporting changes after their minimum interval
// and an empty report at their maximum. Handlers come from fixed pools: a request that finds its pool
// full is answered ResourceExhausted (reads, subscriptions) or Busy (writes, invokes, timed requests).
// Everything runs on the stack's thread with the stack lock held.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/Revisions.h"
#include "matter/im/AccessControl.h"
#include "matter/im/DataModelProvider.h"
#include "matter/im/EventManagement.h"
#include "matter/im/StatusCode.h"
#include "matter/transport/ExchangeMgr.h"

namespace chip {
namespace app {

class ReadHandler;
class WriteHandler;
class CommandHandlerImpl;
class TimedHandler;

class InteractionModelEngine : public Messaging::UnsolicitedMessageHandler,
                               public Messaging::ExchangeDelegate,
                               public Messaging::SessionReleaseDelegate,
                               public DataModel::ProviderChangeListener,
                               public EventListener {
public:
    static constexpr size_t kMaxReadHandlers = 3;
    // The subscriptions each fabric is promised, for as many fabrics as the device holds: a fabric below
    // its share takes the place of a subscription of the fabric holding the most, when that one holds
    // more than its share.
    static constexpr size_t kSubscriptionsPerFabric = 3;
    static constexpr size_t kMaxFabrics = 5;
    static constexpr size_t kMaxSubscriptions = kSubscriptionsPerFabric * kMaxFabrics;
    static constexpr size_t kMaxWriteHandlers = 2;
    static constexpr size_t kMaxCommandHandlers = 2;
    static constexpr size_t kMaxTimedHandlers = 2;
    // Paths one request may name; more are refused (ResourceExhausted).
    static constexpr size_t kMaxAttributePathsPerRequest = 9;
    static constexpr size_t kMaxEventPathsPerRequest = 4;
    // Filters beyond these are ignored: the data is then sent, which a filter only saves.
    static constexpr size_t kMaxDataVersionFilters = 16;
    static constexpr size_t kMaxPathsPerInvoke = chip::kMaxPathsPerInvoke;
    // The payload of every message sent, as the controllers' own.
    static constexpr size_t kMaxPayload = 1178;
    // A report that the subscriber does not acknowledge with a StatusResponse in this time ends the
    // subscription.
    static constexpr System::Clock::Milliseconds32 kReportResponseTimeout{30000};
    // A timed action arriving up to this much after its time is answered Timeout; later ones find no
    // timed request.
    static constexpr System::Clock::Milliseconds32 kTimedGrace{5000};

    static InteractionModelEngine* GetInstance();

    // Registers for the protocol; access may be null (everything allowed). INCORRECT_STATE when started.
    CHIP_ERROR Init(Messaging::ExchangeManager* exchangeManager, DataModel::Provider* provider,
                    Access::AccessChecker* access);
    // Ends every read, write, invoke and subscription and unregisters.
    void Shutdown();

    size_t ActiveReadCount() const;
    size_t SubscriptionCount() const;
    // Ends every subscription of the fabric (when it is removed).
    void ShutdownSubscriptions(FabricIndex fabric);

    // ProviderChangeListener: the path changed; subscriptions that cover it report it.
    void MarkDirty(const AttributePathParams& path) override;
    // EventListener: subscriptions whose event paths cover the event report it.
    void OnEventLogged(const EventRecord& event) override;

    // For the handlers.
    DataModel::Provider* GetDataModelProvider() const { return mProvider; }
    Messaging::ExchangeManager* GetExchangeManager() const { return mExchangeManager; }
    // CHIP_NO_ERROR when allowed (or no checker is set).
    CHIP_ERROR CheckAccess(const Access::SubjectDescriptor& subject, const Access::RequestPath& path,
                           Access::Privilege privilege);
    static Access::SubjectDescriptor SubjectFor(const Session* session);
    // The one buffer messages are built in: building and sending happen in one go.
    MutableByteSpan MessageBuffer() { return MutableByteSpan(mBuffer, kMaxPayload); }
    // Sends a StatusResponse on ec.
    static CHIP_ERROR SendStatusResponse(Messaging::ExchangeContext* ec,
                                         Protocols::InteractionModel::Status status,
                                         bool expectResponse = false);
    // Hands a Write or Invoke that followed a TimedRequest on ec to its handler; expired: after the time.
    void OnTimedAction(Messaging::ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload,
                       bool expired);
    uint32_t NextSubscriptionId() { return mNextSubscriptionId++; }

    // UnsolicitedMessageHandler and ExchangeDelegate: the first message of an exchange.
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header,
                                            Messaging::ExchangeDelegate*& delegate) override;
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext*) override {}
    void OnSessionReleased(Session& session) override;

private:
    void OnReadOrSubscribe(Messaging::ExchangeContext* ec, bool subscribe, ByteSpan payload);
    void OnWrite(Messaging::ExchangeContext* ec, ByteSpan payload, bool timed);
    void OnInvoke(Messaging::ExchangeContext* ec, ByteSpan payload, bool timed);
    void OnTimedRequest(Messaging::ExchangeContext* ec, ByteSpan payload);
    // KeepSubscriptions false: the subject's established subscriptions go.
    void ShutdownSubscriptionsOf(const Session& session);
    // A free subscription handler for the fabric, made by ending another fabric's subscription when the
    // pool is full and the fabric holds fewer than its share; nullptr when there is no room for it.
    ReadHandler* SubscriptionSlotFor(FabricIndex fabric);

    Messaging::ExchangeManager* mExchangeManager = nullptr;
    DataModel::Provider* mProvider = nullptr;
    Access::AccessChecker* mAccess = nullptr;
    uint32_t mNextSubscriptionId = 0;
    uint8_t mBuffer[kMaxPayload];
};

}  // namespace app
}  // namespace chip

// Marks a path as changed for the subscriptions of the engine's instance; for data-model code that
// changes a value outside of a write.
void MatterReportingAttributeChangeCallback(chip::EndpointId endpoint, chip::ClusterId cluster,
                                            chip::AttributeId attribute);
