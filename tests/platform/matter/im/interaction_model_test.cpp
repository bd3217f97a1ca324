// The interaction model between a controller of our own and the engine over a secure session pair, in
// virtual time, against the small test data model: reads of concrete and wildcard paths with their
// statuses, chunked reports rebuilt by the test's reader, data-version filters, writes with per-path
// statuses and lists split over messages, invokes with responses and statuses, timed actions, the
// access check on every path, subscriptions with their reports, keep-alives and teardown, the pools'
// limits, and malformed requests.
#include <gtest/gtest.h>

#include <string>

#include "im_test_client.h"
#include "matter/CodeUtils.h"
#include "matter/im/InteractionModelEngine.h"
#include "matter_test_support.h"
#include "test_data_model.h"
#include "transport_test_support.h"
#include "vexa_sim.h"

namespace {

using chip::app::AttributePathParams;
using chip::app::ConcreteCommandPath;
using chip::app::InteractionModelEngine;
using chip::TLV::ContextTag;
using chip::TLV::TLVWriter;
using im_test::Bytes;
using im_test::kBasic;
using im_test::kOnOff;
using im_test::kTest;
using im_test::MsgType;
using im_test::Path;
using im_test::Status;
using transport_test::Node;

// The invalid ids stand for a wildcard in the paths these tests build: a read with kAny,
// kAnyCluster or kAnyAttribute is expected to be expanded by the engine over everything that
// exists.
constexpr chip::EndpointId kAny = chip::kInvalidEndpointId;
constexpr chip::ClusterId kAnyCluster = chip::kInvalidClusterId;
constexpr chip::AttributeId kAnyAttribute = chip::kInvalidAttributeId;

// Nodes, data model and access check are static, so one instance serves every test. The client,
// the session pair and the engine's Init are new for each test. SetUp does not reset model or
// access, so values a test sets in them, such as access.granted or byteCount, are not undone by
// SetUp.
class InteractionModel : public ::testing::Test {
protected:
    static Node a, b;
    static im_test::TestDataModel model;
    static im_test::TestAccess access;
    im_test::Client client;
    transport_test::SessionPair pair;
    // A reference to the engine singleton, so each test's Init and the counts it asks for all
    // concern the same engine.
    InteractionModelEngine& engine = *InteractionModelEngine::GetInstance();

    // The order matters: both nodes are started before the pair is made. The pair must exist
    // before Attach uses pair.a. The engine is given b's exchanges, so b plays the device and a
    // the controller.
    void SetUp() override {
        transport_test::start(a, b);
        pair = transport_test::make_secure_pair(a, b);
        locked([&] {
            EXPECT_EQ(engine.Init(&b.exchanges, &model, &access), CHIP_NO_ERROR);
            client.Attach(a, pair.a);
        });
    }

    // ASSERT_TRUE inside a void helper only returns from the helper when it fails. The calling
    // test goes on, with the failure recorded.
    static void locked(const std::function<void()>& fn) { ASSERT_TRUE(matter_test::with_stack_lock(fn)); }

