// The server as the device runs it, with a controller of our own on a second stack instance joined by
// the loopback: its start refused twice or without storage; PASE through the opened window and a read
// of OnOff through the interaction model over it; a fabric in the table with its operational record
// and a CASE session on it; a removed fabric taking its sessions and record along; a factory reset
// leaving an empty table and storage and a stack that answers again, without a restart of the device.
#include "matter/server/Server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "OnOffServer.h"
#include "attestation_test_support.h"
#include "core/memmgr.h"
#include "ids.h"
#include "im_test_client.h"
#include "matter/ConfigurationManager.h"
#include "matter/PlatformManager.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/dnssd/Advertiser.h"
#include "matter_test_support.h"
#include "pase_vectors.h"
#include "server_test_support.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace {

using namespace chip;
namespace Clusters = app::Clusters;
using matter_test::with_stack_lock;
using transport_test::Node;

constexpr NodeId kDeviceNode = 0x00000000DEDE0001ull;
constexpr FabricId kFabricId = 0xFAB000000000001Dull;

// The configuration manager's reset as the device's does it: the erase of the key-value data runs as
// work on the loop.
class ErasingConfiguration : public matter_test::FakeConfigurationManager {
public:
    transport_test::MemoryStorage* storage = nullptr;
    int resets = 0;

    void InitiateFactoryReset() override {
        EXPECT_EQ(DeviceLayer::PlatformMgr().ScheduleWork(Erase, intptr_t(this)), CHIP_NO_ERROR);
    }

private:
    static void Erase(intptr_t self) {
        auto* config = reinterpret_cast<ErasingConfiguration*>(self);
        VexaSimHostScope host;
        config->storage->values.clear();
        ++config->resets;
    }
};

// The public events as the application sees them.
std::vector<uint16_t> events;
void record_event(const DeviceLayer::ChipDeviceEvent* event, intptr_t) {
    VexaSimHostScope host;
    events.push_back(event->Type);
}
size_t count_events(uint16_t type) {
    return size_t(std::count(events.begin(), events.end(), type));
}

class ServerTest : public ::testing::Test {
protected:
    static Node controller;
    static transport_test::Loopback device;
    static transport_test::MemoryStorage storage;
    static server_test::PaseCommissionable commissionable;
    static ErasingConfiguration configuration;

    void SetUp() override {
        matter_test::boot();
        ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
        server_test::join(controller, device);
        configuration.storage = &storage;
        ASSERT_TRUE(with_stack_lock([&] {
            ASSERT_EQ(transport_test::start_node(controller), CHIP_NO_ERROR);
            DeviceLayer::SetCommissionableDataProvider(&commissionable);
            DeviceLayer::SetConfigurationMgr(&configuration);
            ASSERT_EQ(DeviceLayer::PlatformMgr().AddEventHandler(record_event, 0), CHIP_NO_ERROR);
        }));
    }

    static ServerInitParams params() {
        ServerInitParams params;
        params.persistentStorageDelegate = &storage;
        params.transport = &device;
        params.accessChecker = &Access::GetAccessControl();
        return params;
    }

    static CHIP_ERROR init(const ServerInitParams& p = params()) {
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        EXPECT_TRUE(with_stack_lock([&] { err = Server::GetInstance().Init(p); }));
        return err;
    }

    static void open_window() {
        CHIP_ERROR err = CHIP_ERROR_INTERNAL;
        EXPECT_TRUE(with_stack_lock([&] {
            err = Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow();
        }));
        EXPECT_EQ(err, CHIP_NO_ERROR);
    }

    // OnOff of endpoint 1 as a read over session reports it (a value or a status); nullopt without an
    // answer.
    static std::optional<im_test::Attribute> read_on_off_report(SecureSession* session) {
        im_test::Client client;
        EXPECT_TRUE(with_stack_lock([&] {
            client.Attach(controller, session);
            EXPECT_EQ(client.Send(
                          im_test::MsgType::ReadRequest,
                          im_test::read_request({app::AttributePathParams(1, Clusters::OnOff::Id, 0x0000)})),
                      CHIP_NO_ERROR);
        }));
        const bool answered = vexa_sim::run_until(
            [&] { return !client.OfType(im_test::MsgType::ReportData).empty() || client.timeouts > 0; },
            5000);
        EXPECT_TRUE(with_stack_lock([&] {
            controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
            if (client.exchange != nullptr) client.exchange->Abort();
        }));
        const auto it = client.reports.attributes.find(im_test::Path{1, Clusters::OnOff::Id, 0x0000});
        if (!answered || it == client.reports.attributes.end()) return std::nullopt;
        return it->second;
    }

    // The value; nullopt without one.
    static std::optional<bool> read_on_off(SecureSession* session) {
        const std::optional<im_test::Attribute> report = read_on_off_report(session);
        if (!report || report->status) return std::nullopt;
        return im_test::as_bool(report->value);
    }

    static void set_on_off(bool on) {
        ASSERT_TRUE(with_stack_lock([&] {
            EXPECT_EQ(OnOffServer::Instance()->setOnOffValue(1, on ? 0x01 : 0x00, false),
                      Protocols::InteractionModel::Status::Success);
        }));
    }

    // The device's end of the session the controller holds.
    static SecureSession* device_session(uint16_t controllerPeerSessionId) {
        SecureSession* found = nullptr;
        EXPECT_TRUE(with_stack_lock([&] {
            found = Server::GetInstance().GetSecureSessionManager().FindSecureSessionByLocalId(
                controllerPeerSessionId);
        }));
        return found;
    }

    static const Dnssd::MdnsResponder& records() { return Dnssd::ServiceAdvertiser::Instance().Responder(); }

    // The records as they go on the air, as text.
    static std::string announcement() {
        std::string text;
        EXPECT_TRUE(with_stack_lock([&] {
            uint8_t out[Dnssd::kMaxMdnsMessageSize];
            const size_t n = records().Announcement(MutableByteSpan(out));
            VexaSimHostScope host;
            text.assign(reinterpret_cast<const char*>(out), n);
        }));
        return text;
    }

    static uint8_t fabric_count() {
        uint8_t count = 0xFF;
        EXPECT_TRUE(with_stack_lock([&] { count = Server::GetInstance().GetFabricTable().FabricCount(); }));
        return count;
    }

