// The root node's clusters as the running server serves them, to a controller over PASE through the
// opened window: what it reads before commissioning (the parts and server lists, vendor, product) and
// the window's status, each from its cluster server; a RevokeCommissioning closing the window and
// expiring the fail-safe of the commissioning in it, the window's openings and closings changing the
// cluster's data version.
#include <gtest/gtest.h>

#include <optional>

#include "im_test_client.h"
#include "matter/PlatformManager.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/server/Server.h"
#include "matter_test_support.h"
#include "root_cluster_fakes.h"
#include "server_test_support.h"
#include "vexa_sim.h"

namespace {

using namespace chip;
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
        controller.transport.address = transport_test::address(0xA);
        device.address = transport_test::address(0xB);
        controller.transport.peer = &device;
        device.peer = &controller.transport;
        ASSERT_TRUE(with_stack_lock([&] {
            ASSERT_EQ(controller.sessions.Init(DeviceLayer::SystemLayer(), controller.transport,
                                               controller.storage),
                      CHIP_NO_ERROR);
            ASSERT_EQ(controller.exchanges.Init(controller.sessions), CHIP_NO_ERROR);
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
        EXPECT_TRUE(app::AttributeStore::Instance()->GetDataVersion({0, 0x003C}, version));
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
         im_test::read_request(
             {AttributePathParams(0, 0x001D, 0x0003), AttributePathParams(0, 0x001D, 0x0001),
              AttributePathParams(0, 0x0028, 0x0002), AttributePathParams(0, 0x0028, 0x0004),
              AttributePathParams(0, 0x0028, 0x0003), AttributePathParams(0, 0x003C, 0x0000)}),
         2000);
    EXPECT_EQ(Value(0, 0x001D, 0x0003).items.size(), 1u);
    EXPECT_EQ(Value(0, 0x001D, 0x0001).items.size(), 8u);
    EXPECT_EQ(im_test::as_uint(Value(0, 0x0028, 0x0002).value), 0xFFF1u);
    EXPECT_EQ(im_test::as_uint(Value(0, 0x0028, 0x0004).value), 0x8000u);
    EXPECT_EQ(Value(0, 0x0028, 0x0003).value, im_test::Bytes({0x0C, 5, 'L', 'i', 'g', 'h', 't'}));
    // A basic window, opened for the host.
    EXPECT_EQ(im_test::as_uint(Value(0, 0x003C, 0x0000).value), 2u);

    // A commissioning under way in the window: its fail-safe is expired by the revoke.
    ASSERT_TRUE(with_stack_lock([&] {
        EXPECT_EQ(Server::GetInstance().GetFailSafeContext().ArmFailSafe(kUndefinedFabricIndex,
                                                                         System::Clock::Seconds16(60)),
                  CHIP_NO_ERROR);
    }));
    // RevokeCommissioning is a timed invoke; the window goes, and its PASE session with it.
    Send(im_test::MsgType::TimedRequest, im_test::timed_request(1000), 500);
    Send(im_test::MsgType::InvokeCommandRequest,
         im_test::invoke_request({im_test::Command({0, 0x003C, 0x02})}, true), 2000, true);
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

}  // namespace