    // Sends the request and lets the conversation run.
    void send(MsgType type, const Bytes& payload, uint32_t run_ms = 2000, bool held = false) {
        // The send happens under the stack lock. Virtual time then runs outside it, so the engine
        // can answer and any chunks and acknowledgements can pass before the caller checks what
        // arrived.
        locked([&] { EXPECT_EQ(client.Send(type, payload, held), CHIP_NO_ERROR); });
        vexa_sim::run_for(run_ms);
    }
    // The only answer of the type so far.
    Bytes only(MsgType type) {
        // Anything but exactly one message fails the check. With none, an empty payload is
        // returned, so the parser below sees nothing instead of reading past the vector. With
        // several, the first is used.
        const auto all = client.OfType(type);
        EXPECT_EQ(all.size(), 1u) << "messages of type " << int(type);
        return all.empty() ? Bytes() : all[0].payload;
    }
    std::optional<uint8_t> status_response() { return im_test::status_of(only(MsgType::StatusResponse)); }
    // map::operator[] inserts a default Attribute for a path never reported. Such a path then
    // reads as version 0, no status and an empty value, and it adds an entry to
    // client.reports.attributes.
    const im_test::Attribute& attribute(uint16_t endpoint, uint32_t cluster, uint32_t id) {
        return client.reports.attributes[Path{endpoint, cluster, id}];
    }
    // Subscriptions get 3000 ms rather than the 2000 of a plain send, so the whole priming report
    // and the SubscribeResponse can arrive.
    void subscribe(uint16_t min, uint16_t max, const std::vector<AttributePathParams>& paths,
                   bool keep = true) {
        send(MsgType::SubscribeRequest, im_test::subscribe_request(min, max, paths, keep), 3000);
    }
};
// Out-of-class definitions of the fixture's static members.
Node InteractionModel::a;
Node InteractionModel::b;
im_test::TestDataModel InteractionModel::model;
im_test::TestAccess InteractionModel::access;

// ---- Read ----

TEST_F(InteractionModel, ConcreteReadAnswersValuesAndWhyMissingPathsAreMissing) {
    // Two paths that exist and four that are each missing for a different reason. The whole answer
    // must fit one ReportData that ends the read, with no further chunks and no StatusResponse to
    // follow.
    send(MsgType::ReadRequest, im_test::read_request({{1, kOnOff, 0x0000},
                                                      {0, kBasic, 0x0005},
                                                      {7, kOnOff, 0x0000},
                                                      {1, 0x0008, 0x0000},
                                                      {1, kOnOff, 0x1234},
                                                      {0, kBasic, 0x0007}}));
    const auto& reports = client.reports;
    ASSERT_EQ(reports.messages, 1u);
    EXPECT_TRUE(reports.suppressResponse);
    EXPECT_FALSE(reports.moreChunks);
    EXPECT_FALSE(im_test::as_bool(attribute(1, kOnOff, 0).value));
    EXPECT_EQ(attribute(1, kOnOff, 0).version, model.Version(kOnOff));
    // The label "lamp" as element_bytes gives it, with an anonymous tag, not the context tag it
    // carried in the report.
    EXPECT_EQ(attribute(0, kBasic, 5).value, Bytes({0x0C, 4, 'l', 'a', 'm', 'p'}));
    // Each missing path paired with the status it must be reported with in place of data. The
    // order of the rows does not matter, because the reader keys attributes by path.
    const struct {
        Path path;
        Status status;
    } missing[] = {
        {{7, kOnOff, 0}, Status::UnsupportedEndpoint},
        {{1, 0x0008, 0}, Status::UnsupportedCluster},
        {{1, kOnOff, 0x1234}, Status::UnsupportedAttribute},
        {{0, kBasic, 0x0007}, Status::UnsupportedRead},
    };
    for (const auto& row : missing) {
        // operator[] inserts a default entry for a path the report left out. Its empty status then
        // fails the check instead of crashing.
        const auto& found = client.reports.attributes[row.path];
        EXPECT_EQ(found.status, std::optional<uint8_t>(uint8_t(row.status)))
            << row.path.endpoint << "/" << row.path.attribute;
    }
    // A read answered in one message must leave no read handler behind.
    EXPECT_EQ(engine.ActiveReadCount(), 0u);
}

// Wildcards that match nothing: two clusters no endpoint has, and every cluster of endpoint 9,
// which the device lacks. The expected result is a single report with no AttributeReportIBs.
// Wildcards give no per-path statuses.
TEST_F(InteractionModel, WildcardOverClustersTheDeviceLacksIsAnEmptyReport) {
    // Network commissioning and OTA, as the controller asks during commissioning.
    send(MsgType::ReadRequest,
         im_test::read_request(
             {{kAny, 0x0031, kAnyAttribute}, {kAny, 0x002A, kAnyAttribute}, {9, kAnyCluster, kAnyAttribute}},
             {}, 1));
    ASSERT_EQ(client.reports.messages, 1u);
    EXPECT_EQ(client.reports.reportsInLast, 0u);
    EXPECT_TRUE(client.reports.attributes.empty());
    EXPECT_EQ(client.reports.eventReports, 0u);
    EXPECT_TRUE(client.reports.suppressResponse);
    // No StatusResponse may come from the device, because the one report already ends the
    // interaction with suppressResponse.
    EXPECT_TRUE(client.OfType(MsgType::StatusResponse).empty());
}

// The whole node: the long list cannot fit one message, so the report comes in chunks of at most 1178
// bytes (checked for each by the client), each acknowledged before the next, and the reader rebuilds
// every value; the write-only attribute is left out of the wildcard.
TEST_F(InteractionModel, WholeNodeReadIsChunkedAndRebuilt) {
    // Every endpoint, cluster and attribute. The 300-item list alone forces the report into two or
    // more messages.
    send(MsgType::ReadRequest, im_test::read_request({{kAny, kAnyCluster, kAnyAttribute}}));
    const auto& reports = client.reports;
    EXPECT_GE(reports.messages, 2u);
    EXPECT_TRUE(reports.suppressResponse);
    EXPECT_EQ(client.OfType(MsgType::StatusResponse).size(), 0u);
    // Ten attributes in all across the node. The write-only attribute 0x0007 on Basic, refused as
    // UnsupportedRead when asked for directly, must not appear.
    EXPECT_EQ(reports.attributes.size(), 10u);
    EXPECT_EQ(reports.attributes.count(Path{0, kBasic, 0x0007}), 0u);
    const auto& numbers = attribute(1, kTest, 0);
    ASSERT_TRUE(numbers.isList);
    // The list is rebuilt whole from the chunks. Item i must be 0x01000000 + i, so item 0 is
    // 0x01000000 and item 299 is 0x0100012B, which checks both the order and that nothing was lost
    // at a chunk boundary.
    ASSERT_EQ(numbers.items.size(), 300u);
    for (size_t i = 0; i < numbers.items.size(); ++i)
        ASSERT_EQ(im_test::as_uint(numbers.items[i]), 0x01000000u + i);
    // A wildcard expansion reports only values, never a status for any path.
    for (const auto& [path, value] : reports.attributes)
        EXPECT_FALSE(value.status.has_value()) << path.attribute;
    EXPECT_EQ(engine.ActiveReadCount(), 0u);
}

// The onOff filter carries the cluster's current version, so that whole cluster is left out. The
// Basic filter carries version 1, and the test expects Basic's attribute 1 still to be reported,
// so a filter that doesn't match leaves its path in.
TEST_F(InteractionModel, DataVersionFilterLeavesOutOnlyAnUnchangedCluster) {
    const chip::DataVersion current = model.Version(kOnOff);
    send(MsgType::ReadRequest, im_test::read_request({{1, kOnOff, kAnyAttribute}, {0, kBasic, 0x0001}},
                                                     {{{1, kOnOff}, current}, {{0, kBasic}, 1}}));
    // Only Basic's attribute 1 came back, none of onOff's.
    EXPECT_EQ(client.reports.attributes.size(), 1u);
    EXPECT_EQ(client.reports.attributes.count(Path{0, kBasic, 1}), 1u);

    // A fresh reader, so the second read's count starts from zero. Otherwise the first read's
    // entries would stay in the map.
    client.reports = im_test::ReportReader();
    send(MsgType::ReadRequest,
         im_test::read_request({{1, kOnOff, kAnyAttribute}}, {{{1, kOnOff}, current - 1}}));
    EXPECT_EQ(client.reports.attributes.size(), 3u);
}

// ---- Access ----

TEST_F(InteractionModel, DeniedAccessIsUnsupportedAccessPerPathAndLeftOutOfWildcards) {
    // The peer now holds only View privilege. The test expects that to be too little for attribute
    // 6 of Basic, for the write of the label and for command 0x02 of onOff.
    access.granted = chip::Access::Privilege::kView;
    // The same attribute asked for both concretely and through a wildcard on Basic. The concrete
    // path gets a status; the wildcard expansion skips it silently.
    send(MsgType::ReadRequest, im_test::read_request({{0, kBasic, 0x0006}, {0, kBasic, kAnyAttribute}}));
    EXPECT_EQ(attribute(0, kBasic, 6).status, std::optional<uint8_t>(uint8_t(Status::UnsupportedAccess)));
    // Attribute 1 is readable at View and comes with data, not a status.
    EXPECT_EQ(attribute(0, kBasic, 1).status, std::nullopt);
    // Only the concrete path's status: the wildcard left Secret out, so nothing overwrote it.
    EXPECT_EQ(client.reports.reportsInLast, 5u);

    // The write of the label is refused per path, inside a WriteResponse and not as a
    // StatusResponse.
    send(MsgType::WriteRequest,
         im_test::write_request({{{0, kBasic, 0x0005}, [](TLVWriter& w, chip::TLV::Tag t) {
                                      return w.Put(t, chip::CharSpan("x", 1));
                                  }}}));
    const auto statuses = im_test::write_statuses(only(MsgType::WriteResponse));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].status, uint8_t(Status::UnsupportedAccess));

    // The refused command is also answered per path, inside an InvokeCommandResponse.
    send(MsgType::InvokeCommandRequest, im_test::invoke_request({{ConcreteCommandPath(1, kOnOff, 0x02)}}));
    const auto results = im_test::invoke_results(only(MsgType::InvokeCommandResponse));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, std::optional<uint8_t>(uint8_t(Status::UnsupportedAccess)));
    // Nothing the denied requests aimed at may have changed: onOff stays false, the label stays
    // "lamp", and no command ran.
    locked([&] {
        EXPECT_FALSE(model.onOff);
        EXPECT_STREQ(model.nodeLabel, "lamp");
        EXPECT_EQ(model.invokes, 0);
    });
}