    // The running server with the device on the root's fabric, and the controller's CASE session
    // with it.
    SecureSession* commission(bool admin = true, const std::vector<uint32_t>& cats = {}) {
        EXPECT_EQ(init(), CHIP_NO_ERROR);
        EXPECT_EQ(records().OperationalCount(), 0u);
        EXPECT_TRUE(with_stack_lock([&] {
            root.Init(kFabricId);
            index = fabric_test::CommitFabric(Server::GetInstance().GetFabricTable(), root, kDeviceNode,
                                              fabric_test::Bytes(std::begin(server_test::kIpkEpochKey),
                                                                 std::end(server_test::kIpkEpochKey)));
        }));
        // AddNOC's entry for the commissioner.
        if (admin) {
            EXPECT_TRUE(with_stack_lock([&] {
                EXPECT_EQ(
                    Access::GetAccessControl().CreateAdminEntry(index, server_test::CaseInitiator::kNodeId),
                    CHIP_NO_ERROR);
            }));
        }
        initiator.Init(root, cats);
        return initiator.Establish(controller, device.address, kDeviceNode);
    }

    // The events of one read over session.
    static std::vector<im_test::Event> read_events(SecureSession* session,
                                                   const im_test::EventRequest& request) {
        im_test::Client client;
        EXPECT_TRUE(with_stack_lock([&] {
            client.Attach(controller, session);
            EXPECT_EQ(client.Send(im_test::MsgType::ReadRequest, im_test::read_events_request(request)),
                      CHIP_NO_ERROR);
        }));
        EXPECT_TRUE(vexa_sim::run_until(
            [&] { return client.reports.suppressResponse || client.timeouts > 0; }, 5000));
        EXPECT_TRUE(with_stack_lock([&] {
            controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
            if (client.exchange != nullptr) client.exchange->Abort();
        }));
        return client.reports.events;
    }

    fabric_test::Controller root;
    server_test::CaseInitiator initiator;
    FabricIndex index = kUndefinedFabricIndex;
};

// A member of an event's data structure, as an unsigned number; nullopt when it is missing or null.
std::optional<uint64_t> event_field(const im_test::Event& event, uint8_t tag) {
    TLV::TLVReader reader;
    reader.Init(event.data.data(), event.data.size());
    TLV::TLVType outer;
    if (!reader.Next().IsSuccess() || !reader.EnterContainer(outer).IsSuccess()) return std::nullopt;
    while (reader.Next().IsSuccess()) {
        uint64_t value = 0;
        if (reader.GetTag() == TLV::ContextTag(tag) && reader.Get(value).IsSuccess()) return value;
    }
    return std::nullopt;
}

const im_test::Event* find_event(const std::vector<im_test::Event>& events, ClusterId cluster,
                                 EventId event) {
    for (const im_test::Event& found : events) {
        if (found.path.cluster == cluster && found.path.attribute == event && !found.status) return &found;
    }
    return nullptr;
}

Node ServerTest::controller;
transport_test::Loopback ServerTest::device;
transport_test::MemoryStorage ServerTest::storage;
server_test::PaseCommissionable ServerTest::commissionable;
ErasingConfiguration ServerTest::configuration;

TEST_F(ServerTest, StartIsRefusedWithoutStorageAndWhileRunningAndWorksAgainAfterShutdown) {
    ServerInitParams none = params();
    none.persistentStorageDelegate = nullptr;
    EXPECT_EQ(init(none), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_FALSE(Server::GetInstance().IsInitialized());
    ASSERT_EQ(init(), CHIP_NO_ERROR);
    EXPECT_EQ(init(), CHIP_ERROR_INCORRECT_STATE);
    EXPECT_EQ(Server::GetInstance().GetSecuredPort(), CHIP_PORT);

    ASSERT_TRUE(with_stack_lock([] { Server::GetInstance().Shutdown(); }));
    EXPECT_FALSE(Server::GetInstance().IsInitialized());
    vexa_sim::run_for(100);
    EXPECT_EQ(count_events(DeviceLayer::DeviceEventType::kServerShuttingDown), 1u);
    ASSERT_EQ(init(), CHIP_NO_ERROR);
    open_window();
    EXPECT_NE(server_test::pase(controller, device.address), nullptr);
}

TEST_F(ServerTest, PaseThroughTheOpenedWindowReadsOnOffThroughTheDataModel) {
    ASSERT_EQ(init(), CHIP_NO_ERROR);
    EXPECT_EQ(server_test::pase(controller, device.address), nullptr);
    EXPECT_FALSE(records().HasCommissionable());

    open_window();
    EXPECT_TRUE(records().HasCommissionable());
    SecureSession* session = server_test::pase(controller, device.address);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
    set_on_off(true);
    EXPECT_EQ(read_on_off(session), std::optional<bool>(true));
}

TEST_F(ServerTest, ACommittedFabricIsAdvertisedAndTakesCase) {
    SecureSession* session = commission();
    ASSERT_NE(session, nullptr);

    // The record a controller resolves before CASE: <compressed fabric id>-<node id>.
    uint64_t compressed = 0;
    ASSERT_TRUE(with_stack_lock([&] {
        compressed =
            Server::GetInstance().GetFabricTable().FindFabricWithIndex(index)->GetCompressedFabricId();
    }));
    char instance[40];
    snprintf(instance, sizeof(instance), "%016llX-%016llX", static_cast<unsigned long long>(compressed),
             static_cast<unsigned long long>(kDeviceNode));
    EXPECT_EQ(records().OperationalCount(), 1u);
    EXPECT_NE(announcement().find(instance), std::string::npos) << instance;

    SecureSession* ours = device_session(session->GetPeerSessionId());
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->GetSecureSessionType(), SecureSession::Type::kCASE);
    EXPECT_EQ(ours->GetFabricIndex(), index);
    EXPECT_EQ(ours->GetPeerNodeId(), server_test::CaseInitiator::kNodeId);
    EXPECT_EQ(ours->GetLocalNodeId(), kDeviceNode);
    EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
}

