// The access-control and group-key-management clusters over the interaction model, with the access
// control list as the engine's checker, against the device's tables: the ACL read fabric-filtered and
// not, written with its statuses, what it then grants and denies, a chunked write of the ACL that keeps
// its writer in, and the key sets' commands and statuses, across a restart and the removal of a fabric.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "callback.h"
#include "endpoint_config.h"
#include "fabric_test_support.h"
#include "ids.h"
#include "im_test_client.h"
#include "matter/data_model/AccessControl.h"
#include "matter/data_model/AccessControlCluster.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/data_model/CodegenDataModelProvider.h"
#include "matter/data_model/GroupKeyManagementCluster.h"
#include "matter/im/InteractionModelEngine.h"
#include "matter_test_support.h"
#include "transport_test_support.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace {

using namespace chip;
using Access::AuthMode;
using Access::Entry;
using Access::Privilege;
using app::AttributePathParams;
using app::ConcreteCommandPath;
using im_test::Bytes;
using im_test::MsgType;
using im_test::Path;
using im_test::Status;
using TLV::ContextTag;
using TLV::TLVWriter;
using transport_test::Node;

constexpr ClusterId kAclCluster = app::Clusters::AccessControl::Id;
constexpr ClusterId kGroupKeys = app::Clusters::GroupKeyManagement::Id;
constexpr ClusterId kOnOff = app::Clusters::OnOff::Id;
constexpr ClusterId kDescriptor = app::Clusters::Descriptor::Id;
constexpr NodeId kAdmin = 0x1111;
constexpr NodeId kOperator = 0x2222;
constexpr NodeId kOtherAdmin = 0x4444;
const AttributePathParams kAclPath{0, kAclCluster, 0x0000};

Entry MakeEntry(Privilege privilege, NodeId subject, AuthMode authMode = AuthMode::kCase) {
    Entry entry;
    entry.privilege = privilege;
    entry.authMode = authMode;
    entry.subjects[entry.subjectCount++] = subject;
    return entry;
}

im_test::DataFn EntryData(const Entry& entry) {
    return [entry](TLVWriter& w, TLV::Tag tag) -> CHIP_ERROR {
        TLV::TLVType outer;
        ReturnErrorOnFailure(w.StartContainer(tag, TLV::kTLVType_Structure, outer));
        ReturnErrorOnFailure(Access::AccessControl::EncodeEntryFields(w, entry));
        return w.EndContainer(outer);
    };
}

im_test::DataFn ListData(const std::vector<Entry>& entries) {
    return [entries](TLVWriter& w, TLV::Tag tag) -> CHIP_ERROR {
        TLV::TLVType outer;
        ReturnErrorOnFailure(w.StartContainer(tag, TLV::kTLVType_Array, outer));
        for (const Entry& entry : entries) ReturnErrorOnFailure(EntryData(entry)(w, TLV::AnonymousTag()));
        return w.EndContainer(outer);
    };
}

// A list item of the ACL: its members by tag.
std::map<uint32_t, Bytes> Members(const Bytes& item) {
    std::map<uint32_t, Bytes> members;
    TLV::TLVReader reader;
    reader.Init(item.data(), item.size());
    TLV::TLVType outer;
    EXPECT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    while (reader.Next().IsSuccess())
        members[TLV::TagNumFromTag(reader.GetTag())] = im_test::element_bytes(reader);
    return members;
}

class SecurityClusters : public ::testing::Test {
protected:
    static Node a, b;
    im_test::Client client;
    transport_test::SessionPair admin, operator_, otherAdmin, pase;
    app::AttributeStore store;
    app::CodegenDataModelProvider provider{store, app::DispatchSingleClusterCommand};
    FabricTable fabrics;
    Access::AccessControl acl;
    app::Clusters::AccessControl::AccessControlServer aclServer;
    app::Clusters::GroupKeyManagement::GroupKeyManagementServer groupKeys;
    app::InteractionModelEngine& engine = *app::InteractionModelEngine::GetInstance();
    FabricIndex fabric = kUndefinedFabricIndex;