// ---- Write ----

TEST_F(InteractionModel, WriteAnswersEveryPathAndChangesOnlyWhatMayChange) {
    // Basic's version before the writes. Only one write to Basic succeeds, so it must rise by
    // exactly one.
    const chip::DataVersion basic = model.Version(kBasic);
    // Each helper returns a writer of one value, to be written under whatever tag write_request
    // gives it.
    auto text = [](const char* s) {
        return [s](TLVWriter& w, chip::TLV::Tag t) { return w.Put(t, chip::CharSpan(s, strlen(s))); };
    };
    auto number = [](uint16_t v) { return [v](TLVWriter& w, chip::TLV::Tag t) { return w.Put(t, v); }; };
    // Eight paths, each chosen to end in a different status. The fourth carries a data version
    // five above the current one, so it can never match.
    send(MsgType::WriteRequest, im_test::write_request({
                                    {{0, kBasic, 0x0005}, text("desk")},
                                    {{0, kBasic, 0x0001}, text("other")},
                                    {{0, kBasic, 0x0008}, number(1)},
                                    {{1, kOnOff, 0x4001}, number(9), false, model.Version(kOnOff) + 5},
                                    {{1, kOnOff, 0x9999}, number(1)},
                                    {{9, kOnOff, 0x4001}, number(1)},
                                    {{1, kOnOff, 0x4001}, text("not a number")},
                                    {{kAny, kOnOff, 0x4001}, number(1)},
                                }));
    const auto statuses = im_test::write_statuses(only(MsgType::WriteResponse));
    const Status expected[] = {Status::Success,
                               Status::UnsupportedWrite,
                               Status::NeedsTimedInteraction,
                               Status::DataVersionMismatch,
                               Status::UnsupportedAttribute,
                               Status::UnsupportedEndpoint,
                               Status::Failure,
                               Status::InvalidAction};
    // One status per path, in the order of the request, so the expected statuses are compared by
    // index. For example, index 7, the write with a wildcard endpoint, must be InvalidAction.
    ASSERT_EQ(statuses.size(), std::size(expected));
    for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i].status, uint8_t(expected[i])) << i;
    // The DataVersionMismatch status names the concrete path it refused.
    EXPECT_EQ(statuses[3].path, (Path{1, kOnOff, 0x4001}));
    // Only the label changed. onTime is still 0 after all the failed writes, and Basic's version
    // rose by one for the single successful write.
    locked([&] {
        EXPECT_STREQ(model.nodeLabel, "desk");
        EXPECT_EQ(model.onTime, 0);
        EXPECT_EQ(model.Version(kBasic), basic + 1);
    });
}

// A list too long for one message travels as a replace-all in the first and appends in the next; each
// message is answered, and the list ends whole.
TEST_F(InteractionModel, ChunkedListWriteReplacesThenAppends) {
    // Writes an array of the given bytes under the tag, each item anonymous. This is the form of a
    // replace-all of the whole list.
    auto list = [](std::vector<uint8_t> items) {
        return [items](TLVWriter& w, chip::TLV::Tag t) -> CHIP_ERROR {
            chip::TLV::TLVType outer;
            ReturnErrorOnFailure(w.StartContainer(t, chip::TLV::kTLVType_Array, outer));
            for (uint8_t item : items) ReturnErrorOnFailure(w.Put(chip::TLV::AnonymousTag(), item));
            return w.EndContainer(outer);
        };
    };
    // A single item, for an append to the list.
    auto item = [](uint8_t v) { return [v](TLVWriter& w, chip::TLV::Tag t) { return w.Put(t, v); }; };
    // The list starts with two items, so a result of exactly five shows that the first message
    // replaced them. Worked through: {1,2,3} gives 3 items, then appending 4 and 5 gives 5 items,
    // 1 to 5.
    locked([&] { model.byteCount = 2; });
    client.hold = true;
    // The first message carries the whole three-item list; the second carries two appends. The
    // test expects each message to get its own WriteResponse.
    send(MsgType::WriteRequest, im_test::write_request({{{1, kTest, 1}, list({1, 2, 3})}}, false, true));
    send(MsgType::WriteRequest,
         im_test::write_request({{{1, kTest, 1}, item(4), true}, {{1, kTest, 1}, item(5), true}}), 2000,
         true);
    const auto responses = client.OfType(MsgType::WriteResponse);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(im_test::write_statuses(responses[0].payload).size(), 1u);
    // Every append in the second message must succeed; status 0 is compared as Success here.
    for (const auto& status : im_test::write_statuses(responses[1].payload)) EXPECT_EQ(status.status, 0);
    locked([&] {
        // Exactly five bytes, each equal to its index plus one.
        ASSERT_EQ(model.byteCount, 5u);
        for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(model.bytes[i], i + 1);
    });
}