// Administrators of as many ecosystems as the table holds: each fabric's record is on the air, the last
// one's while AddNOC has left it pending, and that fabric's controller takes CASE with the device.
TEST_F(ServerTest, EveryFabricTheTableHoldsIsAdvertisedAndTakesCase) {
    ASSERT_EQ(init(), CHIP_NO_ERROR);
    const fabric_test::Bytes ipk(std::begin(server_test::kIpkEpochKey), std::end(server_test::kIpkEpochKey));
    std::vector<fabric_test::Controller> roots(FabricTable::kMaxFabrics);
    std::vector<std::string> instances;
    FabricIndex last = kUndefinedFabricIndex;
    ASSERT_TRUE(with_stack_lock([&] {
        FabricTable& table = Server::GetInstance().GetFabricTable();
        for (size_t i = 0; i < roots.size(); ++i) {
            roots[i].Init(kFabricId + i);
            const NodeId node = kDeviceNode + i;
            last = i + 1 < roots.size() ? fabric_test::CommitFabric(table, roots[i], node, ipk)
                                        : fabric_test::AddPendingFabric(table, roots[i], node, ipk);
            ASSERT_NE(last, kUndefinedFabricIndex) << i;
            EXPECT_EQ(Access::GetAccessControl().CreateAdminEntry(last, server_test::CaseInitiator::kNodeId),
                      CHIP_NO_ERROR);
            char instance[40];
            snprintf(
                instance, sizeof(instance), "%016llX-%016llX",
                static_cast<unsigned long long>(table.FindFabricWithIndex(last)->GetCompressedFabricId()),
                static_cast<unsigned long long>(node));
            instances.push_back(instance);
        }
    }));
    EXPECT_EQ(records().OperationalCount(), FabricTable::kMaxFabrics);
    const std::string onAir = announcement();
    for (const std::string& instance : instances)
        EXPECT_NE(onAir.find(instance), std::string::npos) << instance;
    for (const std::string& line : matter_test::log_messages())
        EXPECT_EQ(line.find("not advertised"), std::string::npos) << line;

    initiator.Init(roots.back());
    SecureSession* session = initiator.Establish(controller, device.address, kDeviceNode + roots.size() - 1);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(device_session(session->GetPeerSessionId())->GetFabricIndex(), last);
    EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
}

TEST_F(ServerTest, TheAccessControlListDecidesWhatACasePeerMayRead) {
    SecureSession* session = commission(/*admin=*/false);
    ASSERT_NE(session, nullptr);
    const std::optional<im_test::Attribute> denied = read_on_off_report(session);
    ASSERT_TRUE(denied.has_value());
    EXPECT_EQ(denied->status,
              std::optional<uint8_t>(uint8_t(Protocols::InteractionModel::Status::UnsupportedAccess)));

    ASSERT_TRUE(with_stack_lock([&] {
        EXPECT_EQ(Access::GetAccessControl().CreateAdminEntry(index, server_test::CaseInitiator::kNodeId),
                  CHIP_NO_ERROR);
    }));
    EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
}

// The commissioner's admin entry read back over CASE from the access-control cluster, and the IPK as
// the fabric's one key set from the group-key-management cluster.
TEST_F(ServerTest, TheAccessControlAndGroupKeyClustersAnswerOverCase) {
    SecureSession* session = commission();
    ASSERT_NE(session, nullptr);
    im_test::Client client;
    client.hold = true;
    ASSERT_TRUE(with_stack_lock([&] {
        client.Attach(controller, session);
        EXPECT_EQ(client.Send(im_test::MsgType::ReadRequest, im_test::read_request({app::AttributePathParams(
                                                                 0, Clusters::AccessControl::Id, 0x0000)})),
                  CHIP_NO_ERROR);
    }));
    vexa_sim::run_for(2000);
    const auto& acl = client.reports.attributes[im_test::Path{0, Clusters::AccessControl::Id, 0x0000}];
    ASSERT_EQ(acl.items.size(), 1u);
    TLV::TLVReader reader;
    reader.Init(acl.items[0].data(), acl.items[0].size());
    Access::Entry entry;
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    ASSERT_EQ(Access::AccessControl::DecodeEntry(reader, entry), CHIP_NO_ERROR);
    EXPECT_EQ(entry.privilege, Access::Privilege::kAdminister);
    ASSERT_EQ(entry.subjectCount, 1u);
    EXPECT_EQ(entry.subjects[0], server_test::CaseInitiator::kNodeId);

    ASSERT_TRUE(with_stack_lock([&] {
        EXPECT_EQ(client.Send(im_test::MsgType::InvokeCommandRequest,
                              im_test::invoke_request(
                                  {im_test::Command({0, Clusters::GroupKeyManagement::Id, 0x04})})),
                  CHIP_NO_ERROR);
    }));
    vexa_sim::run_for(2000);
    const auto responses = client.OfType(im_test::MsgType::InvokeCommandResponse);
    ASSERT_EQ(responses.size(), 1u);
    const auto results = im_test::invoke_results(responses[0].payload);
    ASSERT_EQ(results.size(), 1u);
    // {0: [0]}
    EXPECT_EQ(results[0].fields, im_test::Bytes({0x15, 0x36, 0x00, 0x04, 0x00, 0x18, 0x18}));
    ASSERT_TRUE(with_stack_lock([&] {
        controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
        if (client.exchange != nullptr) client.exchange->Abort();
    }));
}

// A CAT of the peer's NOC goes with its CASE session to the access check: an entry for the tag at the
// NOC's version or an earlier one grants, one for a later version does not.
TEST_F(ServerTest, ACatOfThePeersNocIsMatchedByTheEntriesForIt) {
    SecureSession* session = commission(/*admin=*/false, {0xABCD0002});
    ASSERT_NE(session, nullptr);
    auto grant = [&](NodeId subject) {
        Access::Entry entry;
        entry.privilege = Access::Privilege::kView;
        entry.subjects[entry.subjectCount++] = subject;
        ASSERT_TRUE(with_stack_lock([&] {
            EXPECT_EQ(
                Access::GetAccessControl().ReplaceEntries(index, std::span<const Access::Entry>(&entry, 1)),
                CHIP_NO_ERROR);
        }));
    };
    grant(0xFFFFFFFDABCD0003);
    EXPECT_EQ(read_on_off(session), std::nullopt);
    grant(0xFFFFFFFDABCD0002);
    EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
}

