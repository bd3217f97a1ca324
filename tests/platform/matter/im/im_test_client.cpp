#include "im_test_client.h"

#include <gtest/gtest.h>

#include "matter/CodeUtils.h"
#include "matter_test_support.h"
#include "vexa_sim_context.h"

namespace im_test {

using chip::TLV::AnonymousTag;
using chip::TLV::ContextTag;
using chip::TLV::TLVReader;
using chip::TLV::TLVType;
using chip::TLV::TLVWriter;

void Client::Attach(transport_test::Node& on, chip::SecureSession* secure) {
    node = &on;
    session = secure;
    EXPECT_EQ(
        on.exchanges.RegisterUnsolicitedMessageHandlerForProtocol(chip::Protocols::kInteractionModel, this),
        CHIP_NO_ERROR);
}

CHIP_ERROR Client::Send(MsgType type, const Bytes& payload, bool onHeldExchange) {
    chip::Messaging::ExchangeContext* ec =
        onHeldExchange ? exchange : node->exchanges.NewContext(*session, this);
    VerifyOrReturnError(ec != nullptr, CHIP_ERROR_NO_MEMORY);
    exchange = ec;
    mSubscribing = type == MsgType::SubscribeRequest;
    ec->SetResponseTimeout(chip::System::Clock::Milliseconds32(60000));
    return ec->SendMessage(chip::Protocols::kInteractionModel, uint8_t(type),
                           chip::ByteSpan(payload.data(), payload.size()),
                           chip::Messaging::SendMessageFlags::kExpectResponse);
}

std::vector<Received> Client::OfType(MsgType type) const {
    std::vector<Received> out;
    for (const Received& message : received) {
        if (message.type == type) out.push_back(message);
    }
    return out;
}

CHIP_ERROR Client::OnMessageReceived(chip::Messaging::ExchangeContext* ec, const chip::PayloadHeader& header,
                                     chip::ByteSpan payload) {
    const MsgType type = MsgType(header.messageType);
    bool ask = false, more = false, subscription = false;
    {
        VexaSimHostScope host;
        received.push_back(
            Received{type, Bytes(payload.begin(), payload.end()), matter_test::now_ms(), !ec->IsInitiator()});
        if (type == MsgType::ReportData) {
            EXPECT_EQ(reports.Feed(payload), CHIP_NO_ERROR);
            EXPECT_LE(payload.size(), 1178u);
            ask = !reports.suppressResponse;
            more = reports.moreChunks;
            subscription = reports.subscriptionId.has_value();
        }
    }
    if (type == MsgType::SubscribeResponse) mSubscribing = false;
    if (type == MsgType::ReportData && ask && ackReports) {
        // After a report of ours comes another, or the SubscribeResponse of a priming report.
        const bool expect = more || (ec->IsInitiator() && subscription && mSubscribing);
        if (answerDelayMs == 0) {
            SendAnswer(ec, expect);
        } else {
            ec->WillSendMessage();
            {
                VexaSimHostScope host;
                mAnswers.push_back(Answer{ec, matter_test::now_ms() + answerDelayMs, expect});
            }
            EXPECT_EQ(node->sessions.SystemLayer()->StartTimer(
                          chip::System::Clock::Milliseconds32(answerDelayMs), OnAnswerTimer, this),
                      CHIP_NO_ERROR);
        }
    }
    if (hold && ec->IsInitiator() && type != MsgType::ReportData) ec->WillSendMessage();
    return CHIP_NO_ERROR;
}

void Client::SendAnswer(chip::Messaging::ExchangeContext* ec, bool expect) {
    // Built on the stack: this runs on the stack's thread.
    uint8_t status[16];
    TLVWriter w;
    w.Init(status, sizeof(status));
    TLVType outer;
    (void)w.StartContainer(AnonymousTag(), chip::TLV::kTLVType_Structure, outer);
    (void)w.Put(ContextTag(0), uint8_t(ackStatus));
    (void)w.Put(ContextTag(0xFF), uint8_t(12));
    (void)w.EndContainer(outer);
    EXPECT_EQ(ec->SendMessage(chip::Protocols::kInteractionModel, uint8_t(MsgType::StatusResponse),
                              chip::ByteSpan(status, w.GetLengthWritten()),
                              expect ? chip::Messaging::SendMessageFlags::kExpectResponse
                                     : chip::Messaging::SendMessageFlags::kNone),
              CHIP_NO_ERROR);
}

void Client::OnAnswerTimer(chip::System::Layer*, void* self) {
    auto& client = *static_cast<Client*>(self);
    const uint64_t now = matter_test::now_ms();
    std::vector<Answer> due;
    uint64_t next = 0;
    {
        VexaSimHostScope host;
        for (auto it = client.mAnswers.begin(); it != client.mAnswers.end();) {
            if (it->dueMs <= now) {
                due.push_back(*it);
                it = client.mAnswers.erase(it);
            } else {
                next = next == 0 || it->dueMs < next ? it->dueMs : next;
                ++it;
            }
        }
    }
    for (const Answer& answer : due) {
        client.SendAnswer(answer.exchange, answer.expect);
        // Kept open for the answer: one that asks for nothing back ends our side.
        if (!answer.expect) answer.exchange->Close();
    }
    if (next != 0) {
        EXPECT_EQ(client.node->sessions.SystemLayer()->StartTimer(
                      chip::System::Clock::Milliseconds32(uint32_t(next - now)), OnAnswerTimer, self),
                  CHIP_NO_ERROR);
    }
}

void Client::OnResponseTimeout(chip::Messaging::ExchangeContext*) {
    ++timeouts;
}

void Client::OnExchangeClosing(chip::Messaging::ExchangeContext* ec) {
    if (ec == exchange) exchange = nullptr;
    VexaSimHostScope host;
    std::erase_if(mAnswers, [ec](const Answer& answer) { return answer.exchange == ec; });
}

CHIP_ERROR Client::OnUnsolicitedMessageReceived(const chip::PayloadHeader&,
                                                chip::Messaging::ExchangeDelegate*& delegate) {
    delegate = this;
    return CHIP_NO_ERROR;
}

Bytes message(const std::function<CHIP_ERROR(TLVWriter&)>& fields) {
    Bytes out(2048);
    TLVWriter writer;
    writer.Init(out.data(), out.size());
    TLVType outer;
    EXPECT_EQ(writer.StartContainer(AnonymousTag(), chip::TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
    EXPECT_EQ(fields(writer), CHIP_NO_ERROR);
    EXPECT_EQ(writer.Put(ContextTag(0xFF), uint8_t(12)), CHIP_NO_ERROR);
    EXPECT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
    out.resize(writer.GetLengthWritten());
    return out;
}

CHIP_ERROR put_attribute_path(TLVWriter& writer, chip::TLV::Tag tag,
                              const chip::app::AttributePathParams& path) {
    TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, chip::TLV::kTLVType_List, outer));
    if (!path.HasWildcardEndpointId()) ReturnErrorOnFailure(writer.Put(ContextTag(2), path.mEndpointId));
    if (!path.HasWildcardClusterId()) ReturnErrorOnFailure(writer.Put(ContextTag(3), path.mClusterId));
    if (!path.HasWildcardAttributeId()) ReturnErrorOnFailure(writer.Put(ContextTag(4), path.mAttributeId));
    return writer.EndContainer(outer);
}

CHIP_ERROR put_command_path(TLVWriter& writer, chip::TLV::Tag tag,
                            const chip::app::ConcreteCommandPath& path) {
    TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, chip::TLV::kTLVType_List, outer));
    ReturnErrorOnFailure(writer.Put(ContextTag(0), path.mEndpointId));
    ReturnErrorOnFailure(writer.Put(ContextTag(1), path.mClusterId));
    ReturnErrorOnFailure(writer.Put(ContextTag(2), path.mCommandId));
    return writer.EndContainer(outer);
}