// ---- Invoke ----

TEST_F(InteractionModel, InvokeAnswersEachPathWithItsResponseOrStatus) {
    // Four commands with command references 1 to 4. The first sends the value 77 in its fields.
    send(MsgType::InvokeCommandRequest, im_test::invoke_request({
                                            {ConcreteCommandPath(1, kTest, 0x00), 1,
                                             [](TLVWriter& w) { return w.Put(ContextTag(0), uint32_t(77)); }},
                                            {ConcreteCommandPath(1, kOnOff, 0x02), 2},
                                            {ConcreteCommandPath(1, kTest, 0x04), 3},
                                            {ConcreteCommandPath(1, kTest, 0x03), 4},
                                        }));
    const auto results = im_test::invoke_results(only(MsgType::InvokeCommandResponse));
    ASSERT_EQ(results.size(), 4u);
    // Command 0x00 of the test cluster answers with data on command 0x01, not on the path it was
    // asked on. The response keeps the caller's reference 1.
    EXPECT_EQ(results[0].path, ConcreteCommandPath(1, kTest, 0x01));
    EXPECT_EQ(results[0].ref, std::optional<uint16_t>(1));
    // The response fields hold the 77 that was sent.
    EXPECT_EQ(results[0].fields, Bytes({0x15, 0x24, 0x00, 77, 0x18}));
    // The onOff command gives a bare success status, matched to its request by reference 2.
    EXPECT_EQ(results[1].status, std::optional<uint8_t>(0));
    EXPECT_EQ(results[1].ref, std::optional<uint16_t>(2));
    // Command 0x04 fails with the cluster-specific status 0x42 alongside Failure.
    EXPECT_EQ(results[2].status, std::optional<uint8_t>(uint8_t(Status::Failure)));
    EXPECT_EQ(results[2].clusterStatus, std::optional<uint8_t>(0x42));
    EXPECT_EQ(results[3].status, std::optional<uint8_t>(uint8_t(Status::Failure)));
    // The successful onOff command turned the light on.
    locked([&] { EXPECT_TRUE(model.onOff); });
}

// Each row is a separate invoke of one path. The received messages and the log are cleared first,
// so each check sees only that row's answer and log lines.
TEST_F(InteractionModel, InvokeOfWhatTheDeviceLacksOrMisformsIsAnsweredPerPath) {
    // An unknown cluster or command leaves the line the device's dispatch gives for it.
    const struct {
        ConcreteCommandPath path;
        Status status;
        const char* line;
    } rows[] = {
        {ConcreteCommandPath(9, kOnOff, 0x00), Status::UnsupportedEndpoint, nullptr},
        {ConcreteCommandPath(1, 0x0008, 0x00), Status::UnsupportedCluster, "Unknown cluster 0x0000_0008"},
        {ConcreteCommandPath(1, 0xFFF1FC01, 0x00), Status::UnsupportedCluster, "Unknown cluster 0xFFF1_FC01"},
        {ConcreteCommandPath(1, kOnOff, 0x03), Status::UnsupportedCommand,
         "Unknown command 0x0000_0003 for cluster 0x0000_0006"},
        {ConcreteCommandPath(1, kOnOff, 0x00120003), Status::UnsupportedCommand,
         "Unknown command 0x0012_0003 for cluster 0x0000_0006"},
        {ConcreteCommandPath(1, kOnOff, 0x40), Status::NeedsTimedInteraction, nullptr},
    };
    for (const auto& row : rows) {
        client.received.clear();
        matter_test::clear_log();
        send(MsgType::InvokeCommandRequest, im_test::invoke_request({{row.path}}));
        const auto results = im_test::invoke_results(only(MsgType::InvokeCommandResponse));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].path, row.path);
        EXPECT_EQ(results[0].status, std::optional<uint8_t>(uint8_t(row.status))) << row.path.mCommandId;
        bool unknown = false;
        // Set when any line of this row's log starts an unknown-cluster or unknown-command
        // message. Rows with a null line must produce no such line at all.
        for (const std::string& line : matter_test::log_messages())
            unknown = unknown || line.find("Unknown c") != std::string::npos;
        if (row.line != nullptr)
            EXPECT_TRUE(matter_test::log_holds(row.line)) << row.line;
        else
            EXPECT_FALSE(unknown) << row.path.mCommandId;
    }
    // Fields that are not a structure reach the command, which refuses them.
    client.received.clear();
    // Command 0x01 of onOff, but the request is built by hand: a plain uint8 stands under context
    // tag 1 instead of a structure of fields.
    im_test::Command on{ConcreteCommandPath(1, kOnOff, 0x01)};
    on.fields = nullptr;
    // The same framing as the request helper's: an array of requests under context tag 2, each
    // request a structure with its path under context tag 0.
    Bytes request = im_test::message([&](TLVWriter& w) -> CHIP_ERROR {
        chip::TLV::TLVType list, data;
        ReturnErrorOnFailure(w.StartContainer(ContextTag(2), chip::TLV::kTLVType_Array, list));
        ReturnErrorOnFailure(
            w.StartContainer(chip::TLV::AnonymousTag(), chip::TLV::kTLVType_Structure, data));
        ReturnErrorOnFailure(im_test::put_command_path(w, ContextTag(0), on.path));
        ReturnErrorOnFailure(w.Put(ContextTag(1), uint8_t(1)));
        ReturnErrorOnFailure(w.EndContainer(data));
        return w.EndContainer(list);
    });
    send(MsgType::InvokeCommandRequest, request);
    const auto results = im_test::invoke_results(only(MsgType::InvokeCommandResponse));
    ASSERT_EQ(results.size(), 1u);
    // The command itself refuses the fields with InvalidCommand, and onOff stays off.
    EXPECT_EQ(results[0].status, std::optional<uint8_t>(uint8_t(Status::InvalidCommand)));
    locked([&] { EXPECT_FALSE(model.onOff); });
}