    void SetUp() override {
        transport_test::start(a, b);
        auto pair = [&](NodeId controller, FabricIndex on, uint16_t id) {
            return transport_test::make_secure_pair(a, b, SecureSession::Type::kCASE,
                                                    {controller, 0xD0D0, on, id, uint16_t(id + 1)});
        };
        admin = pair(kAdmin, 1, 0x100);
        operator_ = pair(kOperator, 1, 0x200);
        otherAdmin = pair(kOtherAdmin, 2, 0x300);
        pase = transport_test::make_secure_pair(a, b, SecureSession::Type::kPASE, {0, 0, 0, 0x400, 0x401});
        locked([&] {
            ASSERT_EQ(store.Init(app::GeneratedEndpoints(), b.storage, emberAfClusterInitCallback),
                      CHIP_NO_ERROR);
            ASSERT_EQ(fabrics.Init(&b.storage), CHIP_NO_ERROR);
            VexaSimHostScope host;
            fabric_test::Controller controller;
            controller.Init(0xFAB1);
            fabric = fabric_test::CommitFabric(fabrics, controller, 0xD0D0, Bytes(16, 0x4A));
        });
        ASSERT_EQ(fabric, 1);
        StartClusters();
        locked([&] {
            ASSERT_EQ(acl.CreateAdminEntry(1, kAdmin), CHIP_NO_ERROR);
            ASSERT_EQ(acl.CreateAdminEntry(2, kOtherAdmin), CHIP_NO_ERROR);
            ASSERT_EQ(engine.Init(&b.exchanges, &provider, &acl), CHIP_NO_ERROR);
            client.Attach(a, admin.a);
        });
    }
    void TearDown() override {
        locked([&] {
            engine.Shutdown();
            StopClusters();
            fabrics.Shutdown();
            store.Shutdown();
        });
    }

    void StartClusters() {
        locked([&] {
            ASSERT_EQ(acl.Init(b.storage, fabrics), CHIP_NO_ERROR);
            ASSERT_EQ(aclServer.Init(acl), CHIP_NO_ERROR);
            ASSERT_EQ(groupKeys.Init(fabrics, b.storage), CHIP_NO_ERROR);
        });
    }
    void StopClusters() {
        groupKeys.Shutdown();
        aclServer.Shutdown();
        acl.Shutdown();
    }

    static void locked(const std::function<void()>& fn) { ASSERT_TRUE(matter_test::with_stack_lock(fn)); }

    // The request on the session, with what came back before forgotten.
    void send(const transport_test::SessionPair& as, MsgType type, const Bytes& payload, bool held = false) {
        client.session = as.a;
        client.received.clear();
        client.reports = im_test::ReportReader();
        locked([&] { EXPECT_EQ(client.Send(type, payload, held), CHIP_NO_ERROR); });
        vexa_sim::run_for(2000);
    }
    Bytes only(MsgType type) {
        const auto all = client.OfType(type);
        EXPECT_EQ(all.size(), 1u) << "messages of type " << int(type);
        return all.empty() ? Bytes() : all[0].payload;
    }
    std::vector<uint8_t> write(const transport_test::SessionPair& as,
                               const std::vector<im_test::WriteItem>& items) {
        send(as, MsgType::WriteRequest, im_test::write_request(items));
        std::vector<uint8_t> statuses;
        for (const auto& status : im_test::write_statuses(only(MsgType::WriteResponse)))
            statuses.push_back(status.status);
        return statuses;
    }
    // The attribute as the session reads it; an empty item list for a status.
    im_test::Attribute read(const transport_test::SessionPair& as, AttributePathParams path,
                            bool fabricFiltered = true) {
        send(as, MsgType::ReadRequest, im_test::read_request({path}, {}, 0, fabricFiltered));
        return client.reports.attributes[Path{path.mEndpointId, path.mClusterId, path.mAttributeId}];
    }
    std::vector<Entry> aclEntries(const transport_test::SessionPair& as) {
        std::vector<Entry> entries;
        for (const Bytes& item : read(as, kAclPath).items) {
            TLV::TLVReader reader;
            reader.Init(item.data(), item.size());
            EXPECT_EQ(reader.Next(), CHIP_NO_ERROR);
            Entry entry;
            EXPECT_EQ(Access::AccessControl::DecodeEntry(reader, entry), CHIP_NO_ERROR);
            entries.push_back(entry);
        }
        return entries;
    }
    im_test::InvokeResult invoke(const transport_test::SessionPair& as, CommandId command,
                                 im_test::FieldsFn fields) {
        send(as, MsgType::InvokeCommandRequest,
             im_test::invoke_request({{ConcreteCommandPath(0, kGroupKeys, command), std::nullopt, fields}}));
        const auto results = im_test::invoke_results(only(MsgType::InvokeCommandResponse));
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? im_test::InvokeResult{} : results[0];
    }
};
Node SecurityClusters::a;
Node SecurityClusters::b;

