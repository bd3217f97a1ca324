// The interaction model's view of the device's data model: enumeration with privileges, reads and writes
// of stored attributes and the global lists through the encoder and decoder, external attributes through
// a registered interface, and invokes through a registered handler or the generated dispatch with its
// statuses and log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callback.h"
#include "data_model_test_support.h"
#include "ids.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/data_model/CodegenDataModelProvider.h"
#include "matter/data_model/CommandHandlerInterface.h"
#include "matter/im/StatusCode.h"
#include "vexa_sim_context.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using Protocols::InteractionModel::Status;

int toggles = 0;

}  // namespace

bool emberAfOnOffClusterToggleCallback(CommandHandler* handler, const ConcreteCommandPath& path,
                                       const OnOff::Commands::Toggle::DecodableType&) {
    ++toggles;
    handler->AddStatus(path, Status::Success);
    return true;
}

namespace {

class ProviderTest : public data_model_test::ProviderStoreTest {
protected:
    void SetUp() override {
        toggles = 0;
        ProviderStoreTest::SetUp();
        matter_test::clear_log();
    }

    // The status the invoke answered, the command fields written by fields (nothing: an empty structure).
    Status Invoke(const ConcreteCommandPath& path, const std::function<void(TLV::TLVWriter&)>& fields = {}) {
        data_model_test::RecordingHandler handler;
        InvokeWith(handler, path, fields);
        EXPECT_EQ(handler.statuses.size(), 1u);
        return handler.statuses.empty() ? Status::Failure : handler.statuses[0].second;
    }
};

TEST_F(ProviderTest, EnumerationFollowsTheTablesWithTheGlobalListsAndPrivileges) {
    std::vector<EndpointId> endpoints;
    EndpointId endpoint;
    for (size_t i = 0; provider.GetEndpoint(i, endpoint); ++i) endpoints.push_back(endpoint);
    EXPECT_EQ(endpoints, (std::vector<EndpointId>{0, 1}));

    std::vector<ClusterId> clusters;
    DataModel::ClusterEntry cluster;
    for (size_t i = 0; provider.GetCluster(1, i, cluster); ++i) {
        clusters.push_back(cluster.clusterId);
        DataVersion version = 0;
        EXPECT_TRUE(store.GetDataVersion({1, cluster.clusterId}, version));
        EXPECT_EQ(cluster.dataVersion, version);
    }
    EXPECT_EQ(clusters, (std::vector<ClusterId>{Identify::Id, Groups::Id, OnOff::Id, Descriptor::Id}));

    std::vector<AttributeId> attributes;
    DataModel::AttributeEntry attribute;
    for (size_t i = 0; provider.GetAttribute({1, OnOff::Id}, i, attribute); ++i)
        attributes.push_back(attribute.attributeId);
    EXPECT_EQ(attributes, (std::vector<AttributeId>{0x0000, 0x4000, 0x4001, 0x4002, 0x4003, 0xFFFC, 0xFFFD,
                                                    0xFFF8, 0xFFF9, 0xFFFB}));

    ASSERT_TRUE(provider.FindAttribute({1, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id}, attribute));
    EXPECT_TRUE(attribute.writable);
    EXPECT_EQ(attribute.writePrivilege, Access::Privilege::kManage);
    ASSERT_TRUE(provider.FindAttribute({1, OnOff::Id, OnOff::Attributes::OnOff::Id}, attribute));
    EXPECT_FALSE(attribute.writable);
    ASSERT_TRUE(
        provider.FindAttribute({0, AccessControl::Id, AccessControl::Attributes::Acl::Id}, attribute));
    EXPECT_TRUE(attribute.isList);
    EXPECT_EQ(attribute.readPrivilege, Access::Privilege::kAdminister);

    DataModel::AcceptedCommandEntry command;
    ASSERT_TRUE(provider.FindAcceptedCommand({1, OnOff::Id, OnOff::Commands::Toggle::Id}, command));
    EXPECT_EQ(command.invokePrivilege, Access::Privilege::kOperate);
    ASSERT_TRUE(provider.FindAcceptedCommand(
        {0, AdministratorCommissioning::Id, AdministratorCommissioning::Commands::RevokeCommissioning::Id},
        command));
    EXPECT_EQ(command.invokePrivilege, Access::Privilege::kAdminister);
    EXPECT_TRUE(command.mustUseTimedInvoke);
    ASSERT_TRUE(provider.FindAcceptedCommand(
        {0, OperationalCredentials::Id, OperationalCredentials::Commands::UpdateFabricLabel::Id}, command));
    EXPECT_TRUE(command.fabricScoped);
    EXPECT_FALSE(provider.FindAcceptedCommand({1, OnOff::Id, 0x03}, command));

    std::vector<CommandId> generated;
    CommandId id;
    for (size_t i = 0; provider.GetGeneratedCommand({0, OperationalCredentials::Id}, i, id); ++i)
        generated.push_back(id);
    EXPECT_EQ(generated, (std::vector<CommandId>{0x01, 0x03, 0x05, 0x08}));
}

// The privileges beyond the defaults, as the device's documentation gives them, written out a second
// time: every attribute, accepted command and event of every cluster the provider lists has these, and
// every other one read View, write Operate, invoke Operate, untimed and unscoped.
TEST_F(ProviderTest, EveryPrivilegeComesFromTheTables) {
    using Access::Privilege;
    struct AttributeRow {
        ClusterId cluster;
        AttributeId attribute;
        Privilege read, write;
    };
    const AttributeRow attributes[] = {
        {0x001F, 0x0000, Privilege::kAdminister, Privilege::kAdminister},
        {0x0028, 0x0005, Privilege::kView, Privilege::kManage},
        {0x0028, 0x0006, Privilege::kView, Privilege::kAdminister},
        {0x0028, 0x0010, Privilege::kView, Privilege::kManage},
        {0x0030, 0x0000, Privilege::kView, Privilege::kAdminister},
        {0x003E, 0x0000, Privilege::kAdminister, Privilege::kAdminister},
        {0x003F, 0x0000, Privilege::kView, Privilege::kManage},
        {0x0006, 0x4003, Privilege::kView, Privilege::kManage},
    };
    // kInvalidCommandId: every command of the cluster; the first row that matches holds.
    struct CommandRow {
        ClusterId cluster;
        CommandId command;
        Privilege invoke;
        bool timed, fabricScoped;
    };
    const CommandRow commands[] = {
        {0x0030, kInvalidCommandId, Privilege::kAdminister, false, false},
        {0x0033, 0x00, Privilege::kManage, false, false},
        {0x003C, kInvalidCommandId, Privilege::kAdminister, true, false},
        {0x003E, 0x07, Privilege::kAdminister, false, true},
        {0x003E, 0x09, Privilege::kAdminister, false, true},
        {0x003E, kInvalidCommandId, Privilege::kAdminister, false, false},
        {0x003F, kInvalidCommandId, Privilege::kAdminister, false, true},
        {0x0003, kInvalidCommandId, Privilege::kManage, false, false},
        {0x0004, 0x01, Privilege::kOperate, false, true},
        {0x0004, 0x02, Privilege::kOperate, false, true},
        {0x0004, kInvalidCommandId, Privilege::kManage, false, true},
    };
    size_t checked = 0;
    EndpointId endpoint;
    for (size_t e = 0; provider.GetEndpoint(e, endpoint); ++e) {
        DataModel::ClusterEntry cluster;
        for (size_t c = 0; provider.GetCluster(endpoint, c, cluster); ++c) {
            const ConcreteClusterPath path(endpoint, cluster.clusterId);
            SCOPED_TRACE("endpoint " + std::to_string(endpoint) + " cluster " +
                         std::to_string(cluster.clusterId));
            DataModel::AttributeEntry attribute;
            for (size_t i = 0; provider.GetAttribute(path, i, attribute); ++i, ++checked) {
                Privilege read = Privilege::kView, write = Privilege::kOperate;
                for (const AttributeRow& row : attributes) {
                    if (row.cluster == cluster.clusterId && row.attribute == attribute.attributeId) {
                        read = row.read;
                        write = row.write;
                    }
                }
                EXPECT_EQ(attribute.readPrivilege, read) << "attribute " << attribute.attributeId;
                EXPECT_EQ(attribute.writePrivilege, write) << "attribute " << attribute.attributeId;
            }
            DataModel::AcceptedCommandEntry command;
            for (size_t i = 0; provider.GetAcceptedCommand(path, i, command); ++i, ++checked) {
                CommandRow want{cluster.clusterId, command.commandId, Privilege::kOperate, false, false};
                for (const CommandRow& row : commands) {
                    if (row.cluster == cluster.clusterId &&
                        (row.command == kInvalidCommandId || row.command == command.commandId)) {
                        want = row;
                        break;
                    }
                }
                EXPECT_EQ(command.invokePrivilege, want.invoke) << "command " << command.commandId;
                EXPECT_EQ(command.mustUseTimedInvoke, want.timed) << "command " << command.commandId;
                EXPECT_EQ(command.fabricScoped, want.fabricScoped) << "command " << command.commandId;
            }
            DataModel::EventEntry event;
            for (size_t i = 0; provider.GetEvent(path, i, event); ++i, ++checked) {
                EXPECT_EQ(event.readPrivilege,
                          cluster.clusterId == 0x001F ? Privilege::kAdminister : Privilege::kView)
                    << "event " << event.eventId;
            }
        }
    }
    EXPECT_GT(checked, 100u) << "the provider listed the tables";
}

TEST_F(ProviderTest, ReadsOfStoredAttributesAndGlobalLists) {
    struct Case {
        ConcreteAttributePath path;
        std::string value;
    };
    const Case cases[] = {
        {{1, OnOff::Id, Globals::Attributes::FeatureMap}, "1"},
        {{1, OnOff::Id, Globals::Attributes::ClusterRevision}, "6"},
        {{1, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id}, "0"},
        {{1, OnOff::Id, OnOff::Attributes::GlobalSceneControl::Id}, "true"},
        {{0, BasicInformation::Id, BasicInformation::Attributes::NodeLabel::Id}, "''"},
        {{1, OnOff::Id, Globals::Attributes::AttributeList},
         "[0, 16384, 16385, 16386, 16387, 65532, 65533, 65528, 65529, 65531]"},
        {{1, OnOff::Id, Globals::Attributes::AcceptedCommandList}, "[0, 1, 2, 64, 65, 66]"},
        {{1, OnOff::Id, Globals::Attributes::GeneratedCommandList}, "[]"},
        {{1, Groups::Id, Globals::Attributes::GeneratedCommandList}, "[0, 1, 2, 3]"},
        {{2, OnOff::Id, 0}, "error 0x500007f"},
        {{1, 0x0008, 0}, "error 0x50000c3"},
        {{1, OnOff::Id, 0x4004}, "error 0x5000086"},
        // External, and no cluster server here to serve it.
        {{1, Descriptor::Id, Descriptor::Attributes::PartsList::Id}, "error 0x500008f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.path.mClusterId) + "/" + std::to_string(c.path.mAttributeId));
        EXPECT_EQ(Read(c.path), c.value);
    }
    Locked([&] { store.SetNull({1, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id}); });
    EXPECT_EQ(Read({1, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id}), "null");
}

TEST_F(ProviderTest, WritesOfStoredAttributesAreCheckedAgainstTheirTypeAndBounds) {
    const ConcreteAttributePath startUp(1, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id);
    const ConcreteAttributePath onTime(1, OnOff::Id, OnOff::Attributes::OnTime::Id);
    constexpr CHIP_ERROR kConstraint = CHIP_IM_GLOBAL_STATUS(ConstraintError);
    constexpr CHIP_ERROR kUnsupportedWrite = CHIP_IM_GLOBAL_STATUS(UnsupportedWrite);
    const auto number = [](uint64_t v) { return [v](TLV::TLVWriter& w) { w.Put(TLV::AnonymousTag(), v); }; };

    EXPECT_EQ(Write(startUp, number(1)), CHIP_NO_ERROR);
    EXPECT_EQ(Read(startUp), "1");
    EXPECT_EQ(Write(startUp, number(3)), kConstraint);
    EXPECT_EQ(Write(startUp, [](TLV::TLVWriter& w) { w.PutNull(TLV::AnonymousTag()); }), CHIP_NO_ERROR);
    EXPECT_EQ(Read(startUp), "null");
    EXPECT_EQ(Write(onTime, number(70000)), kConstraint);
    EXPECT_EQ(Write(onTime, [](TLV::TLVWriter& w) { w.PutString(TLV::AnonymousTag(), "7"); }), kConstraint);
    EXPECT_EQ(Write(onTime, number(0xFFFF)), CHIP_NO_ERROR);
    EXPECT_EQ(Read(onTime), "65535");
    EXPECT_EQ(Write({0, BasicInformation::Id, BasicInformation::Attributes::NodeLabel::Id},
                    [](TLV::TLVWriter& w) { w.PutString(TLV::AnonymousTag(), "hall"); }),
              CHIP_NO_ERROR);
    EXPECT_EQ(Read({0, BasicInformation::Id, BasicInformation::Attributes::NodeLabel::Id}), "'hall'");

    EXPECT_EQ(Write({1, OnOff::Id, OnOff::Attributes::OnOff::Id}, number(1)), kUnsupportedWrite);
    EXPECT_EQ(Write({1, OnOff::Id, Globals::Attributes::AttributeList}, number(1)), kUnsupportedWrite);
    EXPECT_EQ(Write({1, OnOff::Id, 0x4004}, number(1)), CHIP_IM_GLOBAL_STATUS(UnsupportedAttribute));
}

TEST_F(ProviderTest, ARegisteredInterfaceServesItsClustersExternalAttributes) {
    class PartsList : public AttributeAccessInterface {
    public:
        PartsList() : AttributeAccessInterface(std::nullopt, Descriptor::Id) {}
        CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override {
            if (path.mAttributeId != Descriptor::Attributes::PartsList::Id) return CHIP_NO_ERROR;
            return encoder.EncodeList([&](const AttributeValueEncoder::ListEncodeHelper& list) {
                return path.mEndpointId == 0 ? list.Encode(EndpointId(1)) : CHIP_NO_ERROR;
            });
        }
    } partsList;
    ASSERT_TRUE(AttributeAccessInterfaceRegistry::Instance().Register(&partsList));
    EXPECT_FALSE(AttributeAccessInterfaceRegistry::Instance().Register(&partsList));
    EXPECT_EQ(Read({0, Descriptor::Id, Descriptor::Attributes::PartsList::Id}), "[1]");
    EXPECT_EQ(Read({1, Descriptor::Id, Descriptor::Attributes::PartsList::Id}), "[]");
    // What the interface leaves is the store's (here: nothing, the attribute is external).
    EXPECT_EQ(Read({1, Descriptor::Id, Descriptor::Attributes::ServerList::Id}), "error 0x500008f");
    AttributeAccessInterfaceRegistry::Instance().Unregister(&partsList);
}

TEST_F(ProviderTest, InvokesReachTheirHandlerOrAnswerTheDispatchsStatus) {
    EXPECT_EQ(Invoke({1, OnOff::Id, OnOff::Commands::Toggle::Id}), Status::Success);
    EXPECT_EQ(toggles, 1);

    EXPECT_EQ(Invoke({1, OnOff::Id, 0x03}), Status::UnsupportedCommand);
    EXPECT_TRUE(matter_test::log_holds("Unknown command 0x0000_0003 for cluster 0x0000_0006"));

    EXPECT_EQ(Invoke({1, 0x0008, 0x00}), Status::UnsupportedCluster);
    EXPECT_TRUE(matter_test::log_holds("Unknown cluster 0x0000_0008"));

    // On whose payload is a number, not a structure.
    EXPECT_EQ(Invoke({1, OnOff::Id, OnOff::Commands::On::Id},
                     [](TLV::TLVWriter& w) { w.Put(TLV::ContextTag(1), uint8_t(1)); }),
              Status::InvalidCommand);
    EXPECT_TRUE(matter_test::log_holds("Failed to dispatch command, TLVError=26"));

    // Identify's handler is not there: its default refuses.
    matter_test::clear_log();
    EXPECT_EQ(Invoke({1, Identify::Id, Identify::Commands::Identify::Id},
                     [](TLV::TLVWriter& w) {
                         TLV::TLVType outer;
                         w.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, outer);
                         w.Put(TLV::ContextTag(0), uint16_t(5));
                         w.EndContainer(outer);
                     }),
              Status::InvalidCommand);
    EXPECT_TRUE(matter_test::log_holds("Failed to dispatch command, TLVError=0"));
    EXPECT_EQ(toggles, 1);
}

TEST_F(ProviderTest, ARegisteredCommandHandlerComesBeforeTheDispatch) {
    class ArmFailSafe : public CommandHandlerInterface {
    public:
        ArmFailSafe() : CommandHandlerInterface(EndpointId(0), GeneralCommissioning::Id) {}
        void InvokeCommand(HandlerContext& context) override {
            if (context.mRequestPath.mCommandId != GeneralCommissioning::Commands::ArmFailSafe::Id) return;
            context.mCommandHandler.AddStatus(context.mRequestPath, Status::Success);
            context.SetCommandHandled();
        }
    } armFailSafe;
    ASSERT_TRUE(CommandHandlerInterfaceRegistry::Instance().RegisterCommandHandler(&armFailSafe));
    EXPECT_EQ(Invoke({0, GeneralCommissioning::Id, GeneralCommissioning::Commands::ArmFailSafe::Id}),
              Status::Success);
    // Left unhandled, the command goes on to the dispatch, which has no such cluster.
    EXPECT_EQ(
        Invoke({0, GeneralCommissioning::Id, GeneralCommissioning::Commands::CommissioningComplete::Id}),
        Status::UnsupportedCluster);
    CommandHandlerInterfaceRegistry::Instance().UnregisterCommandHandler(&armFailSafe);
}

}  // namespace