// Each row breaks a rule of the request as a whole. The device answers with a single
// StatusResponse InvalidAction instead of an InvokeCommandResponse, and no command runs.
TEST_F(InteractionModel, InvokeRequestsRefusedWhole) {
    std::vector<im_test::Command> tooMany;
    // The bound is <=, so there are kMaxPathsPerInvoke + 1 paths, one past the limit, each with
    // its own reference i.
    for (uint16_t i = 0; i <= InteractionModelEngine::kMaxPathsPerInvoke; ++i)
        tooMany.push_back({ConcreteCommandPath(1, kTest, 0x00), i});
    const struct {
        const char* name;
        Bytes request;
    } rows[] = {
        {"more paths than the limit", im_test::invoke_request(tooMany)},
        {"two paths without references",
         im_test::invoke_request({{ConcreteCommandPath(1, kOnOff, 0)}, {ConcreteCommandPath(1, kOnOff, 1)}})},
        {"the same reference twice", im_test::invoke_request({{ConcreteCommandPath(1, kOnOff, 0), 5},
                                                              {ConcreteCommandPath(1, kOnOff, 1), 5}})},
        {"no requests", im_test::message([](TLVWriter& w) { return w.PutBoolean(ContextTag(0), false); })},
    };
    // Received messages are cleared per row, so status_response sees only this row's answer.
    for (const auto& row : rows) {
        client.received.clear();
        send(MsgType::InvokeCommandRequest, row.request);
        EXPECT_EQ(status_response(), std::optional<uint8_t>(uint8_t(Status::InvalidAction))) << row.name;
    }
    locked([&] { EXPECT_EQ(model.invokes, 0); });
}

// A response that cannot fit the message becomes a Failure for its path; the room kept for the other
// paths' statuses is never used up by it.
TEST_F(InteractionModel, ResponseTooLargeForTheMessageIsAFailure) {
    // A 1170-byte answer from command 0x02 cannot share a message of at most 1178 bytes with the
    // other path's status. Its path becomes a Failure while onOff's command still succeeds.
    locked([&] { model.bigSize = 1170; });
    send(MsgType::InvokeCommandRequest, im_test::invoke_request({{ConcreteCommandPath(1, kTest, 0x02), 1},
                                                                 {ConcreteCommandPath(1, kOnOff, 0x01), 2}}));
    auto results = im_test::invoke_results(only(MsgType::InvokeCommandResponse));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, std::optional<uint8_t>(uint8_t(Status::Failure)));
    EXPECT_EQ(results[1].status, std::optional<uint8_t>(0));

    client.received.clear();
    // At 1000 bytes the answer fits and arrives on command 0x03 with more than 1000 bytes of
    // fields.
    locked([&] { model.bigSize = 1000; });
    send(MsgType::InvokeCommandRequest, im_test::invoke_request({{ConcreteCommandPath(1, kTest, 0x02)}}));
    results = im_test::invoke_results(only(MsgType::InvokeCommandResponse));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].path, ConcreteCommandPath(1, kTest, 0x03));
    EXPECT_GT(results[0].fields.size(), 1000u);
}

// The invoke is sent with its third flag set. The test expects no message at all to come back, yet
// the command still turns onOff on.
TEST_F(InteractionModel, SuppressedInvokeIsCarriedOutWithoutAnAnswer) {
    send(MsgType::InvokeCommandRequest,
         im_test::invoke_request({{ConcreteCommandPath(1, kOnOff, 0x01)}}, false, true));
    EXPECT_TRUE(client.received.empty());
    locked([&] { EXPECT_TRUE(model.onOff); });
}

// ---- Timed ----

TEST_F(InteractionModel, TimedActionsWithinTheirTimeAndOutsideIt) {
    // Command 0x40 of onOff and attribute 0x0008 of Basic need a timed interaction, as the write
    // and invoke tests show. Each is sent 100 ms into a 500 ms window, and the TimedRequest is
    // answered with status 0.
    client.hold = true;
    send(MsgType::TimedRequest, im_test::timed_request(500), 100);
    EXPECT_EQ(status_response(), std::optional<uint8_t>(0));
    send(MsgType::InvokeCommandRequest,
         im_test::invoke_request({{ConcreteCommandPath(1, kOnOff, 0x40)}}, true), 500, true);
    auto results = im_test::invoke_results(only(MsgType::InvokeCommandResponse));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, std::optional<uint8_t>(0));

    // A timed write of the attribute that needs one.
    client.received.clear();
    send(MsgType::TimedRequest, im_test::timed_request(500), 100);
    send(MsgType::WriteRequest,
         im_test::write_request(
             {{{0, kBasic, 0x0008}, [](TLVWriter& w, chip::TLV::Tag t) { return w.Put(t, uint8_t(1)); }}},
             true),
         500, true);
    const auto statuses = im_test::write_statuses(only(MsgType::WriteResponse));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].status, 0);

    // The action after the time runs out.
    client.received.clear();
    // A 100 ms window with 400 ms of waiting, so the action comes after the time has run out.
    send(MsgType::TimedRequest, im_test::timed_request(100), 400);
    send(MsgType::InvokeCommandRequest,
         im_test::invoke_request({{ConcreteCommandPath(1, kOnOff, 0x40)}}, true), 500, true);
    // Two StatusResponses: the first accepts the TimedRequest, and the second refuses the late
    // invoke with Timeout.
    auto all = client.OfType(MsgType::StatusResponse);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(im_test::status_of(all[1].payload), std::optional<uint8_t>(uint8_t(Status::Timeout)));

    // Marked timed without a TimedRequest before it.
    client.hold = false;
    client.received.clear();
    // Flagged as timed, but no TimedRequest came before it on this exchange, so the answer is
    // TimedRequestMismatch.
    send(MsgType::InvokeCommandRequest,
         im_test::invoke_request({{ConcreteCommandPath(1, kOnOff, 0x40)}}, true));
    EXPECT_EQ(status_response(), std::optional<uint8_t>(uint8_t(Status::TimedRequestMismatch)));
    // Only the invoke made within its window ran; the late one and the unannounced one did not.
    locked([&] { EXPECT_EQ(model.invokes, 1); });
}