TEST_F(SecurityClusters, AclReadsAreFabricScopedAndAWriteChangesWhatItsFabricGrants) {
    const auto own = aclEntries(admin);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].privilege, Privilege::kAdminister);
    EXPECT_EQ(own[0].Subjects()[0], kAdmin);
    EXPECT_EQ(aclEntries(otherAdmin)[0].Subjects()[0], kOtherAdmin);
    // Unfiltered, another fabric's entry shows its fabric index alone.
    const auto all = read(admin, kAclPath, false).items;
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(Members(all[0]).size(), 5u);
    EXPECT_EQ(Members(all[0])[0xFE], Bytes({0x04, 1}));
    EXPECT_EQ(Members(all[1]).size(), 1u);
    EXPECT_EQ(Members(all[1])[0xFE], Bytes({0x04, 2}));
    EXPECT_EQ(im_test::as_uint(read(admin, {0, kAclCluster, 0x0004}).value), 4u);

    // Before the admin grants it, the operator can do nothing.
    EXPECT_EQ(read(operator_, {1, kOnOff, 0x0000}).status, uint8_t(Status::UnsupportedAccess));
    Entry operate = MakeEntry(Privilege::kOperate, kOperator);
    operate.targets[operate.targetCount++] = Access::Target{std::nullopt, EndpointId(1), std::nullopt};
    EXPECT_EQ(write(admin, {{kAclPath, ListData({own[0], operate})}}), std::vector<uint8_t>{0});
    EXPECT_EQ(aclEntries(admin).size(), 2u);
    EXPECT_EQ(aclEntries(otherAdmin).size(), 1u);

    auto u16 = [](uint16_t v) { return [v](TLVWriter& w, TLV::Tag t) { return w.Put(t, v); }; };
    auto u8 = [](uint8_t v) { return [v](TLVWriter& w, TLV::Tag t) { return w.Put(t, v); }; };
    EXPECT_FALSE(read(operator_, {1, kOnOff, 0x0000}).status.has_value());
    EXPECT_EQ(write(operator_, {{{1, kOnOff, 0x4001}, u16(5)}}), std::vector<uint8_t>{0});
    // StartUpOnOff needs Manage, the root endpoint is outside the target, the ACL needs Administer.
    EXPECT_EQ(write(operator_, {{{1, kOnOff, 0x4003}, u8(1)}}),
              std::vector<uint8_t>{uint8_t(Status::UnsupportedAccess)});
    EXPECT_EQ(read(operator_, {0, kDescriptor, 0x0000}).status, uint8_t(Status::UnsupportedAccess));
    EXPECT_EQ(write(operator_, {{kAclPath, ListData({MakeEntry(Privilege::kAdminister, kOperator)})}}),
              std::vector<uint8_t>{uint8_t(Status::UnsupportedAccess)});
    // Another fabric's admin is no one on this one's entries.
    EXPECT_EQ(aclEntries(admin).size(), 2u);

    // The commissioner's PASE session administers, but has no fabric's list to write before AddNOC.
    EXPECT_TRUE(read(pase, kAclPath).items.empty());
    EXPECT_EQ(write(pase, {{kAclPath, ListData({operate})}}),
              std::vector<uint8_t>{uint8_t(Status::UnsupportedAccess)});

    const struct {
        const char* what;
        std::vector<Entry> entries;
        Status status;
    } refused[] = {
        {"a PASE entry", {MakeEntry(Privilege::kAdminister, 1, AuthMode::kPase)}, Status::ConstraintError},
        {"a CAT of version 0", {MakeEntry(Privilege::kView, 0xFFFFFFFD00010000)}, Status::ConstraintError},
        {"more than a fabric holds", std::vector<Entry>(5, operate), Status::ResourceExhausted},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(write(admin, {{kAclPath, ListData(row.entries)}}),
                  std::vector<uint8_t>{uint8_t(row.status)})
            << row.what;
        EXPECT_EQ(aclEntries(admin).size(), 2u) << row.what;
    }
}

