// The root node's clusters as the running server serves them, to a controller over PASE through the
// opened window: what it reads before commissioning (the parts and server lists, vendor, product) and
// the window's status, each from its cluster server; a RevokeCommissioning closing the window and
// expiring the fail-safe of the commissioning in it, the window's openings and closings changing the
// cluster's data version; and a read of the whole node answering every attribute of the clusters it
// serves.
#include <gtest/gtest.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "endpoint_config.h"
#include "ids.h"
#include "im_test_client.h"
#include "matter/PlatformManager.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/server/Server.h"
#include "matter_test_support.h"
#include "root_cluster_fakes.h"
#include "server_test_support.h"
#include "vexa_sim.h"

namespace {

using namespace chip;
namespace Clusters = app::Clusters;
using app::AttributePathParams;
using matter_test::with_stack_lock;

class ServerRootClusters : public ::testing::Test {
protected:
    static transport_test::Node controller;
    static transport_test::Loopback device;
    static transport_test::MemoryStorage storage;
    static server_test::PaseCommissionable commissionable;

    void SetUp() override {
        matter_test::boot();
        ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
        fakes.emplace();
        server_test::join(controller, device);
        ASSERT_TRUE(with_stack_lock([&] {
            ASSERT_EQ(transport_test::start_node(controller), CHIP_NO_ERROR);
            DeviceLayer::SetCommissionableDataProvider(&commissionable);
            ServerInitParams params;
            params.persistentStorageDelegate = &storage;
            params.transport = &device;
            ASSERT_EQ(Server::GetInstance().Init(params), CHIP_NO_ERROR);
            closedVersion = WindowVersion();
            ASSERT_EQ(Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(),
                      CHIP_NO_ERROR);
            openVersion = WindowVersion();
        }));
        session = server_test::pase(controller, device.address);
        ASSERT_NE(session, nullptr);
        client.hold = true;
        ASSERT_TRUE(with_stack_lock([&] { client.Attach(controller, session); }));
    }

    void TearDown() override {
        ASSERT_TRUE(with_stack_lock([&] {
            controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
            if (client.exchange != nullptr) client.exchange->Abort();
            Server::GetInstance().Shutdown();
        }));
        fakes.reset();
    }

    // The administrator-commissioning cluster's data version in the server's store.
    static DataVersion WindowVersion() {
        DataVersion version = 0;
        EXPECT_TRUE(app::AttributeStore::Instance()->GetDataVersion(
            {0, Clusters::AdministratorCommissioning::Id}, version));
        return version;
    }

    void Send(im_test::MsgType type, const im_test::Bytes& payload, uint32_t run_ms, bool held = false) {
        ASSERT_TRUE(with_stack_lock([&] { EXPECT_EQ(client.Send(type, payload, held), CHIP_NO_ERROR); }));
        vexa_sim::run_for(run_ms);
    }

    const im_test::Attribute& Value(uint16_t endpoint, uint32_t cluster, uint32_t attribute) {
        return client.reports.attributes[im_test::Path{endpoint, cluster, attribute}];
    }