// ---- Subscribe ----

// The priming report is chunked and acknowledged message by message, then the SubscribeResponse names
// the negotiated maximum; a change is reported alone once the minimum interval has passed since the last
// report, and with nothing changed an empty report comes at the maximum interval.
TEST_F(InteractionModel, SubscriptionPrimesReportsChangesAndKeepsAlive) {
    // Minimum interval 2 s, maximum 10 s, over every attribute of endpoint 1, so the priming
    // report includes the 300-item list and is chunked.
    subscribe(2, 10, {{1, kAnyCluster, kAnyAttribute}});
    const auto response = im_test::subscribe_response(only(MsgType::SubscribeResponse));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->maxInterval, 10);
    EXPECT_EQ(client.reports.subscriptionId, std::optional<uint32_t>(response->subscriptionId));
    EXPECT_GE(client.reports.messages, 2u);
    EXPECT_EQ(attribute(1, kTest, 0).items.size(), 300u);
    EXPECT_EQ(engine.SubscriptionCount(), 1u);
    // The virtual time of the SubscribeResponse, from which the minimum interval is measured.
    const uint64_t established = client.OfType(MsgType::SubscribeResponse)[0].at_ms;

    // Long after the priming: reported at once.
    locked([&] { model.SetOnOff(true); });
    const uint64_t changed = matter_test::now_ms();
    vexa_sim::run_for(100);
    auto reports = client.OfType(MsgType::ReportData);
    // The change comes at least 2000 ms after the subscription was set up, so the minimum interval
    // has already passed. The report must then come within 100 ms.
    EXPECT_GE(changed, established + 2000);
    EXPECT_LE(reports.back().at_ms, changed + 100);
    EXPECT_TRUE(im_test::as_bool(attribute(1, kOnOff, 0).value));
    // Right after a report: held until the minimum interval has passed.
    const size_t count = reports.size();
    // A second change right after a report must wait for the minimum interval. It is expected
    // between 1900 and 2300 ms after the previous report.
    locked([&] { model.SetOnOff(false); });
    vexa_sim::run_for(3000);
    reports = client.OfType(MsgType::ReportData);
    ASSERT_EQ(reports.size(), count + 1);
    const uint64_t changed_at = reports.back().at_ms;
    // The report comes on an exchange the device opened, not in answer to a request.
    EXPECT_TRUE(reports.back().fromDevice);
    EXPECT_GE(changed_at, reports[count - 1].at_ms + 1900);
    EXPECT_LE(changed_at, reports[count - 1].at_ms + 2300);
    // Only the changed attribute is in it, with the model's new version.
    EXPECT_EQ(client.reports.reportsInLast, 1u);
    EXPECT_FALSE(im_test::as_bool(attribute(1, kOnOff, 0).value));
    EXPECT_EQ(attribute(1, kOnOff, 0).version, model.Version(kOnOff));

    // With nothing changed for 11 s, exactly one report comes, empty and 9900 to 10500 ms after
    // the last one: the keep-alive at the 10 s maximum.
    const size_t before = client.OfType(MsgType::ReportData).size();
    vexa_sim::run_for(11000);
    reports = client.OfType(MsgType::ReportData);
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(client.reports.reportsInLast, 0u);
    EXPECT_GE(reports.back().at_ms, changed_at + 9900);
    EXPECT_LE(reports.back().at_ms, changed_at + 10500);
    EXPECT_EQ(engine.SubscriptionCount(), 1u);
}

// The device side of the session is expired. The subscription must end at once, and over 20 s,
// four maximum intervals, no report may follow the priming one.
TEST_F(InteractionModel, SubscriptionEndsWithItsSession) {
    subscribe(0, 5, {{1, kOnOff, 0}});
    ASSERT_EQ(engine.SubscriptionCount(), 1u);
    locked([&] { b.sessions.ExpireSession(*pair.b); });
    EXPECT_EQ(engine.SubscriptionCount(), 0u);
    vexa_sim::run_for(20000);
    EXPECT_EQ(client.OfType(MsgType::ReportData).size(), 1u);
}

// Each row first subscribes with the client acknowledging reports normally, then changes how it
// answers. One row answers the next report with InvalidSubscription; the other doesn't answer at
// all. Either way the subscription must be gone after the report-response timeout plus 2 s.
TEST_F(InteractionModel, SubscriptionEndsWhenAReportIsRefusedOrUnanswered) {
    const struct {
        const char* name;
        bool ack;
        Status status;
    } rows[] = {{"answered InvalidSubscription", true, Status::InvalidSubscription},
                {"not answered", false, Status::Success}};
    for (const auto& row : rows) {
        client.ackStatus = Status::Success;
        client.ackReports = true;
        // keep is false here, as the next test shows such a subscription replaces the peer's
        // earlier ones. The count is therefore back to one at the start of each row.
        subscribe(0, 5, {{1, kOnOff, 0}}, false);
        ASSERT_EQ(engine.SubscriptionCount(), 1u) << row.name;
        client.ackReports = row.ack;
        client.ackStatus = row.status;
        // Flipping onOff forces a report, which meets the new answer.
        locked([&] { model.SetOnOff(!model.onOff); });
        vexa_sim::run_for(InteractionModelEngine::kReportResponseTimeout.count() + 2000);
        EXPECT_EQ(engine.SubscriptionCount(), 0u) << row.name;
    }
}