// The commissioning's order: PASE in the window, AddNOC's pending fabric advertised and taking CASE
// before it is committed, then commissioning complete.
TEST_F(ServerTest, APendingFabricIsAdvertisedForCaseAndCommissioningCompleteClosesTheWindow) {
    ASSERT_EQ(init(), CHIP_NO_ERROR);
    open_window();
    SecureSession* commissioning = server_test::pase(controller, device.address);
    ASSERT_NE(commissioning, nullptr);
    EXPECT_FALSE(records().HasCommissionable());
    ASSERT_TRUE(with_stack_lock([&] {
        root.Init(kFabricId);
        index = fabric_test::AddPendingFabric(
            Server::GetInstance().GetFabricTable(), root, kDeviceNode,
            fabric_test::Bytes(std::begin(server_test::kIpkEpochKey), std::end(server_test::kIpkEpochKey)));
        EXPECT_EQ(Access::GetAccessControl().CreateAdminEntry(index, server_test::CaseInitiator::kNodeId),
                  CHIP_NO_ERROR);
    }));
    EXPECT_EQ(records().OperationalCount(), 1u);
    EXPECT_FALSE(records().HasCommissionable());
    initiator.Init(root);
    SecureSession* operational = initiator.Establish(controller, device.address, kDeviceNode);
    ASSERT_NE(operational, nullptr);

    ASSERT_TRUE(with_stack_lock([&] {
        EXPECT_EQ(Server::GetInstance().GetFabricTable().CommitPendingFabricData(), CHIP_NO_ERROR);
        DeviceLayer::ChipDeviceEvent complete{};
        complete.Type = DeviceLayer::DeviceEventType::kCommissioningComplete;
        EXPECT_EQ(DeviceLayer::PlatformMgr().PostEvent(&complete), CHIP_NO_ERROR);
    }));
    vexa_sim::run_for(100);
    EXPECT_FALSE(Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
    EXPECT_EQ(device_session(commissioning->GetPeerSessionId()), nullptr);
    EXPECT_FALSE(records().HasCommissionable());
    EXPECT_EQ(records().OperationalCount(), 1u);
    EXPECT_EQ(read_on_off(operational), std::optional<bool>(false));
}

TEST_F(ServerTest, ARemovedFabricEndsItsSessionsAndItsRecordButNotOthers) {
    SecureSession* operational = commission();
    ASSERT_NE(operational, nullptr);
    open_window();
    SecureSession* commissioning = server_test::pase(controller, device.address);
    ASSERT_NE(commissioning, nullptr);
    const uint16_t caseId = operational->GetPeerSessionId();

    ASSERT_TRUE(with_stack_lock(
        [&] { EXPECT_EQ(Server::GetInstance().GetFabricTable().Delete(index), CHIP_NO_ERROR); }));
    vexa_sim::run_for(100);
    EXPECT_EQ(fabric_count(), 0);
    EXPECT_EQ(records().OperationalCount(), 0u);
    EXPECT_EQ(device_session(caseId), nullptr);
    EXPECT_EQ(read_on_off(operational), std::nullopt);
    // The commissioning session belongs to no fabric and stays.
    EXPECT_EQ(read_on_off(commissioning), std::optional<bool>(false));
}

TEST_F(ServerTest, FactoryResetEmptiesTheTableAndStorageAndTheStackAnswersAgain) {
    SecureSession* operational = commission();
    ASSERT_NE(operational, nullptr);
    // Stored values the restarted stack would act on if it still found them: the light on at start.
    ASSERT_TRUE(with_stack_lock([] {
        EXPECT_EQ(app::AttributeStore::Instance()->Set(
                      app::ConcreteAttributePath(1, Clusters::OnOff::Id, 0x4003), uint8_t(1)),
                  CHIP_NO_ERROR);
    }));
    set_on_off(true);
    const uint16_t caseId = operational->GetPeerSessionId();
    // The application follows the fabric count, as the Matter service does.
    struct Removals : FabricTable::Delegate {
        int count = 0;
        void OnFabricRemoved(const FabricTable&, FabricIndex) override { ++count; }
    } removals;
    ASSERT_TRUE(with_stack_lock([&] {
        EXPECT_EQ(Server::GetInstance().GetFabricTable().AddFabricDelegate(&removals), CHIP_NO_ERROR);
    }));

    Server::ScheduleFactoryReset();
    vexa_sim::run_for(1000);
    EXPECT_EQ(configuration.resets, 1);
    EXPECT_EQ(removals.count, 1);
    EXPECT_EQ(count_events(DeviceLayer::DeviceEventType::kServerShuttingDown), 1u);
    EXPECT_TRUE(Server::GetInstance().IsInitialized());
    EXPECT_EQ(fabric_count(), 0);
    EXPECT_EQ(records().OperationalCount(), 0u);
    {
        VexaSimHostScope host;
        for (const auto& [key, value] : storage.values) EXPECT_NE(key.rfind("f/", 0), 0u) << key;
    }
    EXPECT_EQ(device_session(caseId), nullptr);
    EXPECT_EQ(read_on_off(operational), std::nullopt);

    // Commissionable again, with the light's state back at its default.
    open_window();
    SecureSession* session = server_test::pase(controller, device.address);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
    // And the application still hears of the fabrics.
    ASSERT_TRUE(with_stack_lock([&] {
        FabricTable& table = Server::GetInstance().GetFabricTable();
        const FabricIndex again = fabric_test::CommitFabric(
            table, root, kDeviceNode,
            fabric_test::Bytes(std::begin(server_test::kIpkEpochKey), std::end(server_test::kIpkEpochKey)));
        EXPECT_EQ(table.Delete(again), CHIP_NO_ERROR);
        table.RemoveFabricDelegate(&removals);
    }));
    EXPECT_EQ(removals.count, 2);
}

// The boot's StartUp and BootReason for any reader; an ACL entry added over CASE told to the fabric's
// subscription at once (an urgent path) as AccessControlEntryChanged, numbered above the boot's events;
// an EventMin leaves out what the reader has seen; and a path the device does not declare (the
// Reachable attribute's event) is answered with its status.
TEST_F(ServerTest, TheBootsEventsAndAnAclWriteAreReadAndReportedToASubscription) {
    SecureSession* session = commission();
    ASSERT_NE(session, nullptr);
    const std::vector<im_test::Event> boot = read_events(
        session, {{{0, std::nullopt, std::nullopt, false}, {0, Clusters::BasicInformation::Id, 0x03, false}},
                  std::nullopt});
    const im_test::Event* startUp = find_event(boot, Clusters::BasicInformation::Id, 0x00);
    const im_test::Event* bootReason = find_event(boot, Clusters::GeneralDiagnostics::Id, 0x03);
    ASSERT_NE(startUp, nullptr);
    ASSERT_NE(bootReason, nullptr);
    EXPECT_EQ(startUp->priority, 2u);
    EXPECT_EQ(bootReason->priority, 2u);
    EXPECT_TRUE(event_field(*startUp, 0).has_value());
    EXPECT_TRUE(event_field(*bootReason, 0).has_value());
    EXPECT_TRUE(startUp->systemTimestamp.has_value());
    EXPECT_LT(startUp->number, bootReason->number);
    size_t unsupported = 0;
    for (const im_test::Event& event : boot) {
        if (event.status ==
            std::optional<uint8_t>(uint8_t(Protocols::InteractionModel::Status::UnsupportedEvent)))
            ++unsupported;
    }
    EXPECT_EQ(unsupported, 1u);

    im_test::Client subscriber;
    ASSERT_TRUE(with_stack_lock([&] {
        subscriber.Attach(controller, session);
        EXPECT_EQ(subscriber.Send(
                      im_test::MsgType::SubscribeRequest,
                      im_test::subscribe_events_request(
                          0, 600, {{{0, Clusters::AccessControl::Id, std::nullopt, true}}, std::nullopt})),
                  CHIP_NO_ERROR);
    }));
    ASSERT_TRUE(vexa_sim::run_until(
        [&] { return !subscriber.OfType(im_test::MsgType::SubscribeResponse).empty(); }, 5000));
    EXPECT_TRUE(subscriber.reports.events.empty());

    // An Operate entry for another node, appended.
    const uint64_t writtenAt = vexa_sim::now_ms();
    ASSERT_TRUE(with_stack_lock([&] {
        EXPECT_EQ(subscriber.Send(im_test::MsgType::WriteRequest,
                                  im_test::write_request({im_test::WriteItem(
                                      app::AttributePathParams(0, Clusters::AccessControl::Id, 0x0000),
                                      [](TLV::TLVWriter& w, TLV::Tag tag) -> CHIP_ERROR {
                                          TLV::TLVType entry, subjects;
                                          ReturnErrorOnFailure(
                                              w.StartContainer(tag, TLV::kTLVType_Structure, entry));
                                          ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), uint8_t(3)));
                                          ReturnErrorOnFailure(w.Put(TLV::ContextTag(2), uint8_t(2)));
                                          ReturnErrorOnFailure(w.StartContainer(
                                              TLV::ContextTag(3), TLV::kTLVType_Array, subjects));
                                          ReturnErrorOnFailure(w.Put(TLV::AnonymousTag(), uint64_t(0x1234)));
                                          ReturnErrorOnFailure(w.EndContainer(subjects));
                                          ReturnErrorOnFailure(w.PutNull(TLV::ContextTag(4)));
                                          return w.EndContainer(entry);
                                      },
                                      /*append=*/true)})),
                  CHIP_NO_ERROR);
    }));
    ASSERT_TRUE(vexa_sim::run_until([&] { return !subscriber.reports.events.empty(); }, 5000));
    EXPECT_LT(vexa_sim::now_ms() - writtenAt, 1000u);
    ASSERT_EQ(subscriber.reports.events.size(), 1u);
    const im_test::Event& changed = subscriber.reports.events[0];
    EXPECT_EQ(changed.path.cluster, 0x001Fu);
    EXPECT_EQ(changed.path.attribute, 0x00u);
    EXPECT_EQ(changed.priority, 1u);
    EXPECT_GT(changed.number, bootReason->number);
    EXPECT_EQ(event_field(changed, 1), std::optional<uint64_t>(server_test::CaseInitiator::kNodeId));
    EXPECT_EQ(event_field(changed, 2), std::nullopt);
    EXPECT_EQ(event_field(changed, 3), std::optional<uint64_t>(1));  // Added
    EXPECT_EQ(event_field(changed, 0xFE), std::optional<uint64_t>(index));
    ASSERT_TRUE(with_stack_lock([&] {
        controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
        if (subscriber.exchange != nullptr) subscriber.exchange->Abort();
    }));

    // From the change on, only the change.
    const std::vector<im_test::Event> since = read_events(session, {{im_test::EventPath{}}, changed.number});
    ASSERT_EQ(since.size(), 1u);
    EXPECT_EQ(since[0].number, changed.number);
}