namespace {

CHIP_ERROR put_paths(TLVWriter& w, uint8_t tag, const std::vector<chip::app::AttributePathParams>& paths) {
    TLVType list;
    ReturnErrorOnFailure(w.StartContainer(ContextTag(tag), chip::TLV::kTLVType_Array, list));
    for (const auto& path : paths) ReturnErrorOnFailure(put_attribute_path(w, AnonymousTag(), path));
    return w.EndContainer(list);
}

}  // namespace

Bytes read_request(const std::vector<chip::app::AttributePathParams>& paths,
                   const std::vector<std::pair<chip::app::ConcreteClusterPath, uint32_t>>& filters,
                   size_t eventPaths, bool fabricFiltered) {
    return message([&](TLVWriter& w) -> CHIP_ERROR {
        if (!paths.empty()) ReturnErrorOnFailure(put_paths(w, 0, paths));
        if (eventPaths != 0) {
            TLVType list, path;
            ReturnErrorOnFailure(w.StartContainer(ContextTag(1), chip::TLV::kTLVType_Array, list));
            for (size_t i = 0; i < eventPaths; ++i) {
                ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), chip::TLV::kTLVType_List, path));
                ReturnErrorOnFailure(w.PutBoolean(ContextTag(4), true));
                ReturnErrorOnFailure(w.EndContainer(path));
            }
            ReturnErrorOnFailure(w.EndContainer(list));
        }
        ReturnErrorOnFailure(w.PutBoolean(ContextTag(3), fabricFiltered));
        if (!filters.empty()) {
            TLVType list, filter, cluster;
            ReturnErrorOnFailure(w.StartContainer(ContextTag(4), chip::TLV::kTLVType_Array, list));
            for (const auto& [path, version] : filters) {
                ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), chip::TLV::kTLVType_Structure, filter));
                ReturnErrorOnFailure(w.StartContainer(ContextTag(0), chip::TLV::kTLVType_List, cluster));
                ReturnErrorOnFailure(w.Put(ContextTag(1), path.mEndpointId));
                ReturnErrorOnFailure(w.Put(ContextTag(2), path.mClusterId));
                ReturnErrorOnFailure(w.EndContainer(cluster));
                ReturnErrorOnFailure(w.Put(ContextTag(1), version));
                ReturnErrorOnFailure(w.EndContainer(filter));
            }
            ReturnErrorOnFailure(w.EndContainer(list));
        }
        return CHIP_NO_ERROR;
    });
}

