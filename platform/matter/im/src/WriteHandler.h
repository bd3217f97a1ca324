#pragma once

// One write: every AttributeDataIB answered with its status; a write split over messages
// (MoreChunkedMessages) keeps the exchange until its last message.

#include <optional>

#include "matter/TLV.h"
#include "matter/im/InteractionModelEngine.h"

namespace chip {
namespace app {

class WriteHandler : public Messaging::ExchangeDelegate {
public:
    bool IsFree() const { return mEngine == nullptr; }
    void Start(InteractionModelEngine& engine, Messaging::ExchangeContext* ec, ByteSpan payload, bool timed);

    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(Messaging::ExchangeContext* ec) override;

private:
    // Answers one message of the write; false ends it.
    bool HandleMessage(ByteSpan payload);
    Protocols::InteractionModel::Status WriteOne(TLV::TLVReader& reader, ConcreteDataAttributePath& path);
    void Free();

    InteractionModelEngine* mEngine = nullptr;
    Messaging::ExchangeContext* mExchange = nullptr;
    Access::SubjectDescriptor mSubject;
    bool mTimed = false;
    // The last path this write was granted: more of it (a list's items over several messages) is not
    // checked again, since writing the ACL itself can take away the privilege that allowed the write.
    std::optional<ConcreteAttributePath> mGranted;
};

}  // namespace app
}  // namespace chip