// RemoveFabric over the fabric's own session: Leave is recorded, naming the fabric, before it goes.
TEST_F(ServerTest, ARemovedFabricLeavesALeaveEventNamingIt) {
    SecureSession* session = commission();
    ASSERT_NE(session, nullptr);
    const im_test::InvokeResult result =
        server_test::invoke_root(controller, session, Clusters::OperationalCredentials::Id, 0x0A,
                                 [&](TLV::TLVWriter& w) { return w.Put(TLV::ContextTag(0), index); });
    EXPECT_EQ(server_test::member(result, 0), im_test::Bytes({0x04, 0x00}));
    ASSERT_TRUE(vexa_sim::run_until([&] { return fabric_count() == 0; }, 5000));
    std::vector<uint64_t> left;
    ASSERT_TRUE(with_stack_lock([&] {
        app::EventRecord record;
        for (app::EventNumber from = 0; app::EventManagement::GetInstance().FirstFrom(from, record);
             from = record.number + 1) {
            if (record.path.mClusterId != Clusters::BasicInformation::Id || record.path.mEventId != 0x02)
                continue;
            VexaSimHostScope host;
            im_test::Event event;
            event.data = {0x15};
            event.data.insert(event.data.end(), record.fields.begin(), record.fields.end());
            event.data.push_back(0x18);
            left.push_back(event_field(event, 0).value_or(0xFF));
        }
    }));
    EXPECT_EQ(left, std::vector<uint64_t>({index}));
}

// A restart of the stack: ShutDown recorded, and the new StartUp numbered above it.
TEST_F(ServerTest, EventNumbersRiseAcrossARestartOfTheStack) {
    SecureSession* session = commission();
    ASSERT_NE(session, nullptr);
    const im_test::Event* first = nullptr;
    const std::vector<im_test::Event> before =
        read_events(session, {{{0, Clusters::BasicInformation::Id, 0x00, false}}, std::nullopt});
    first = find_event(before, Clusters::BasicInformation::Id, 0x00);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(with_stack_lock([] { Server::GetInstance().Shutdown(); }));
    ASSERT_EQ(init(), CHIP_NO_ERROR);
    // The log as the stack holds it now: ShutDown, then the new StartUp.
    std::vector<std::pair<EventId, app::EventNumber>> after;
    ASSERT_TRUE(with_stack_lock([&] {
        app::EventRecord record;
        for (app::EventNumber from = first->number + 1;
             app::EventManagement::GetInstance().FirstFrom(from, record); from = record.number + 1) {
            VexaSimHostScope host;
            if (record.path.mClusterId == Clusters::BasicInformation::Id)
                after.emplace_back(record.path.mEventId, record.number);
        }
    }));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].first, 0x01u);
    EXPECT_EQ(after[1].first, 0x00u);
    EXPECT_GT(after[1].second, after[0].second);
}

