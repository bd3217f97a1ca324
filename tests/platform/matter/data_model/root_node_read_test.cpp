// A controller's read of the whole node through the interaction model, over a secure session pair in
// virtual time: every attribute of the clusters whose servers run (the root node's Descriptor, Basic
// Information, General Diagnostics and Administrator Commissioning, the light's Descriptor, Identify,
// Groups and OnOff) comes back with a value, the global lists included, none with a status.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "callback.h"
#include "endpoint_config.h"
#include "ids.h"
#include "im_test_client.h"
#include "matter/data_model/AdministratorCommissioningServer.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/data_model/BasicInformationServer.h"
#include "matter/data_model/CodegenDataModelProvider.h"
#include "matter/data_model/DescriptorServer.h"
#include "matter/data_model/GeneralDiagnosticsServer.h"
#include "matter/im/InteractionModelEngine.h"
#include "matter_test_support.h"
#include "root_cluster_fakes.h"
#include "transport_test_support.h"
#include "vexa_sim.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;

TEST(RootNodeRead, EveryAttributeOfTheRunningClustersReadsWithoutError) {
    static transport_test::Node a, b;
    transport_test::start(a, b);
    const transport_test::SessionPair pair = transport_test::make_secure_pair(a, b);
    root_cluster_test::InstalledFakes fakes;
    AttributeStore store;
    CodegenDataModelProvider provider(store, DispatchSingleClusterCommand);
    Descriptor::DescriptorServer descriptor;
    BasicInformation::BasicInformationServer basic;
    GeneralDiagnostics::GeneralDiagnosticsServer diagnostics;
    AdministratorCommissioning::AdministratorCommissioningServer administrator;
    im_test::Client client;
    InteractionModelEngine& engine = *InteractionModelEngine::GetInstance();
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        ASSERT_EQ(store.Init(GeneratedEndpoints(), b.storage, emberAfClusterInitCallback), CHIP_NO_ERROR);
        ASSERT_EQ(descriptor.Init(store), CHIP_NO_ERROR);
        ASSERT_EQ(basic.Init(), CHIP_NO_ERROR);
        ASSERT_EQ(diagnostics.Init(fakes.diagnostics), CHIP_NO_ERROR);
        ASSERT_EQ(administrator.Init(fakes.window), CHIP_NO_ERROR);
        ASSERT_EQ(engine.Init(&b.exchanges, &provider, nullptr), CHIP_NO_ERROR);
        client.Attach(a, pair.a);
        EXPECT_EQ(client.Send(
                      im_test::MsgType::ReadRequest,
                      im_test::read_request({{kInvalidEndpointId, kInvalidClusterId, kInvalidAttributeId}})),
                  CHIP_NO_ERROR);
    }));
    vexa_sim::run_for(5000);
    EXPECT_GT(client.reports.messages, 1u) << "the whole node takes more than one message";
    EXPECT_FALSE(client.reports.moreChunks);

    const std::set<std::pair<EndpointId, ClusterId>> running = {
        {0, Descriptor::Id},
        {0, BasicInformation::Id},
        {0, GeneralDiagnostics::Id},
        {0, AdministratorCommissioning::Id},
        {1, Descriptor::Id},
        {1, Identify::Id},
        {1, Groups::Id},
        {1, OnOff::Id},
    };
    size_t checked = 0;
    for (const EndpointMetadata& endpoint : GeneratedEndpoints()) {
        for (const ClusterMetadata& cluster : endpoint.clusters) {
            if (!running.count({endpoint.id, cluster.id})) continue;
            std::vector<AttributeId> ids;
            for (const AttributeMetadata& attribute : cluster.attributes) ids.push_back(attribute.id);
            ids.insert(ids.end(), {0xFFF8, 0xFFF9, 0xFFFB});
            for (AttributeId id : ids) {
                const auto found = client.reports.attributes.find(im_test::Path{endpoint.id, cluster.id, id});
                SCOPED_TRACE(testing::Message() << "endpoint " << endpoint.id << " cluster 0x" << std::hex
                                                << cluster.id << " attribute 0x" << id);
                ASSERT_NE(found, client.reports.attributes.end());
                EXPECT_EQ(found->second.status, std::nullopt);
                EXPECT_TRUE(found->second.isList || !found->second.value.empty());
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, running.size() * 3 + 6 + 23 + 6 + 5 + 6 + 4 + 3 + 7);

    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        engine.Shutdown();
        administrator.Shutdown();
        diagnostics.Shutdown();
        basic.Shutdown();
        descriptor.Shutdown();
        store.Shutdown();
    }));
}

}  // namespace