Bytes subscribe_request(uint16_t minFloor, uint16_t maxCeiling,
                        const std::vector<chip::app::AttributePathParams>& paths, bool keepSubscriptions) {
    return message([&](TLVWriter& w) -> CHIP_ERROR {
        ReturnErrorOnFailure(w.PutBoolean(ContextTag(0), keepSubscriptions));
        ReturnErrorOnFailure(w.Put(ContextTag(1), minFloor));
        ReturnErrorOnFailure(w.Put(ContextTag(2), maxCeiling));
        ReturnErrorOnFailure(put_paths(w, 3, paths));
        return w.PutBoolean(ContextTag(7), true);
    });
}

namespace {

// The event paths under pathsTag and the EventMin filter under filterTag.
CHIP_ERROR put_events(TLVWriter& w, uint8_t pathsTag, uint8_t filterTag, const EventRequest& events) {
    TLVType list, path;
    ReturnErrorOnFailure(w.StartContainer(ContextTag(pathsTag), chip::TLV::kTLVType_Array, list));
    for (const EventPath& p : events.paths) {
        ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), chip::TLV::kTLVType_List, path));
        if (p.endpoint) ReturnErrorOnFailure(w.Put(ContextTag(1), *p.endpoint));
        if (p.cluster) ReturnErrorOnFailure(w.Put(ContextTag(2), *p.cluster));
        if (p.event) ReturnErrorOnFailure(w.Put(ContextTag(3), *p.event));
        if (p.urgent) ReturnErrorOnFailure(w.PutBoolean(ContextTag(4), true));
        ReturnErrorOnFailure(w.EndContainer(path));
    }
    ReturnErrorOnFailure(w.EndContainer(list));
    if (!events.eventMin) return CHIP_NO_ERROR;
    TLVType filters, filter;
    ReturnErrorOnFailure(w.StartContainer(ContextTag(filterTag), chip::TLV::kTLVType_Array, filters));
    ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), chip::TLV::kTLVType_Structure, filter));
    ReturnErrorOnFailure(w.Put(ContextTag(1), *events.eventMin));
    ReturnErrorOnFailure(w.EndContainer(filter));
    return w.EndContainer(filters);
}

}  // namespace

Bytes read_events_request(const EventRequest& events,
                          const std::vector<chip::app::AttributePathParams>& paths) {
    return message([&](TLVWriter& w) -> CHIP_ERROR {
        if (!paths.empty()) ReturnErrorOnFailure(put_paths(w, 0, paths));
        ReturnErrorOnFailure(put_events(w, 1, 2, events));
        return w.PutBoolean(ContextTag(3), true);
    });
}