// An administrator on the first fabric opens an enhanced window with a verifier of its own (the PASE
// vectors' passcode, which the device's own data does not share here: its discriminator differs) and
// a second commissioner takes PASE in it and adds its fabric; the cluster names the opener meanwhile.
TEST_F(ServerTest, OpenCommissioningWindowLetsASecondCommissionerAddItsFabric) {
    static attestation_test::FakeAttestation attestation;
    ASSERT_EQ(attestation.dacKey.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
    Credentials::SetDeviceAttestationCredentialsProvider(&attestation);
    SecureSession* session = commission();
    ASSERT_NE(session, nullptr);
    im_test::Client admin;
    admin.hold = true;
    ASSERT_TRUE(with_stack_lock([&] {
        admin.Attach(controller, session);
        EXPECT_EQ(admin.Send(im_test::MsgType::TimedRequest, im_test::timed_request(1000)), CHIP_NO_ERROR);
    }));
    ASSERT_TRUE(
        vexa_sim::run_until([&] { return !admin.OfType(im_test::MsgType::StatusResponse).empty(); }, 5000));
    constexpr uint16_t kDiscriminator = 0x0123;
    ASSERT_TRUE(with_stack_lock([&] {
        EXPECT_EQ(
            admin.Send(im_test::MsgType::InvokeCommandRequest,
                       im_test::invoke_request(
                           {im_test::Command(
                               {0, Clusters::AdministratorCommissioning::Id, 0x00}, std::nullopt,
                               [](TLV::TLVWriter& w) -> CHIP_ERROR {
                                   ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint16_t(300)));
                                   ReturnErrorOnFailure(
                                       w.Put(TLV::ContextTag(1), ByteSpan(pase_vectors::kVerifier)));
                                   ReturnErrorOnFailure(w.Put(TLV::ContextTag(2), kDiscriminator));
                                   ReturnErrorOnFailure(w.Put(TLV::ContextTag(3), pase_vectors::kIterations));
                                   return w.Put(TLV::ContextTag(4), ByteSpan(pase_vectors::kSalt));
                               })},
                           true),
                       true),
            CHIP_NO_ERROR);
    }));
    ASSERT_TRUE(vexa_sim::run_until(
        [&] { return !admin.OfType(im_test::MsgType::InvokeCommandResponse).empty(); }, 5000));
    const auto results =
        im_test::invoke_results(admin.OfType(im_test::MsgType::InvokeCommandResponse)[0].payload);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, std::optional<uint8_t>(0));
    EXPECT_EQ(results[0].clusterStatus, std::nullopt);
    ASSERT_TRUE(with_stack_lock([&] {
        controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
        if (admin.exchange != nullptr) admin.exchange->Abort();
        const auto& window = Server::GetInstance().GetCommissioningWindowManager();
        EXPECT_EQ(
            window.CommissioningWindowStatusForCluster(),
            app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum::kEnhancedWindowOpen);
        EXPECT_EQ(window.GetAdminFabricIndex(), std::optional<FabricIndex>(index));
    }));
    // Advertised as an enhanced window, under the administrator's discriminator.
    EXPECT_TRUE(records().HasCommissionable());
    EXPECT_NE(announcement().find("CM=2"), std::string::npos);
    EXPECT_NE(announcement().find("D=291"), std::string::npos);

    SecureSession* pase = server_test::pase(controller, device.address);
    ASSERT_NE(pase, nullptr);
    fabric_test::Controller second;
    second.Init(kFabricId + 1);
    const FabricIndex added = server_test::add_fabric_over_pase(controller, pase, second, kDeviceNode + 1);
    EXPECT_NE(added, kUndefinedFabricIndex);
    EXPECT_NE(added, index);
    EXPECT_EQ(fabric_count(), 2);
}

// A hub subscribed on its fabric's only session while another fabric's controller restarts again and
// again, each time leaving its earlier session behind on the device: the hub's session stays and its
// subscription goes on reporting.
TEST_F(ServerTest, AnotherControllersRestartsLeaveAHubsSubscribedSessionAlone) {
    ASSERT_EQ(init(), CHIP_NO_ERROR);
    fabric_test::Controller hubRoot, otherRoot;
    const fabric_test::Bytes ipk(std::begin(server_test::kIpkEpochKey), std::end(server_test::kIpkEpochKey));
    ASSERT_TRUE(with_stack_lock([&] {
        FabricTable& table = Server::GetInstance().GetFabricTable();
        hubRoot.Init(kFabricId);
        otherRoot.Init(kFabricId + 1);
        for (FabricIndex added : {fabric_test::CommitFabric(table, hubRoot, kDeviceNode, ipk),
                                  fabric_test::CommitFabric(table, otherRoot, kDeviceNode + 1, ipk)}) {
            EXPECT_EQ(Access::GetAccessControl().CreateAdminEntry(added, server_test::CaseInitiator::kNodeId),
                      CHIP_NO_ERROR);
        }
    }));
    server_test::CaseInitiator hub, other;
    hub.Init(hubRoot);
    other.Init(otherRoot);
    other.sessionId = server_test::CaseInitiator::kSessionId + 1;
    SecureSession* hubSession = hub.Establish(controller, device.address, kDeviceNode);
    ASSERT_NE(hubSession, nullptr);
    im_test::Client subscriber;
    ASSERT_TRUE(with_stack_lock([&] {
        subscriber.Attach(controller, hubSession);
        EXPECT_EQ(subscriber.Send(im_test::MsgType::SubscribeRequest,
                                  im_test::subscribe_request(0, 60, {{1, Clusters::OnOff::Id, 0x0000}})),
                  CHIP_NO_ERROR);
    }));
    ASSERT_TRUE(vexa_sim::run_until(
        [&] { return !subscriber.OfType(im_test::MsgType::SubscribeResponse).empty(); }, 5000));

    for (size_t restart = 0; restart < SessionManager::kMaxSecureSessions + 2; ++restart) {
        SCOPED_TRACE(restart);
        SecureSession* session = other.Establish(controller, device.address, kDeviceNode + 1);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
        ASSERT_TRUE(with_stack_lock([&] { controller.sessions.ExpireSession(*session); }));
    }
    EXPECT_NE(device_session(hubSession->GetPeerSessionId()), nullptr);

    // The reads took the node's handler for reports; the hub's client takes it back.
    ASSERT_TRUE(with_stack_lock([&] { subscriber.Attach(controller, hubSession); }));
    const size_t before = subscriber.OfType(im_test::MsgType::ReportData).size();
    set_on_off(true);
    ASSERT_TRUE(vexa_sim::run_until(
        [&] { return subscriber.OfType(im_test::MsgType::ReportData).size() > before; }, 5000));
    EXPECT_TRUE(subscriber.OfType(im_test::MsgType::ReportData).back().fromDevice);
    EXPECT_EQ(read_on_off(hubSession), std::optional<bool>(true));
}

