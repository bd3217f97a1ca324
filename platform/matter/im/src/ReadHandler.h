#pragma once

// One read or subscription: the requested paths, where the report stands between messages, and for a
// subscription its intervals, the changes not yet reported and the timer of its next report.

#include <stddef.h>
#include <stdint.h>

#include "matter/SystemClock.h"
#include "matter/SystemLayer.h"
#include "matter/TLV.h"
#include "matter/im/InteractionModelEngine.h"

namespace chip {
namespace app {

class ReadHandler : public Messaging::ExchangeDelegate {
public:
    enum class Kind : uint8_t { kRead, kSubscribe };
    static constexpr size_t kMaxDirtyPaths = 8;

    bool IsFree() const { return mEngine == nullptr; }
    bool IsSubscription() const { return mKind == Kind::kSubscribe; }
    // A subscription whose SubscribeResponse went out.
    bool IsEstablished() const { return mEstablished; }
    const Session* GetSession() const { return mSession; }
    const Access::SubjectDescriptor& GetSubject() const { return mSubject; }

    // Takes the request that opened ec; answers it and from then on runs by itself, freeing itself at the
    // end of a read or of a subscription.
    void Start(InteractionModelEngine& engine, Kind kind, Messaging::ExchangeContext* ec, ByteSpan payload);
    void MarkDirty(const AttributePathParams& path);
    // A subscription whose event paths cover the event reports it after its minimum interval.
    void OnEventLogged(const EventRecord& event);
    // Ends at once; the exchange in flight is closed.
    void Close();

    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(Messaging::ExchangeContext* ec) override;

private:
    struct DataVersionFilter {
        ConcreteClusterPath path;
        DataVersion version = 0;
    };
    // Where the report stands: the request path, the indices of the expansion within it, and the state
    // of a list split over messages.
    struct Cursor {
        uint8_t path = 0;
        uint16_t endpoint = 0;
        uint16_t cluster = 0;
        uint16_t attribute = 0;
        AttributeEncodeState state;
    };

    Protocols::InteractionModel::Status ParseRequest(ByteSpan payload);
    CHIP_ERROR ParseAttributePaths(TLV::TLVReader& reader, Protocols::InteractionModel::Status& status);
    CHIP_ERROR ParseEventPaths(TLV::TLVReader& reader, Protocols::InteractionModel::Status& status);
    CHIP_ERROR ParseEventFilters(TLV::TLVReader& reader);
    CHIP_ERROR ParseDataVersionFilters(TLV::TLVReader& reader);

    // The next existing path of the current request path at or after the cursor; false when it has no
    // more. For a concrete path that does not exist, status says why.
    bool Resolve(ConcreteAttributePath& out, DataModel::AttributeEntry& entry, DataVersion& version,
                 Protocols::InteractionModel::Status& status);
    bool Wanted(const ConcreteAttributePath& path, DataVersion version) const;
    void NextAttribute() {
        ++mCursor.attribute;
        mCursor.state = AttributeEncodeState();
    }
    void NextPath() {
        const uint8_t next = uint8_t(mCursor.path + 1);
        mCursor = Cursor();
        mCursor.path = next;
    }

    // Builds and sends the next message of the report.
    CHIP_ERROR SendReport();
    CHIP_ERROR BuildReport(MutableByteSpan& out, bool& more);
    // The event reports of the message: the statuses of requested paths that name no event the subject
    // may read (in the priming report), then the events from mNextEvent on that the paths cover.
    CHIP_ERROR BuildEventReports(TLV::TLVWriter& writer, bool& more);
    // Why a concrete event path gets no events: Success when it may.
    Protocols::InteractionModel::Status EventPathStatus(const EventPathParams& path);
    bool EventWanted(const EventRecord& event);
    void OnReportAcknowledged();
    CHIP_ERROR SendSubscribeResponse();
    void StartChangeReport();
    void ScheduleNext();
    static void OnTimer(System::Layer* layer, void* self);
    void Free();

    InteractionModelEngine* mEngine = nullptr;
    Kind mKind = Kind::kRead;
    Messaging::ExchangeContext* mExchange = nullptr;
    Session* mSession = nullptr;
    Access::SubjectDescriptor mSubject;
    bool mFabricFiltered = false;
    bool mKeepSubscriptions = false;
    bool mEstablished = false;
    // The priming report (or a read) is in progress: data-version filters apply.
    bool mPriming = false;
    bool mReportInFlight = false;
    // The message sent last said MoreChunkedMessages.
    bool mMoreChunks = false;
    uint32_t mSubscriptionId = 0;
    uint16_t mMinInterval = 0;
    uint16_t mMaxInterval = 0;
    System::Clock::Timestamp mLastReport{0};

    AttributePathParams mPaths[InteractionModelEngine::kMaxAttributePathsPerRequest];
    uint8_t mPathCount = 0;
    EventPathParams mEventPaths[InteractionModelEngine::kMaxEventPathsPerRequest];
    uint8_t mEventPathCount = 0;
    // The concrete event paths whose status the priming report has written.
    uint8_t mEventStatusCursor = 0;
    // The lowest event number not yet considered for this read or subscription.
    EventNumber mNextEvent = 0;
    // An event of an urgent path was recorded since the last report: the next one comes after the
    // minimum interval. Other events wait for the next report.
    bool mUrgentEvent = false;
    DataVersionFilter mFilters[InteractionModelEngine::kMaxDataVersionFilters];
    uint8_t mFilterCount = 0;
    Cursor mCursor;

    // Changes since the last report; on overflow everything subscribed is reported.
    AttributePathParams mDirty[kMaxDirtyPaths];
    uint8_t mDirtyCount = 0;
    bool mAllDirty = false;
    // What the report in progress covers.
    AttributePathParams mReporting[kMaxDirtyPaths];
    uint8_t mReportingCount = 0;
    bool mReportingAll = false;
};

}  // namespace app
}  // namespace chip