Bytes subscribe_events_request(uint16_t minFloor, uint16_t maxCeiling, const EventRequest& events,
                               const std::vector<chip::app::AttributePathParams>& paths) {
    return message([&](TLVWriter& w) -> CHIP_ERROR {
        ReturnErrorOnFailure(w.PutBoolean(ContextTag(0), false));
        ReturnErrorOnFailure(w.Put(ContextTag(1), minFloor));
        ReturnErrorOnFailure(w.Put(ContextTag(2), maxCeiling));
        if (!paths.empty()) ReturnErrorOnFailure(put_paths(w, 3, paths));
        ReturnErrorOnFailure(put_events(w, 4, 5, events));
        return w.PutBoolean(ContextTag(7), true);
    });
}

Bytes timed_request(uint16_t timeoutMs) {
    return message([&](TLVWriter& w) { return w.Put(ContextTag(0), timeoutMs); });
}

Bytes invoke_request(const std::vector<Command>& commands, bool timed, bool suppress) {
    return message([&](TLVWriter& w) -> CHIP_ERROR {
        ReturnErrorOnFailure(w.PutBoolean(ContextTag(0), suppress));
        ReturnErrorOnFailure(w.PutBoolean(ContextTag(1), timed));
        TLVType list, data, fields;
        ReturnErrorOnFailure(w.StartContainer(ContextTag(2), chip::TLV::kTLVType_Array, list));
        for (const Command& command : commands) {
            ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), chip::TLV::kTLVType_Structure, data));
            ReturnErrorOnFailure(put_command_path(w, ContextTag(0), command.path));
            if (command.fields) {
                ReturnErrorOnFailure(w.StartContainer(ContextTag(1), chip::TLV::kTLVType_Structure, fields));
                ReturnErrorOnFailure(command.fields(w));
                ReturnErrorOnFailure(w.EndContainer(fields));
            }
            if (command.ref) ReturnErrorOnFailure(w.Put(ContextTag(2), *command.ref));
            ReturnErrorOnFailure(w.EndContainer(data));
        }
        return w.EndContainer(list);
    });
}

Bytes write_request(const std::vector<WriteItem>& items, bool timed, bool more, bool suppress) {
    return message([&](TLVWriter& w) -> CHIP_ERROR {
        ReturnErrorOnFailure(w.PutBoolean(ContextTag(0), suppress));
        ReturnErrorOnFailure(w.PutBoolean(ContextTag(1), timed));
        TLVType list, data, path;
        ReturnErrorOnFailure(w.StartContainer(ContextTag(2), chip::TLV::kTLVType_Array, list));
        for (const WriteItem& item : items) {
            ReturnErrorOnFailure(w.StartContainer(AnonymousTag(), chip::TLV::kTLVType_Structure, data));
            if (item.version) ReturnErrorOnFailure(w.Put(ContextTag(0), *item.version));
            ReturnErrorOnFailure(w.StartContainer(ContextTag(1), chip::TLV::kTLVType_List, path));
            if (!item.path.HasWildcardEndpointId())
                ReturnErrorOnFailure(w.Put(ContextTag(2), item.path.mEndpointId));
            if (!item.path.HasWildcardClusterId())
                ReturnErrorOnFailure(w.Put(ContextTag(3), item.path.mClusterId));
            if (!item.path.HasWildcardAttributeId())
                ReturnErrorOnFailure(w.Put(ContextTag(4), item.path.mAttributeId));
            if (item.append) ReturnErrorOnFailure(w.PutNull(ContextTag(5)));
            ReturnErrorOnFailure(w.EndContainer(path));
            ReturnErrorOnFailure(item.data(w, ContextTag(2)));
            ReturnErrorOnFailure(w.EndContainer(data));
        }
        ReturnErrorOnFailure(w.EndContainer(list));
        if (more) ReturnErrorOnFailure(w.PutBoolean(ContextTag(3), true));
        return CHIP_NO_ERROR;
    });
}

