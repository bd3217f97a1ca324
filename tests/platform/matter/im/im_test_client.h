#pragma once

// The controller's side for the interaction model's scenario tests: it sends requests on its secure
// session, records every message that comes back, answers reports as a controller does (a StatusResponse
// for each report that asks for one) and rebuilds their attributes. Helpers build request messages and
// read answers.

#include <stdint.h>

#include <functional>
#include <optional>
#include <vector>

#include "im_test_support.h"
#include "matter/im/ConcreteAttributePath.h"
#include "matter/im/ConcreteCommandPath.h"
#include "matter/im/StatusCode.h"
#include "transport_test_support.h"

namespace im_test {

using chip::Protocols::InteractionModel::MsgType;
using chip::Protocols::InteractionModel::Status;

struct Received {
    MsgType type;
    Bytes payload;
    uint64_t at_ms;
    // On an exchange the device opened (a subscription's later reports).
    bool fromDevice;
};

class Client : public chip::Messaging::ExchangeDelegate, public chip::Messaging::UnsolicitedMessageHandler {
public:
    transport_test::Node* node = nullptr;
    chip::SecureSession* session = nullptr;
    std::vector<Received> received;
    ReportReader reports;
    // Reports that ask for it are answered with this status; none when ackReports is false.
    bool ackReports = true;
    Status ackStatus = Status::Success;
    // Keeps our exchange open after each answer on it (to follow a TimedRequest with its action, or send
    // the next message of a chunked write).
    bool hold = false;
    // The StatusResponse for a report comes this long after it, its acknowledgement meanwhile alone, as
    // from a controller slow to take a report in; 0 answers at once.
    uint32_t answerDelayMs = 0;
    chip::Messaging::ExchangeContext* exchange = nullptr;
    int timeouts = 0;

    // Registers for reports on the node; under the stack lock.
    void Attach(transport_test::Node& on, chip::SecureSession* secure);
    // A new exchange (or the one held) with the request, expecting an answer.
    CHIP_ERROR Send(MsgType type, const Bytes& payload, bool onHeldExchange = false);
    // Messages of the type received so far.
    std::vector<Received> OfType(MsgType type) const;

    CHIP_ERROR OnMessageReceived(chip::Messaging::ExchangeContext* ec, const chip::PayloadHeader& header,
                                 chip::ByteSpan payload) override;
    void OnResponseTimeout(chip::Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(chip::Messaging::ExchangeContext* ec) override;
    CHIP_ERROR OnUnsolicitedMessageReceived(const chip::PayloadHeader& header,
                                            chip::Messaging::ExchangeDelegate*& delegate) override;

private:
    struct Answer {
        chip::Messaging::ExchangeContext* exchange;
        uint64_t dueMs;
        bool expect;
    };
    void SendAnswer(chip::Messaging::ExchangeContext* ec, bool expect);
    static void OnAnswerTimer(chip::System::Layer* layer, void* self);

    bool mSubscribing = false;
    std::vector<Answer> mAnswers;
};

// A message: an anonymous structure with the fields fields writes and the revision.
Bytes message(const std::function<CHIP_ERROR(chip::TLV::TLVWriter&)>& fields);
CHIP_ERROR put_attribute_path(chip::TLV::TLVWriter& writer, chip::TLV::Tag tag,
                              const chip::app::AttributePathParams& path);
CHIP_ERROR put_command_path(chip::TLV::TLVWriter& writer, chip::TLV::Tag tag,
                            const chip::app::ConcreteCommandPath& path);

Bytes read_request(const std::vector<chip::app::AttributePathParams>& paths,
                   const std::vector<std::pair<chip::app::ConcreteClusterPath, uint32_t>>& filters = {},
                   size_t eventPaths = 0, bool fabricFiltered = true);
Bytes subscribe_request(uint16_t minFloor, uint16_t maxCeiling,
                        const std::vector<chip::app::AttributePathParams>& paths,
                        bool keepSubscriptions = false);
// A requested event path (nullopt parts are wildcards) and the request's EventMin.
struct EventPath {
    std::optional<uint16_t> endpoint;
    std::optional<uint32_t> cluster;
    std::optional<uint32_t> event;
    bool urgent = false;
};
struct EventRequest {
    std::vector<EventPath> paths;
    std::optional<uint64_t> eventMin;
};
Bytes read_events_request(const EventRequest& events,
                          const std::vector<chip::app::AttributePathParams>& paths = {});
Bytes subscribe_events_request(uint16_t minFloor, uint16_t maxCeiling, const EventRequest& events,
                               const std::vector<chip::app::AttributePathParams>& paths = {});
Bytes timed_request(uint16_t timeoutMs);
using FieldsFn = std::function<CHIP_ERROR(chip::TLV::TLVWriter&)>;
struct Command {
    Command(
        chip::app::ConcreteCommandPath p, std::optional<uint16_t> r = std::nullopt,
        FieldsFn f = [](chip::TLV::TLVWriter&) { return CHIP_NO_ERROR; })
        : path(p), ref(r), fields(std::move(f)) {}
    chip::app::ConcreteCommandPath path;
    std::optional<uint16_t> ref;
    // The fields' members; no fields element when null.
    FieldsFn fields;
};
Bytes invoke_request(const std::vector<Command>& commands, bool timed = false, bool suppress = false);
using DataFn = std::function<CHIP_ERROR(chip::TLV::TLVWriter&, chip::TLV::Tag)>;
struct WriteItem {
    WriteItem(chip::app::AttributePathParams p, DataFn d, bool a = false,
              std::optional<uint32_t> v = std::nullopt)
        : path(p), data(std::move(d)), append(a), version(v) {}
    chip::app::AttributePathParams path;
    // Writes the data element under the tag.
    DataFn data;
    bool append = false;
    std::optional<uint32_t> version;
};
Bytes write_request(const std::vector<WriteItem>& items, bool timed = false, bool more = false,
                    bool suppress = false);

// The status of a StatusResponse; nullopt when malformed.
std::optional<uint8_t> status_of(const Bytes& statusResponse);
struct PathStatus {
    Path path;
    uint8_t status;
};
std::vector<PathStatus> write_statuses(const Bytes& writeResponse);
struct InvokeResult {
    chip::app::ConcreteCommandPath path;
    std::optional<uint8_t> status;
    std::optional<uint8_t> clusterStatus;
    std::optional<uint16_t> ref;
    // The response's fields structure.
    Bytes fields;
};
std::vector<InvokeResult> invoke_results(const Bytes& invokeResponse);
struct SubscribeResponse {
    uint32_t subscriptionId = 0;
    uint16_t maxInterval = 0;
};
std::optional<SubscribeResponse> subscribe_response(const Bytes& payload);

}  // namespace im_test