// Every fabric the device can hold subscribed as CapabilityMinima promises: all are held, each reports a
// change, a fabric past its share is refused ResourceExhausted, and the heap stays within its budget.
TEST_F(ServerTest, EveryFabricHoldsItsPromisedSubscriptionsWithinTheHeapBudget) {
    ASSERT_EQ(init(), CHIP_NO_ERROR);
    size_t idleFree = 0;
    ASSERT_TRUE(with_stack_lock([&] { idleFree = memmgr_get_free_heap(); }));
    constexpr size_t kShare = Clusters::BasicInformation::kSubscriptionsPerFabric;
    const fabric_test::Bytes ipk(std::begin(server_test::kIpkEpochKey), std::end(server_test::kIpkEpochKey));
    std::vector<fabric_test::Controller> roots(FabricTable::kMaxFabrics);
    std::vector<server_test::CaseInitiator> initiators(roots.size());
    std::vector<SecureSession*> sessions;
    ASSERT_TRUE(with_stack_lock([&] {
        for (size_t i = 0; i < roots.size(); ++i) {
            roots[i].Init(kFabricId + i);
            const FabricIndex added = fabric_test::CommitFabric(Server::GetInstance().GetFabricTable(),
                                                                roots[i], kDeviceNode + i, ipk);
            EXPECT_EQ(Access::GetAccessControl().CreateAdminEntry(added, server_test::CaseInitiator::kNodeId),
                      CHIP_NO_ERROR);
        }
    }));
    for (size_t i = 0; i < roots.size(); ++i) {
        initiators[i].Init(roots[i]);
        initiators[i].sessionId = uint16_t(server_test::CaseInitiator::kSessionId + i);
        sessions.push_back(initiators[i].Establish(controller, device.address, kDeviceNode + i));
        ASSERT_NE(sessions.back(), nullptr) << i;
    }
    im_test::Client client;
    // One subscribe over the session: Success for its SubscribeResponse, else the status it was refused.
    const auto subscribe = [&](SecureSession* session) {
        const size_t before = client.received.size();
        EXPECT_TRUE(with_stack_lock([&] {
            client.Attach(controller, session);
            EXPECT_EQ(
                client.Send(im_test::MsgType::SubscribeRequest,
                            im_test::subscribe_request(0, 60, {{1, Clusters::OnOff::Id, 0x0000}}, true)),
                CHIP_NO_ERROR);
        }));
        const auto answered = [&] {
            for (size_t i = before; i < client.received.size(); ++i) {
                if (client.received[i].type == im_test::MsgType::SubscribeResponse ||
                    client.received[i].type == im_test::MsgType::StatusResponse)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(vexa_sim::run_until(answered, 5000));
        const im_test::Received& last = client.received.back();
        return last.type == im_test::MsgType::SubscribeResponse
                   ? 0
                   : int(im_test::status_of(last.payload).value_or(0));
    };
    for (SecureSession* session : sessions) {
        for (size_t n = 0; n < kShare; ++n) ASSERT_EQ(subscribe(session), 0) << n;
    }
    size_t held = 0;
    ASSERT_TRUE(
        with_stack_lock([&] { held = app::InteractionModelEngine::GetInstance()->SubscriptionCount(); }));
    EXPECT_EQ(held, kShare * FabricTable::kMaxFabrics);
    EXPECT_EQ(subscribe(sessions[0]), int(Protocols::InteractionModel::Status::ResourceExhausted));

    size_t total = 0, free = 0, minimumFree = 0;
    ASSERT_TRUE(with_stack_lock([&] {
        total = memmgr_get_total_heap();
        free = memmgr_get_free_heap();
        minimumFree = memmgr_get_minimum_free_heap();
    }));
    const size_t budget = total * 70 / 100;
    std::printf(
        "heap with %zu subscriptions on %zu fabrics: %zu bytes in use (%zu more than the started "
        "stack without fabrics), %zu at the low-water mark, of %zu\n",
        held, roots.size(), total - free, idleFree - free, total - minimumFree, total);
    RecordProperty("heap_in_use", std::to_string(total - free));
    RecordProperty("heap_low_water", std::to_string(total - minimumFree));
    EXPECT_LE(total - free, budget);
    EXPECT_LE(total - minimumFree, budget);

    // A change reaches every subscription, on exchanges the device opens.
    const auto change_reports = [&] {
        size_t count = 0;
        for (const im_test::Received& message : client.OfType(im_test::MsgType::ReportData))
            count += message.fromDevice;
        return count;
    };
    set_on_off(true);
    EXPECT_TRUE(vexa_sim::run_until([&] { return change_reports() == held; }, 10000)) << change_reports();
    ASSERT_TRUE(with_stack_lock([&] {
        controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
    }));
}

// A restarted controller on its new CASE session, while the device still holds the subscriptions of its
// earlier one: its event and attribute subscriptions, sent together and each replacing what the peer
// held, are both answered with a SubscribeResponse and both report.
// A controller that answers the priming reports at once, and one that acknowledges them first and
// answers after a while, as one slow to take a report in does.
class SubscriptionsSentTogether : public ServerTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SubscriptionsSentTogether, AreBothEstablishedAlsoForARestartedController) {
    SecureSession* session = commission();
    ASSERT_NE(session, nullptr);
    const im_test::EventRequest everything{{im_test::EventPath{}}, std::nullopt};
    const auto subscribe_both = [&](im_test::Client& events, im_test::Client& attributes) {
        events.answerDelayMs = attributes.answerDelayMs = GetParam();
        ASSERT_TRUE(with_stack_lock([&] {
            events.Attach(controller, session);
            attributes.Attach(controller, session);
            EXPECT_EQ(events.Send(im_test::MsgType::SubscribeRequest,
                                  im_test::subscribe_events_request(0, 60, everything)),
                      CHIP_NO_ERROR);
            EXPECT_EQ(attributes.Send(im_test::MsgType::SubscribeRequest,
                                      im_test::subscribe_request(0, 60, {{1, Clusters::OnOff::Id, 0x0000}})),
                      CHIP_NO_ERROR);
        }));
        const auto answered = [](const im_test::Client& c) {
            return !c.OfType(im_test::MsgType::SubscribeResponse).empty() ||
                   !c.OfType(im_test::MsgType::StatusResponse).empty() || c.timeouts > 0;
        };
        EXPECT_TRUE(vexa_sim::run_until([&] { return answered(events) && answered(attributes); }, 10000));
        for (const im_test::Client* c : {&events, &attributes}) {
            EXPECT_EQ(c->OfType(im_test::MsgType::SubscribeResponse).size(), 1u);
            for (const im_test::Received& m : c->OfType(im_test::MsgType::StatusResponse))
                ADD_FAILURE() << "answered " << int(im_test::status_of(m.payload).value_or(0xFF));
        }
    };
    im_test::Client before[2];
    subscribe_both(before[0], before[1]);

    // The controller restarts: its end of the session is gone, the device's stays with both subscriptions.
    ASSERT_TRUE(with_stack_lock([&] {
        controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
        controller.sessions.ExpireSession(*session);
    }));
    session = initiator.Establish(controller, device.address, kDeviceNode);
    ASSERT_NE(session, nullptr);
    im_test::Client events, attributes;
    subscribe_both(events, attributes);
    size_t held = 0;
    ASSERT_TRUE(
        with_stack_lock([&] { held = app::InteractionModelEngine::GetInstance()->SubscriptionCount(); }));
    EXPECT_EQ(held, 2u);

    const size_t reports = attributes.OfType(im_test::MsgType::ReportData).size();
    set_on_off(true);
    EXPECT_TRUE(vexa_sim::run_until(
        [&] { return attributes.OfType(im_test::MsgType::ReportData).size() > reports; }, 5000));
    ASSERT_TRUE(with_stack_lock([&] {
        controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
    }));
}

INSTANTIATE_TEST_SUITE_P(ServerTest, SubscriptionsSentTogether, ::testing::Values(0u, 500u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 0 ? std::string("AnsweredAtOnce")
                                                    : std::string("AnsweredAfterTheirAck");
                         });

// Controllers that exit without closing their sessions: five CASE sessions forgotten by their
// controller fill the device's table, yet a sixth is served, and so is a new commissioning's PASE.
TEST_F(ServerTest, FiveAbandonedSessionsLeaveRoomForASixthAndANewCommissioning) {
    SecureSession* session = commission();
    ASSERT_NE(session, nullptr);
    for (int abandoned = 1; abandoned <= 5; ++abandoned) {
        SCOPED_TRACE(abandoned);
        EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
        // The controller exits: its end is gone, the device's stays.
        ASSERT_TRUE(with_stack_lock([&] { controller.sessions.ExpireSession(*session); }));
        session = initiator.Establish(controller, device.address, kDeviceNode);
        ASSERT_NE(session, nullptr);
    }
    EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
    open_window();
    SecureSession* pase = server_test::pase(controller, device.address);
    ASSERT_NE(pase, nullptr);
    EXPECT_EQ(read_on_off(pase), std::optional<bool>(false));
    EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
}

// Values outside their constraints, sent by a controller over CASE: each command or write answers
// ConstraintError and leaves the light and the attribute as they were.
TEST_F(ServerTest, ValuesOutsideTheirConstraintsAnswerConstraintErrorOverTheNetwork) {
    SecureSession* session = commission();
    ASSERT_NE(session, nullptr);
    const uint8_t kConstraintError = uint8_t(Protocols::InteractionModel::Status::ConstraintError);
    const auto timedOff = [](uint16_t onTime, uint16_t offWait) {
        return [=](TLV::TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint8_t(0)));
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), onTime));
            return w.Put(TLV::ContextTag(2), offWait);
        };
    };
    const auto effect = [](uint8_t identifier) {
        return [=](TLV::TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), identifier));
            return w.Put(TLV::ContextTag(1), uint8_t(0));
        };
    };
    struct Invoke {
        const char* what;
        CommandId command;
        im_test::FieldsFn fields;
    };
    const Invoke invokes[] = {
        {"on time 0xFFFF", 0x42, timedOff(0xFFFF, 10)},
        {"off wait 0xFFFF", 0x42, timedOff(10, 0xFFFF)},
        {"effect 2", 0x40, effect(2)},
    };
    for (const Invoke& c : invokes) {
        SCOPED_TRACE(c.what);
        const im_test::InvokeResult result = server_test::invoke(
            controller, session, app::ConcreteCommandPath(1, Clusters::OnOff::Id, c.command), c.fields);
        EXPECT_EQ(result.status, std::optional<uint8_t>(kConstraintError));
        EXPECT_EQ(read_on_off(session), std::optional<bool>(false));
    }

    struct Write {
        const char* what;
        app::AttributePathParams path;
        im_test::DataFn data;
    };
    const Write writes[] = {
        {"StartUpOnOff 3",
         {1, Clusters::OnOff::Id, 0x4003},
         [](TLV::TLVWriter& w, TLV::Tag t) { return w.Put(t, uint8_t(3)); }},
        {"Location of three letters",
         {0, Clusters::BasicInformation::Id, 0x0006},
         [](TLV::TLVWriter& w, TLV::Tag t) { return w.PutString(t, "ABC"); }},
    };
    for (const Write& c : writes) {
        SCOPED_TRACE(c.what);
        im_test::Client client;
        ASSERT_TRUE(with_stack_lock([&] {
            client.Attach(controller, session);
            EXPECT_EQ(client.Send(im_test::MsgType::WriteRequest,
                                  im_test::write_request({im_test::WriteItem(c.path, c.data)})),
                      CHIP_NO_ERROR);
        }));
        ASSERT_TRUE(vexa_sim::run_until(
            [&] { return !client.OfType(im_test::MsgType::WriteResponse).empty() || client.timeouts > 0; },
            5000));
        ASSERT_TRUE(with_stack_lock([&] {
            controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
        }));
        const auto responses = client.OfType(im_test::MsgType::WriteResponse);
        ASSERT_EQ(responses.size(), 1u);
        const auto statuses = im_test::write_statuses(responses[0].payload);
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].status, kConstraintError);
    }
}