// Two subscriptions kept side by side. A third one with keep false leaves only itself, yet each of
// the three requests got its own SubscribeResponse.
TEST_F(InteractionModel, KeepSubscriptionsFalseReplacesThePeersEarlierOnes) {
    subscribe(0, 60, {{1, kOnOff, 0}}, true);
    subscribe(0, 60, {{0, kBasic, 1}}, true);
    EXPECT_EQ(engine.SubscriptionCount(), 2u);
    subscribe(0, 60, {{1, kOnOff, 0}}, false);
    EXPECT_EQ(engine.SubscriptionCount(), 1u);
    EXPECT_EQ(client.OfType(MsgType::SubscribeResponse).size(), 3u);
}

// One controller's subscriptions may fill the pool, yet each other fabric still gets the share it is
// promised: its subscription takes the place of one of the fabric holding the most, down to that
// fabric's own share, and beyond its share a fabric is refused ResourceExhausted.
TEST_F(InteractionModel, AFabricBelowItsShareTakesTheRoomOfTheFabricHoldingTheMost) {
    // The number of subscriptions the test expects each fabric to be guaranteed.
    constexpr size_t kShare = InteractionModelEngine::kSubscriptionsPerFabric;
    // A CASE pair on the given fabric, with session ids derived from it so the two pairs don't
    // collide: fabric 1 gets 0x0101 and 0x0201, fabric 2 gets 0x0102 and 0x0202.
    const auto pair_on = [](uint8_t fabric) {
        transport_test::PairIdentity identity;
        identity.fabric = fabric;
        identity.a_session_id = uint16_t(0x0100 + fabric);
        identity.b_session_id = uint16_t(0x0200 + fabric);
        return transport_test::make_secure_pair(a, b, chip::SecureSession::Type::kCASE, identity);
    };
    const transport_test::SessionPair hub = pair_on(1), other = pair_on(2);
    im_test::Client hubClient, otherClient;
    // The status of one subscribe over the client's session: Success for its SubscribeResponse.
    const auto subscribe_as = [&](im_test::Client& on) {
        // Only messages after this index count, so an earlier subscribe's answer cannot end the
        // wait.
        const size_t before = on.received.size();
        locked([&] {
            EXPECT_EQ(
                on.Send(MsgType::SubscribeRequest, im_test::subscribe_request(0, 60, {{1, kOnOff, 0}}, true)),
                CHIP_NO_ERROR);
        });
        EXPECT_TRUE(vexa_sim::run_until(
            [&] {
                for (size_t i = before; i < on.received.size(); ++i) {
                    if (on.received[i].type == MsgType::SubscribeResponse ||
                        on.received[i].type == MsgType::StatusResponse)
                        return true;
                }
                return false;
            },
            5000));
        const im_test::Received& last = on.received.back();
        // A StatusResponse whose status cannot be read maps to status 0.
        return last.type == MsgType::SubscribeResponse ? Status::Success
                                                       : Status(im_test::status_of(last.payload).value_or(0));
    };
    locked([&] {
        hubClient.Attach(a, hub.a);
        otherClient.Attach(a, other.a);
    });
    // The hub fills all but one place and the other fabric takes the last, so the pool is full
    // with the other fabric holding one.
    for (size_t i = 0; i < InteractionModelEngine::kMaxSubscriptions - 1; ++i)
        ASSERT_EQ(subscribe_as(hubClient), Status::Success) << i;
    ASSERT_EQ(subscribe_as(otherClient), Status::Success);
    ASSERT_EQ(engine.SubscriptionCount(), InteractionModelEngine::kMaxSubscriptions);

    // The pool is full: the other fabric's next ones take the hub's places, up to its share.
    for (size_t i = 1; i < kShare; ++i) EXPECT_EQ(subscribe_as(otherClient), Status::Success) << i;
    // Past its share the other fabric is refused. The hub is refused too, and the pool stays full.
    EXPECT_EQ(subscribe_as(otherClient), Status::ResourceExhausted);
    EXPECT_EQ(subscribe_as(hubClient), Status::ResourceExhausted);
    EXPECT_EQ(engine.SubscriptionCount(), InteractionModelEngine::kMaxSubscriptions);
    EXPECT_TRUE(matter_test::log_holds("Subscription of fabric 1 ended for one of fabric 2"));

    // Every survivor reports a change (on exchanges the device opens, which the node hands to the
    // client attached last).
    const auto change_reports = [&] {
        size_t count = 0;
        for (const im_test::Client* on : {&hubClient, &otherClient}) {
            for (const im_test::Received& message : on->OfType(MsgType::ReportData))
                count += message.fromDevice;
        }
        return count;
    };
    // One change must give exactly one report for each of the kMaxSubscriptions survivors. The
    // extra 100 ms shows that no further report follows.
    locked([&] { model.SetOnOff(!model.onOff); });
    EXPECT_TRUE(vexa_sim::run_until(
        [&] { return change_reports() == InteractionModelEngine::kMaxSubscriptions; }, 5000));
    vexa_sim::run_for(100);
    EXPECT_EQ(change_reports(), InteractionModelEngine::kMaxSubscriptions);
    // Unregisters node a's interaction-model handler and expires both device-side sessions. That
    // ends their subscriptions, as the session test shows, before hubClient and otherClient go out
    // of scope.
    locked([&] {
        a.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(chip::Protocols::kInteractionModel);
        b.sessions.ExpireSession(*hub.b);
        b.sessions.ExpireSession(*other.b);
    });
}

// A minimum of 10 s above a maximum of 5 s is refused with InvalidAction, and no subscription is
// kept.
TEST_F(InteractionModel, SubscribeWithACeilingBelowItsFloorIsRefused) {
    subscribe(10, 5, {{1, kOnOff, 0}});
    EXPECT_EQ(status_response(), std::optional<uint8_t>(uint8_t(Status::InvalidAction)));
    EXPECT_EQ(engine.SubscriptionCount(), 0u);
}

// ---- Pools ----