// A list too long for one message comes as an empty list and appends: emptying the ACL must not take
// away the writer's right to the appends that follow.
TEST_F(SecurityClusters, AChunkedAclWriteKeepsItsWriterIn) {
    const Entry adminEntry = MakeEntry(Privilege::kAdminister, kAdmin);
    const Entry view = MakeEntry(Privilege::kView, kOperator);
    client.hold = true;
    client.session = admin.a;
    send(admin, MsgType::WriteRequest, im_test::write_request({{kAclPath, ListData({})}}, false, true));
    send(admin, MsgType::WriteRequest,
         im_test::write_request({{kAclPath, EntryData(adminEntry), true}, {kAclPath, EntryData(view), true}}),
         true);
    const auto statuses = im_test::write_statuses(only(MsgType::WriteResponse));
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].status, 0);
    EXPECT_EQ(statuses[1].status, 0);
    client.hold = false;
    const auto entries = aclEntries(admin);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].privilege, Privilege::kView);
}

TEST_F(SecurityClusters, KeySetsAreWrittenReadWithoutTheirKeysListedAndRemoved) {
    auto keySet = [](uint16_t id, std::vector<std::pair<size_t, uint64_t>> epochs, uint8_t policy = 0) {
        return [=](TLVWriter& w) -> CHIP_ERROR {
            TLV::TLVType outer;
            ReturnErrorOnFailure(w.StartContainer(ContextTag(0), TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(w.Put(ContextTag(0), id));
            ReturnErrorOnFailure(w.Put(ContextTag(1), policy));
            for (uint8_t epoch = 0; epoch < 3; ++epoch) {
                if (epoch < epochs.size()) {
                    const Bytes key(epochs[epoch].first, uint8_t(0xA0 + epoch));
                    ReturnErrorOnFailure(w.Put(ContextTag(2 + 2 * epoch), ByteSpan(key.data(), key.size())));
                    ReturnErrorOnFailure(w.Put(ContextTag(3 + 2 * epoch), epochs[epoch].second));
                } else {
                    ReturnErrorOnFailure(w.PutNull(ContextTag(2 + 2 * epoch)));
                    ReturnErrorOnFailure(w.PutNull(ContextTag(3 + 2 * epoch)));
                }
            }
            return w.EndContainer(outer);
        };
    };
    auto id = [](uint16_t v) { return [v](TLVWriter& w) { return w.Put(ContextTag(0), v); }; };
    constexpr uint8_t kSuccess = 0;
    const struct {
        const char* what;
        im_test::FieldsFn fields;
        uint8_t status;
    } writes[] = {
        {"key set 0 is the IPK's", keySet(0, {{16, 1}}), uint8_t(Status::InvalidCommand)},
        {"no fields", [](TLVWriter&) { return CHIP_NO_ERROR; }, uint8_t(Status::InvalidCommand)},
        {"no epoch key", keySet(7, {}), uint8_t(Status::InvalidCommand)},
        {"a start time of 0", keySet(7, {{16, 0}}), uint8_t(Status::InvalidCommand)},
        {"a short key", keySet(7, {{15, 1}}), uint8_t(Status::ConstraintError)},
        {"epochs out of order", keySet(7, {{16, 5}, {16, 5}}), uint8_t(Status::InvalidCommand)},
        {"cache-and-sync", keySet(7, {{16, 1}}, 1), uint8_t(Status::ConstraintError)},
        {"one epoch", keySet(7, {{16, 1}}), kSuccess},
        {"the same id replaced", keySet(7, {{16, 1}, {16, 2}, {16, 3}}), kSuccess},
        {"a second", keySet(8, {{16, 9}}), kSuccess},
        {"a third besides the IPK", keySet(9, {{16, 9}}), uint8_t(Status::ResourceExhausted)},
    };
    for (const auto& row : writes) EXPECT_EQ(invoke(admin, 0x00, row.fields).status, row.status) << row.what;

    // Read back without keys; the IPK as key set 0.
    auto readBack = [&](uint16_t set) { return invoke(admin, 0x01, id(set)); };
    const auto seven = readBack(7);
    EXPECT_EQ(seven.path.mCommandId, 0x02u);
    TLV::TLVReader reader;
    reader.Init(seven.fields.data(), seven.fields.size());
    std::map<uint32_t, Bytes> fields;
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    TLV::TLVType outer, structure;
    ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    ASSERT_EQ(reader.EnterContainer(structure), CHIP_NO_ERROR);
    while (reader.Next().IsSuccess())
        fields[TLV::TagNumFromTag(reader.GetTag())] = im_test::element_bytes(reader);
    const Bytes kNull = {0x14};
    EXPECT_EQ(im_test::as_uint(fields[0]), 7u);
    EXPECT_EQ(fields[2], kNull);
    EXPECT_EQ(fields[4], kNull);
    EXPECT_EQ(fields[6], kNull);
    EXPECT_EQ(im_test::as_uint(fields[3]), 1u);
    EXPECT_EQ(im_test::as_uint(fields[7]), 3u);
    EXPECT_EQ(readBack(0).path.mCommandId, 0x02u);
    EXPECT_EQ(readBack(5).status, uint8_t(Status::NotFound));
    // Fabric 2 has no IPK here and sees none of fabric 1's sets.
    EXPECT_EQ(invoke(otherAdmin, 0x01, id(7)).status, uint8_t(Status::NotFound));

    auto indices = [&](const transport_test::SessionPair& as) {
        const Bytes response = invoke(as, 0x04, [](TLVWriter&) { return CHIP_NO_ERROR; }).fields;
        return response;
    };
    // {0: [0, 7, 8]}
    EXPECT_EQ(indices(admin), Bytes({0x15, 0x36, 0x00, 0x04, 0x00, 0x04, 0x07, 0x04, 0x08, 0x18, 0x18}));
    EXPECT_EQ(indices(otherAdmin), Bytes({0x15, 0x36, 0x00, 0x18, 0x18}));

    // The operator may not manage keys.
    EXPECT_EQ(invoke(operator_, 0x04, [](TLVWriter&) { return CHIP_NO_ERROR; }).status,
              uint8_t(Status::UnsupportedAccess));

    EXPECT_EQ(invoke(admin, 0x03, id(0)).status, uint8_t(Status::InvalidCommand));
    EXPECT_EQ(invoke(admin, 0x03, id(5)).status, uint8_t(Status::NotFound));
    EXPECT_EQ(invoke(admin, 0x03, id(8)).status, kSuccess);
    EXPECT_EQ(readBack(8).status, uint8_t(Status::NotFound));

    // Kept across a restart; gone with the fabric.
    locked([&] { StopClusters(); });
    StartClusters();
    EXPECT_EQ(groupKeys.KeySetCount(1), 1u);
    EXPECT_EQ(readBack(7).path.mCommandId, 0x02u);
    locked([&] { ASSERT_EQ(fabrics.Delete(1), CHIP_NO_ERROR); });
    EXPECT_EQ(groupKeys.KeySetCount(1), 0u);
    EXPECT_EQ(acl.GetEntryCount(1), 0u);
    locked([&] { StopClusters(); });
    StartClusters();
    EXPECT_EQ(groupKeys.KeySetCount(1), 0u);
}

TEST_F(SecurityClusters, TheNodeKeepsNoGroups) {
    EXPECT_EQ(im_test::as_uint(read(admin, {0, kGroupKeys, 0x0002}).value), 0u);
    EXPECT_EQ(im_test::as_uint(read(admin, {0, kGroupKeys, 0x0003}).value), 3u);
    EXPECT_TRUE(read(admin, {0, kGroupKeys, 0x0001}).items.empty());
    const AttributePathParams map{0, kGroupKeys, 0x0000};
    auto mapList = [](std::vector<std::pair<uint16_t, uint16_t>> entries) {
        return [entries](TLVWriter& w, TLV::Tag tag) -> CHIP_ERROR {
            TLV::TLVType outer, entry;
            ReturnErrorOnFailure(w.StartContainer(tag, TLV::kTLVType_Array, outer));
            for (const auto& [group, set] : entries) {
                ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, entry));
                ReturnErrorOnFailure(w.Put(ContextTag(1), group));
                ReturnErrorOnFailure(w.Put(ContextTag(2), set));
                ReturnErrorOnFailure(w.EndContainer(entry));
            }
            return w.EndContainer(outer);
        };
    };
    EXPECT_EQ(write(admin, {{map, mapList({})}}), std::vector<uint8_t>{0});
    EXPECT_EQ(write(admin, {{map, mapList({{1, 7}})}}),
              std::vector<uint8_t>{uint8_t(Status::ResourceExhausted)});
    EXPECT_EQ(write(admin, {{map, mapList({{1, 0}})}}),
              std::vector<uint8_t>{uint8_t(Status::ConstraintError)});
    EXPECT_TRUE(read(admin, map).items.empty());
}

}  // namespace