namespace {

// Calls each for every member of the structure at the top of payload, with the reader on it.
CHIP_ERROR for_each_field(const Bytes& payload, const std::function<CHIP_ERROR(TLVReader&, uint32_t)>& each) {
    TLVReader reader;
    reader.Init(payload.data(), payload.size());
    TLVType outer;
    ReturnErrorOnFailure(reader.Next(chip::TLV::kTLVType_Structure, AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess())
        ReturnErrorOnFailure(each(reader, chip::TLV::TagNumFromTag(reader.GetTag())));
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

CHIP_ERROR for_each_member(TLVReader& reader, const std::function<CHIP_ERROR(uint32_t)>& each) {
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess())
        ReturnErrorOnFailure(each(chip::TLV::TagNumFromTag(reader.GetTag())));
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

CHIP_ERROR read_status_ib(TLVReader& reader, std::optional<uint8_t>& status,
                          std::optional<uint8_t>& cluster) {
    return for_each_member(reader, [&](uint32_t tag) -> CHIP_ERROR {
        uint8_t v;
        ReturnErrorOnFailure(reader.Get(v));
        (tag == 0 ? status : cluster) = v;
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR read_command_path(TLVReader& reader, chip::app::ConcreteCommandPath& path) {
    return for_each_member(reader, [&](uint32_t tag) -> CHIP_ERROR {
        if (tag == 0) return reader.Get(path.mEndpointId);
        if (tag == 1) return reader.Get(path.mClusterId);
        return reader.Get(path.mCommandId);
    });
}

}  // namespace

std::optional<uint8_t> status_of(const Bytes& payload) {
    std::optional<uint8_t> status;
    const CHIP_ERROR err = for_each_field(payload, [&](TLVReader& reader, uint32_t tag) -> CHIP_ERROR {
        if (tag != 0) return CHIP_NO_ERROR;
        uint8_t v;
        ReturnErrorOnFailure(reader.Get(v));
        status = v;
        return CHIP_NO_ERROR;
    });
    return err.IsSuccess() ? status : std::nullopt;
}

std::vector<PathStatus> write_statuses(const Bytes& payload) {
    std::vector<PathStatus> out;
    EXPECT_EQ(for_each_field(
                  payload,
                  [&](TLVReader& reader, uint32_t tag) -> CHIP_ERROR {
                      if (tag != 0) return CHIP_NO_ERROR;
                      return for_each_member(reader, [&](uint32_t) -> CHIP_ERROR {
                          PathStatus entry{};
                          ReturnErrorOnFailure(for_each_member(reader, [&](uint32_t field) -> CHIP_ERROR {
                              if (field == 0) {
                                  return for_each_member(reader, [&](uint32_t part) -> CHIP_ERROR {
                                      if (part == 2) return reader.Get(entry.path.endpoint);
                                      if (part == 3) return reader.Get(entry.path.cluster);
                                      if (part == 4) return reader.Get(entry.path.attribute);
                                      return CHIP_NO_ERROR;
                                  });
                              }
                              std::optional<uint8_t> status, cluster;
                              ReturnErrorOnFailure(read_status_ib(reader, status, cluster));
                              entry.status = status.value_or(0xFF);
                              return CHIP_NO_ERROR;
                          }));
                          out.push_back(entry);
                          return CHIP_NO_ERROR;
                      });
                  }),
              CHIP_NO_ERROR);
    return out;
}

std::vector<InvokeResult> invoke_results(const Bytes& payload) {
    std::vector<InvokeResult> out;
    EXPECT_EQ(
        for_each_field(payload,
                       [&](TLVReader& reader, uint32_t tag) -> CHIP_ERROR {
                           if (tag != 1) return CHIP_NO_ERROR;
                           return for_each_member(reader, [&](uint32_t) -> CHIP_ERROR {
                               InvokeResult result;
                               ReturnErrorOnFailure(for_each_member(reader, [&](uint32_t kind) -> CHIP_ERROR {
                                   return for_each_member(reader, [&](uint32_t field) -> CHIP_ERROR {
                                       if (field == 0) return read_command_path(reader, result.path);
                                       if (field == 2) {
                                           uint16_t ref;
                                           ReturnErrorOnFailure(reader.Get(ref));
                                           result.ref = ref;
                                           return CHIP_NO_ERROR;
                                       }
                                       if (kind == 1)
                                           return read_status_ib(reader, result.status, result.clusterStatus);
                                       result.fields = element_bytes(reader);
                                       return CHIP_NO_ERROR;
                                   });
                               }));
                               out.push_back(result);
                               return CHIP_NO_ERROR;
                           });
                       }),
        CHIP_NO_ERROR);
    return out;
}

std::optional<SubscribeResponse> subscribe_response(const Bytes& payload) {
    SubscribeResponse response;
    const CHIP_ERROR err = for_each_field(payload, [&](TLVReader& reader, uint32_t tag) -> CHIP_ERROR {
        if (tag == 0) return reader.Get(response.subscriptionId);
        if (tag == 2) return reader.Get(response.maxInterval);
        return CHIP_NO_ERROR;
    });
    if (!err.IsSuccess()) return std::nullopt;
    return response;
}

}  // namespace im_test