    std::optional<root_cluster_test::InstalledFakes> fakes;
    DataVersion closedVersion = 0, openVersion = 0;
    SecureSession* session = nullptr;
    im_test::Client client;
};
transport_test::Node ServerRootClusters::controller;
transport_test::Loopback ServerRootClusters::device;
transport_test::MemoryStorage ServerRootClusters::storage;
server_test::PaseCommissionable ServerRootClusters::commissionable;

TEST_F(ServerRootClusters, AControllerOverPaseReadsTheRootNodeAndRevokesTheWindow) {
    // Subscribers learn of the window through the cluster's data version.
    EXPECT_NE(openVersion, closedVersion);
    Send(im_test::MsgType::ReadRequest,
         im_test::read_request({AttributePathParams(0, Clusters::Descriptor::Id, 0x0003),
                                AttributePathParams(0, Clusters::Descriptor::Id, 0x0001),
                                AttributePathParams(0, Clusters::BasicInformation::Id, 0x0002),
                                AttributePathParams(0, Clusters::BasicInformation::Id, 0x0004),
                                AttributePathParams(0, Clusters::BasicInformation::Id, 0x0003),
                                AttributePathParams(0, Clusters::AdministratorCommissioning::Id, 0x0000)}),
         2000);
    EXPECT_EQ(Value(0, Clusters::Descriptor::Id, 0x0003).items.size(), 1u);
    EXPECT_EQ(Value(0, Clusters::Descriptor::Id, 0x0001).items.size(), 8u);
    EXPECT_EQ(im_test::as_uint(Value(0, Clusters::BasicInformation::Id, 0x0002).value), 0xFFF1u);
    EXPECT_EQ(im_test::as_uint(Value(0, Clusters::BasicInformation::Id, 0x0004).value), 0x8000u);
    EXPECT_EQ(Value(0, Clusters::BasicInformation::Id, 0x0003).value,
              im_test::Bytes({0x0C, 5, 'L', 'i', 'g', 'h', 't'}));
    // A basic window, opened for the host.
    EXPECT_EQ(im_test::as_uint(Value(0, Clusters::AdministratorCommissioning::Id, 0x0000).value), 2u);

    // A commissioning under way in the window: its fail-safe is expired by the revoke.
    ASSERT_TRUE(with_stack_lock([&] {
        EXPECT_EQ(Server::GetInstance().GetFailSafeContext().ArmFailSafe(kUndefinedFabricIndex,
                                                                         System::Clock::Seconds16(60)),
                  CHIP_NO_ERROR);
    }));
    // RevokeCommissioning is a timed invoke; the window goes, and its PASE session with it.
    Send(im_test::MsgType::TimedRequest, im_test::timed_request(1000), 500);
    Send(im_test::MsgType::InvokeCommandRequest,
         im_test::invoke_request({im_test::Command({0, Clusters::AdministratorCommissioning::Id, 0x02})},
                                 true),
         2000, true);
    bool open = true, armed = true;
    DataVersion revokedVersion = 0;
    ASSERT_TRUE(with_stack_lock([&] {
        open = Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
        armed = Server::GetInstance().GetFailSafeContext().IsFailSafeArmed();
        revokedVersion = WindowVersion();
    }));
    EXPECT_FALSE(open);
    EXPECT_FALSE(armed);
    EXPECT_NE(revokedVersion, openVersion);
}

// What a controller's wildcard read of the node finds: no attribute left out or failed, in every cluster
// the server runs a server for (one whose attributes are all stored, or one with a registered interface).
TEST_F(ServerRootClusters, EveryAttributeOfTheWholeNodeReadsWithoutError) {
    client.hold = false;
    Send(im_test::MsgType::ReadRequest,
         im_test::read_request({{kInvalidEndpointId, kInvalidClusterId, kInvalidAttributeId}}), 5000);
    EXPECT_FALSE(client.reports.moreChunks);
    // "endpoint/cluster/attribute" of each attribute missing or answered with a status.
    std::vector<std::string> failed;
    size_t clusters = 0;
    for (const app::EndpointMetadata& endpoint : app::GeneratedEndpoints()) {
        for (const app::ClusterMetadata& cluster : endpoint.clusters) {
            bool external = false;
            for (const app::AttributeMetadata& attribute : cluster.attributes)
                external |= attribute.IsExternal();
            if (external &&
                app::AttributeAccessInterfaceRegistry::Instance().Get(endpoint.id, cluster.id) == nullptr)
                continue;
            ++clusters;
            std::vector<AttributeId> ids = {0xFFF8, 0xFFF9, 0xFFFB};
            for (const app::AttributeMetadata& attribute : cluster.attributes) ids.push_back(attribute.id);
            for (AttributeId id : ids) {
                const auto found = client.reports.attributes.find(im_test::Path{endpoint.id, cluster.id, id});
                if (found != client.reports.attributes.end() && !found->second.status) continue;
                char path[32];
                snprintf(path, sizeof(path), "%u/0x%04x/0x%04x", unsigned(endpoint.id), unsigned(cluster.id),
                         unsigned(id));
                failed.push_back(path);
            }
        }
    }
    EXPECT_EQ(failed, std::vector<std::string>());
    // At least the root node's descriptive, diagnostic and commissioning clusters and the light's.
    EXPECT_GE(clusters, 10u);
}

}  // namespace