TEST_F(InteractionModel, FullPoolsAnswerResourceExhaustedOrBusy) {
    // Chunked reads left waiting for their acknowledgement hold their handlers.
    client.ackReports = false;
    // Each whole-node read is chunked. With reports unacknowledged, every one stops after its
    // first chunk and keeps its handler, so kMaxReadHandlers reads fill the pool. Even a
    // one-attribute read is then refused ResourceExhausted.
    for (size_t i = 0; i < InteractionModelEngine::kMaxReadHandlers; ++i)
        send(MsgType::ReadRequest, im_test::read_request({{kAny, kAnyCluster, kAnyAttribute}}), 200);
    EXPECT_EQ(engine.ActiveReadCount(), InteractionModelEngine::kMaxReadHandlers);
    client.received.clear();
    send(MsgType::ReadRequest, im_test::read_request({{1, kOnOff, 0}}), 200);
    EXPECT_EQ(status_response(), std::optional<uint8_t>(uint8_t(Status::ResourceExhausted)));

    client.ackReports = true;
    // Reports are acknowledged again. kMaxSubscriptions subscriptions, each kept, fill that pool,
    // and the next one is refused ResourceExhausted.
    for (size_t i = 0; i < InteractionModelEngine::kMaxSubscriptions; ++i) subscribe(0, 60, {{1, kOnOff, 0}});
    EXPECT_EQ(engine.SubscriptionCount(), InteractionModelEngine::kMaxSubscriptions);
    client.received.clear();
    subscribe(0, 60, {{1, kOnOff, 0}});
    EXPECT_EQ(status_response(), std::optional<uint8_t>(uint8_t(Status::ResourceExhausted)));

    // Timed requests waiting for their action.
    client.hold = true;
    // Each TimedRequest opens a 3000 ms window, far longer than the 100 ms run, so all of them
    // stay waiting. One more is refused with Busy, not ResourceExhausted.
    for (size_t i = 0; i < InteractionModelEngine::kMaxTimedHandlers; ++i)
        send(MsgType::TimedRequest, im_test::timed_request(3000), 100);
    client.received.clear();
    send(MsgType::TimedRequest, im_test::timed_request(3000), 100);
    EXPECT_EQ(status_response(), std::optional<uint8_t>(uint8_t(Status::Busy)));
}

// ---- Malformed ----

TEST_F(InteractionModel, MalformedRequestsAreAnsweredInvalidAction) {
    auto raw = [](std::initializer_list<uint8_t> bytes) { return Bytes(bytes); };
    // A path list holding only a list index under context tag 5, the form of a read of one list
    // item.
    auto path_with_index = im_test::message([](TLVWriter& w) -> CHIP_ERROR {
        chip::TLV::TLVType list, path;
        ReturnErrorOnFailure(w.StartContainer(ContextTag(0), chip::TLV::kTLVType_Array, list));
        ReturnErrorOnFailure(w.StartContainer(chip::TLV::AnonymousTag(), chip::TLV::kTLVType_List, path));
        ReturnErrorOnFailure(w.Put(ContextTag(5), uint16_t(1)));
        ReturnErrorOnFailure(w.EndContainer(path));
        return w.EndContainer(list);
    });
    const struct {
        const char* name;
        MsgType type;
        Bytes payload;
    } rows[] = {
        {"empty read", MsgType::ReadRequest, im_test::message([](TLVWriter&) { return CHIP_NO_ERROR; })},
        {"read that is no structure", MsgType::ReadRequest, raw({0x18})},
        {"read cut short", MsgType::ReadRequest, raw({0x15, 0x36, 0x00, 0x17})},
        {"read of one list item", MsgType::ReadRequest, path_with_index},
        {"read of a cluster attribute on every cluster", MsgType::ReadRequest,
         im_test::read_request({{1, kAnyCluster, 0x0001}})},
        {"subscribe without intervals", MsgType::SubscribeRequest, im_test::read_request({{1, kOnOff, 0}})},
        {"write without data", MsgType::WriteRequest,
         im_test::message([](TLVWriter& w) { return w.PutBoolean(ContextTag(1), false); })},
        {"invoke of an incomplete path", MsgType::InvokeCommandRequest,
         im_test::message([](TLVWriter& w) -> CHIP_ERROR {
             chip::TLV::TLVType list, data, path;
             ReturnErrorOnFailure(w.StartContainer(ContextTag(2), chip::TLV::kTLVType_Array, list));
             ReturnErrorOnFailure(
                 w.StartContainer(chip::TLV::AnonymousTag(), chip::TLV::kTLVType_Structure, data));
             ReturnErrorOnFailure(w.StartContainer(ContextTag(0), chip::TLV::kTLVType_List, path));
             ReturnErrorOnFailure(w.Put(ContextTag(1), kOnOff));
             ReturnErrorOnFailure(w.EndContainer(path));
             ReturnErrorOnFailure(w.EndContainer(data));
             return w.EndContainer(list);
         })},
        {"timed without a time", MsgType::TimedRequest,
         im_test::message([](TLVWriter&) { return CHIP_NO_ERROR; })},
        {"unsolicited report", MsgType::ReportData,
         im_test::message([](TLVWriter&) { return CHIP_NO_ERROR; })},
        {"unsolicited status", MsgType::StatusResponse, im_test::timed_request(0)},
        {"unknown opcode", MsgType(0x0B), raw({0x15, 0x18})},
        {"garbage", MsgType::InvokeCommandRequest, raw({0xFF, 0xFF, 0x00, 0x17, 0x33})},
    };
    // Every malformed message, whatever its type, is answered with a StatusResponse InvalidAction.
    // Each row gets 500 ms.
    for (const auto& row : rows) {
        client.received.clear();
        send(row.type, row.payload, 500);
        EXPECT_EQ(status_response(), std::optional<uint8_t>(uint8_t(Status::InvalidAction))) << row.name;
    }
    // Nothing the malformed messages started may be left behind: no read handler, no subscription,
    // no command run, and no open exchange on the device.
    EXPECT_EQ(engine.ActiveReadCount(), 0u);
    EXPECT_EQ(engine.SubscriptionCount(), 0u);
    locked([&] {
        EXPECT_EQ(model.invokes, 0);
        EXPECT_EQ(b.exchanges.ActiveExchangeCount(), 0u);
    });
}

}  // namespace
