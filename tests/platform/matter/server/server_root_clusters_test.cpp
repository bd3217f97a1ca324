// The root node's clusters as the running server serves them: over PASE through the opened window, a
// controller reads what it reads before commissioning (the parts and server lists, vendor, product)
// and the window's status, each from its cluster server, and a RevokeCommissioning closes the window;
// the window's openings and closings change the cluster's data version.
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

TEST(ServerRootClusters, AControllerOverPaseReadsTheRootNodeAndRevokesTheWindow) {
    static transport_test::Node controller;
    static transport_test::Loopback device;
    static transport_test::MemoryStorage storage;
    static server_test::PaseCommissionable commissionable;
    matter_test::boot();
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    root_cluster_test::InstalledFakes fakes;
    // The administrator-commissioning cluster's data version in the server's store.
    auto windowVersion = [] {
        DataVersion version = 0;
        EXPECT_TRUE(app::AttributeStore::Instance()->GetDataVersion({0, 0x003C}, version));
        return version;
    };
    DataVersion closedVersion = 0, openVersion = 0;
    controller.transport.address = transport_test::address(0xA);
    device.address = transport_test::address(0xB);
    controller.transport.peer = &device;
    device.peer = &controller.transport;
    ASSERT_TRUE(with_stack_lock([&] {
        ASSERT_EQ(
            controller.sessions.Init(DeviceLayer::SystemLayer(), controller.transport, controller.storage),
            CHIP_NO_ERROR);
        ASSERT_EQ(controller.exchanges.Init(controller.sessions), CHIP_NO_ERROR);
        DeviceLayer::SetCommissionableDataProvider(&commissionable);
        ServerInitParams params;
        params.persistentStorageDelegate = &storage;
        params.transport = &device;
        ASSERT_EQ(Server::GetInstance().Init(params), CHIP_NO_ERROR);
        closedVersion = windowVersion();
        ASSERT_EQ(Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(),
                  CHIP_NO_ERROR);
        openVersion = windowVersion();
    }));
    // Subscribers learn of the window through the cluster's data version.
    EXPECT_NE(openVersion, closedVersion);
    SecureSession* session = server_test::pase(controller, device.address);
    ASSERT_NE(session, nullptr);

    im_test::Client client;
    client.hold = true;
    ASSERT_TRUE(with_stack_lock([&] {
        client.Attach(controller, session);
        EXPECT_EQ(client.Send(
                      im_test::MsgType::ReadRequest,
                      im_test::read_request(
                          {AttributePathParams(0, 0x001D, 0x0003), AttributePathParams(0, 0x001D, 0x0001),
                           AttributePathParams(0, 0x0028, 0x0002), AttributePathParams(0, 0x0028, 0x0004),
                           AttributePathParams(0, 0x0028, 0x0003), AttributePathParams(0, 0x003C, 0x0000)})),
                  CHIP_NO_ERROR);
    }));
    vexa_sim::run_for(2000);
    auto value = [&](uint16_t endpoint, uint32_t cluster, uint32_t attribute) -> const im_test::Attribute& {
        return client.reports.attributes[im_test::Path{endpoint, cluster, attribute}];
    };
    EXPECT_EQ(value(0, 0x001D, 0x0003).items.size(), 1u);
    EXPECT_EQ(value(0, 0x001D, 0x0001).items.size(), 8u);
    EXPECT_EQ(im_test::as_uint(value(0, 0x0028, 0x0002).value), 0xFFF1u);
    EXPECT_EQ(im_test::as_uint(value(0, 0x0028, 0x0004).value), 0x8000u);
    EXPECT_EQ(value(0, 0x0028, 0x0003).value, im_test::Bytes({0x0C, 5, 'L', 'i', 'g', 'h', 't'}));
    // A basic window, opened for the host.
    EXPECT_EQ(im_test::as_uint(value(0, 0x003C, 0x0000).value), 2u);

    // RevokeCommissioning is a timed invoke; the window goes, and its PASE session with it.
    ASSERT_TRUE(with_stack_lock([&] {
        EXPECT_EQ(client.Send(im_test::MsgType::TimedRequest, im_test::timed_request(1000)), CHIP_NO_ERROR);
    }));
    vexa_sim::run_for(500);
    ASSERT_TRUE(with_stack_lock([&] {
        EXPECT_EQ(client.Send(im_test::MsgType::InvokeCommandRequest,
                              im_test::invoke_request({im_test::Command({0, 0x003C, 0x02})}, true), true),
                  CHIP_NO_ERROR);
    }));
    vexa_sim::run_for(2000);
    bool open = true;
    DataVersion revokedVersion = 0;
    ASSERT_TRUE(with_stack_lock([&] {
        open = Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
        revokedVersion = windowVersion();
    }));
    EXPECT_FALSE(open);
    EXPECT_NE(revokedVersion, openVersion);

    ASSERT_TRUE(with_stack_lock([&] {
        controller.exchanges.UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
        if (client.exchange != nullptr) client.exchange->Abort();
        Server::GetInstance().Shutdown();
    }));
}

}  // namespace