TEST_F(ServerTest, AControllerCommissionsTheDeviceOverPaseAndCompletesOverCase) {
    static attestation_test::FakeAttestation attestation;
    ASSERT_EQ(attestation.dacKey.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
    Credentials::SetDeviceAttestationCredentialsProvider(&attestation);
    ASSERT_EQ(init(), CHIP_NO_ERROR);
    open_window();
    SecureSession* pase = server_test::pase(controller, device.address);
    ASSERT_NE(pase, nullptr);
    root.Init(kFabricId);
    index = server_test::add_fabric_over_pase(controller, pase, root, kDeviceNode);
    ASSERT_NE(index, kUndefinedFabricIndex);
    // The operational record a controller resolves for CASE is out before the commissioning completes.
    EXPECT_EQ(records().OperationalCount(), 1u);

    // The controller's operational identity on the new fabric takes CASE to the pending fabric, and
    // only there does the commissioning complete.
    initiator.Init(root);
    SecureSession* operational = initiator.Establish(controller, device.address, kDeviceNode);
    ASSERT_NE(operational, nullptr);
    EXPECT_EQ(server_test::complete_commissioning(controller, pase), 2u);
    EXPECT_EQ(server_test::complete_commissioning(controller, operational), 0u);
    EXPECT_EQ(fabric_count(), 1);
    EXPECT_TRUE(with_stack_lock([&] {
        EXPECT_FALSE(Server::GetInstance().GetFailSafeContext().IsFailSafeArmed());
        EXPECT_FALSE(Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
        EXPECT_EQ(Access::GetAccessControl().GetEntryCount(index), 1u);
    }));
    // Stored: the fail-safe's time passes and the fabric stays.
    vexa_sim::run_for(330000);
    EXPECT_EQ(fabric_count(), 1);
    EXPECT_EQ(read_on_off(operational), std::optional<bool>(false));
}

}  // namespace
