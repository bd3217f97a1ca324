// The root node's descriptive and administrative clusters and the light's Groups cluster, through the
// interaction model's provider and the generated dispatch: Descriptor from the tables on both
// endpoints, Basic Information from the providers with its stored NodeLabel kept across a restart,
// General Diagnostics from the diagnostic provider, Administrator Commissioning over a window double,
// and Groups answering for a device without a group table.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data_model_test_support.h"
#include "ids.h"
#include "matter/data_model/AdministratorCommissioningServer.h"
#include "matter/data_model/BasicInformationServer.h"
#include "matter/data_model/DescriptorServer.h"
#include "matter/data_model/GeneralDiagnosticsServer.h"
#include "root_cluster_fakes.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using Protocols::InteractionModel::Status;
using root_cluster_test::FakeWindow;

// Every answer a command got: a status (with the cluster's own status), or a response with its fields.
class AnswerRecorder : public CommandHandler {
public:
    struct Answer {
        Status status = Status::Success;
        std::optional<uint8_t> clusterStatus;
        std::optional<CommandId> response;
        std::string fields;
    };
    std::vector<Answer> answers;
    FabricIndex fabric = 1;

    void AddStatus(const ConcreteCommandPath&, Status status, const char* = nullptr) override {
        VexaSimHostScope host;
        answers.push_back({status, std::nullopt, std::nullopt, ""});
    }
    void AddClusterSpecificSuccess(const ConcreteCommandPath&, uint8_t clusterStatus) override {
        VexaSimHostScope host;
        answers.push_back({Status::Success, clusterStatus, std::nullopt, ""});
    }
    void AddClusterSpecificFailure(const ConcreteCommandPath&, uint8_t clusterStatus) override {
        VexaSimHostScope host;
        answers.push_back({Status::Failure, clusterStatus, std::nullopt, ""});
    }
    CHIP_ERROR AddResponseData(const ConcreteCommandPath&, CommandId response,
                               DataModel::FieldsWriter fields) override {
        uint8_t buffer[256];
        TLV::TLVWriter writer;
        writer.Init(buffer, sizeof(buffer));
        ReturnErrorOnFailure(DataModel::EncodeStruct(writer, TLV::AnonymousTag(), fields));
        TLV::TLVReader reader;
        reader.Init(buffer, writer.GetLengthWritten());
        reader.Next();
        VexaSimHostScope host;
        answers.push_back({Status::Success, std::nullopt, response, data_model_test::Describe(reader)});
        return CHIP_NO_ERROR;
    }
    Access::SubjectDescriptor GetSubjectDescriptor() const override {
        Access::SubjectDescriptor subject;
        subject.fabricIndex = fabric;
        return subject;
    }
    bool IsTimedInvoke() const override { return true; }
    Messaging::ExchangeContext* GetExchangeContext() const override { return nullptr; }
};

class RootClustersTest : public data_model_test::ProviderStoreTest {
protected:
    void SetUp() override {
        ProviderStoreTest::SetUp();
        fakes.emplace();
        Locked([&] {
            ASSERT_EQ(descriptor.Init(store), CHIP_NO_ERROR);
            ASSERT_EQ(basic.Init(), CHIP_NO_ERROR);
            ASSERT_EQ(diagnostics.Init(fakes->diagnostics), CHIP_NO_ERROR);
            ASSERT_EQ(administrator.Init(fakes->window), CHIP_NO_ERROR);
        });
    }

    void TearDown() override {
        Locked([&] {
            administrator.Shutdown();
            diagnostics.Shutdown();
            basic.Shutdown();
            descriptor.Shutdown();
        });
        fakes.reset();
    }

    // The one answer of an invoke through the provider; fields writes the command's members.
    AnswerRecorder::Answer Invoke(const ConcreteCommandPath& path,
                                  const std::function<void(TLV::TLVWriter&)>& fields = {}) {
        AnswerRecorder recorder;
        InvokeWith(recorder, path, [&](TLV::TLVWriter& writer) {
            TLV::TLVType outer;
            writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, outer);
            if (fields) fields(writer);
            writer.EndContainer(outer);
        });
        EXPECT_EQ(recorder.answers.size(), 1u);
        return recorder.answers.empty() ? AnswerRecorder::Answer{Status::Failure, {}, {}, "none"}
                                        : recorder.answers[0];
    }

    struct ReadCase {
        ConcreteAttributePath path;
        std::string value;
    };
    void ExpectReads(std::initializer_list<ReadCase> cases) {
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "endpoint " << c.path.mEndpointId << " cluster 0x" << std::hex
                                            << c.path.mClusterId << " attribute 0x" << c.path.mAttributeId);
            EXPECT_EQ(Read(c.path), c.value);
        }
    }

    std::optional<root_cluster_test::InstalledFakes> fakes;
    Descriptor::DescriptorServer descriptor;
    BasicInformation::BasicInformationServer basic;
    GeneralDiagnostics::GeneralDiagnosticsServer diagnostics;
    AdministratorCommissioning::AdministratorCommissioningServer administrator;
};

TEST_F(RootClustersTest, DescriptorDescribesBothEndpointsFromTheTables) {
    ExpectReads({
        {{0, Descriptor::Id, 0x0000}, "[{0: 22, 1: 1}]"},
        {{0, Descriptor::Id, 0x0001}, "[29, 31, 40, 48, 51, 60, 62, 63]"},
        {{0, Descriptor::Id, 0x0002}, "[]"},
        {{0, Descriptor::Id, 0x0003}, "[1]"},
        {{1, Descriptor::Id, 0x0000}, "[{0: 256, 1: 1}]"},
        {{1, Descriptor::Id, 0x0001}, "[3, 4, 6, 29]"},
        {{1, Descriptor::Id, 0x0003}, "[]"},
        {{1, Descriptor::Id, 0xFFFC}, "0"},
        {{1, Descriptor::Id, 0xFFFD}, "2"},
    });
}

TEST_F(RootClustersTest, BasicInformationComesFromTheProvidersAndTheStack) {
    ExpectReads({
        {{0, BasicInformation::Id, 0x0000}, "18"},
        {{0, BasicInformation::Id, 0x0001}, "'Vexa'"},
        {{0, BasicInformation::Id, 0x0002}, "65521"},
        {{0, BasicInformation::Id, 0x0003}, "'Light'"},
        {{0, BasicInformation::Id, 0x0004}, "32768"},
        {{0, BasicInformation::Id, 0x0005}, "''"},
        {{0, BasicInformation::Id, 0x0006}, "'XX'"},
        {{0, BasicInformation::Id, 0x0007}, "2"},
        {{0, BasicInformation::Id, 0x0008}, "'rev B'"},
        {{0, BasicInformation::Id, 0x0009}, "3"},
        {{0, BasicInformation::Id, 0x000A}, "'3'"},
        {{0, BasicInformation::Id, 0x000B}, "'20260309'"},
        {{0, BasicInformation::Id, 0x000C}, "'VX-1'"},
        // Not provisioned, and optional.
        {{0, BasicInformation::Id, 0x000D}, "''"},
        {{0, BasicInformation::Id, 0x000E}, "'Desk light'"},
        // Provisioned with its terminator.
        {{0, BasicInformation::Id, 0x000F}, "'SN0001'"},
        {{0, BasicInformation::Id, 0x0010}, "false"},
        {{0, BasicInformation::Id, 0x0012}, "'0123456789ABCDEF'"},
        {{0, BasicInformation::Id, 0x0013}, "{0: 3, 1: 3}"},
        {{0, BasicInformation::Id, 0x0015}, "17039360"},
        {{0, BasicInformation::Id, 0x0016}, "4"},
        {{0, BasicInformation::Id, 0xFFFC}, "0"},
        {{0, BasicInformation::Id, 0xFFFD}, "4"},
    });
}

TEST_F(RootClustersTest, BasicInformationFailsAMissingMandatoryValueAndEmptiesAMissingOptionalOne) {
    fakes->instance.vendorName.reset();
    fakes->instance.hardwareVersionString.reset();
    fakes->instance.partNumber.reset();
    fakes->instance.hasDate = false;
    // Longer than the cluster allows.
    fakes->instance.productLabel = std::string(65, 'x');
    ExpectReads({
        {{0, BasicInformation::Id, 0x0001}, "error 0xa0"},
        // Before the host's Initialization.
        {{0, BasicInformation::Id, 0x0007}, "error 0x3"},
        {{0, BasicInformation::Id, 0x0008}, "error 0x3"},
        // A date is not optional in its form: a missing one fails rather than read as empty text.
        {{0, BasicInformation::Id, 0x000B}, "error 0xa0"},
        {{0, BasicInformation::Id, 0x000C}, "''"},
        {{0, BasicInformation::Id, 0x000E}, "error 0x19"},
    });
}

TEST_F(RootClustersTest, LocationIsTheStoredCountryCodeOfTwoCharacters) {
    const ConcreteAttributePath location{0, BasicInformation::Id, 0x0006};
    auto text = [](const char* value) {
        return [value](TLV::TLVWriter& w) { w.PutString(TLV::AnonymousTag(), value); };
    };
    EXPECT_EQ(Write(location, text("DE")), CHIP_NO_ERROR);
    EXPECT_EQ(Read(location), "'DE'");
    for (const char* bad : {"D", "DEU", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Write(location, text(bad)), CHIP_IM_GLOBAL_STATUS(ConstraintError));
    }
    EXPECT_EQ(Write(location, [](TLV::TLVWriter& w) { w.Put(TLV::AnonymousTag(), uint64_t(1)); }),
              CHIP_IM_GLOBAL_STATUS(ConstraintError));
    EXPECT_EQ(fakes->configuration.countryStores, 1);
    EXPECT_EQ(Read(location), "'DE'");
}

TEST_F(RootClustersTest, NodeLabelAndLocalConfigDisabledSurviveARestartOfTheStore) {
    const ConcreteAttributePath label{0, BasicInformation::Id, 0x0005};
    const ConcreteAttributePath disabled{0, BasicInformation::Id, 0x0010};
    EXPECT_EQ(Write(label, [](TLV::TLVWriter& w) { w.PutString(TLV::AnonymousTag(), "Kitchen"); }),
              CHIP_NO_ERROR);
    EXPECT_EQ(Write(disabled, [](TLV::TLVWriter& w) { w.PutBoolean(TLV::AnonymousTag(), true); }),
              CHIP_NO_ERROR);
    // At most 32 characters.
    EXPECT_EQ(
        Write(label,
              [](TLV::TLVWriter& w) { w.PutString(TLV::AnonymousTag(), std::string(33, 'a').c_str()); }),
        CHIP_IM_GLOBAL_STATUS(ConstraintError));

    Locked([&] { store.Shutdown(); });
    StartStore();
    EXPECT_EQ(Read(label), "'Kitchen'");
    EXPECT_EQ(Read(disabled), "true");
}

TEST_F(RootClustersTest, GeneralDiagnosticsComesFromTheDiagnosticProvider) {
    vexa_sim::run_for(5000);
    std::string upTime = Read({0, GeneralDiagnostics::Id, 0x0002});
    EXPECT_GE(std::stoull(upTime), 5u);
    EXPECT_LT(std::stoull(upTime), 3600u);
    ExpectReads({
        {{0, GeneralDiagnostics::Id, 0x0000},
         "[{0: 'WL0', 1: true, 2: null, 3: null, 4: h'02000000000b', 5: [], 6: "
         "[h'fe80000000000000000000000000000b'], "
         "7: 1}]"},
        {{0, GeneralDiagnostics::Id, 0x0001}, "7"},
        {{0, GeneralDiagnostics::Id, 0x0008}, "false"},
        {{0, GeneralDiagnostics::Id, 0xFFFC}, "0"},
        {{0, GeneralDiagnostics::Id, 0xFFFD}, "2"},
    });
    EXPECT_EQ(fakes->diagnostics.releases, fakes->diagnostics.lists);

    fakes->diagnostics.offered = false;
    ExpectReads({
        {{0, GeneralDiagnostics::Id, 0x0000}, "[]"},
        {{0, GeneralDiagnostics::Id, 0x0001}, "0"},
    });
}

TEST_F(RootClustersTest, TestEventTriggerIsRefusedAndTimeSnapshotAnswered) {
    const ConcreteCommandPath trigger{0, GeneralDiagnostics::Id, 0x00};
    auto withKey = [](size_t length) {
        return [length](TLV::TLVWriter& w) {
            const uint8_t key[17] = {1};
            w.Put(TLV::ContextTag(0), ByteSpan(key, length));
            w.Put(TLV::ContextTag(1), uint64_t(0x0006000000000000));
        };
    };
    EXPECT_EQ(Invoke(trigger, withKey(16)).status, Status::UnsupportedAccess);
    EXPECT_EQ(Invoke(trigger, withKey(15)).status, Status::ConstraintError);
    EXPECT_EQ(Invoke(trigger, withKey(17)).status, Status::ConstraintError);
    EXPECT_EQ(Invoke(trigger).status, Status::InvalidCommand);

    vexa_sim::run_for(2500);
    // Time does not pass between these and the invoke: both clocks as the snapshot reads them.
    std::string expected;
    Locked([&] {
        const uint64_t now = System::SystemClock().GetMonotonicMilliseconds64().count();
        System::Clock::Milliseconds64 posix{0};
        const bool known = System::SystemClock().GetClock_RealTimeMS(posix).IsSuccess();
        VexaSimHostScope host;
        expected =
            "{0: " + std::to_string(now) + ", 1: " + (known ? std::to_string(posix.count()) : "null") + "}";
    });
    const AnswerRecorder::Answer snapshot = Invoke({0, GeneralDiagnostics::Id, 0x01});
    ASSERT_EQ(snapshot.response, std::optional<CommandId>(0x02));
    EXPECT_EQ(snapshot.fields, expected);
}

TEST_F(RootClustersTest, AdministratorCommissioningReportsTheWindow) {
    const ClusterId cluster = AdministratorCommissioning::Id;
    ExpectReads({{{0, cluster, 0x0000}, "0"},
                 {{0, cluster, 0x0001}, "null"},
                 {{0, cluster, 0x0002}, "null"},
                 {{0, cluster, 0xFFFC}, "0"},
                 {{0, cluster, 0xFFFD}, "1"}});
    fakes->window.status = FakeWindow::Status::kEnhancedWindowOpen;
    fakes->window.adminFabric = 2;
    fakes->window.adminVendor = 0xFFF1;
    ExpectReads({{{0, cluster, 0x0000}, "1"}, {{0, cluster, 0x0001}, "2"}, {{0, cluster, 0x0002}, "65521"}});
}

TEST_F(RootClustersTest, OpenCommissioningWindowChecksItsParametersAsTheClusterSays) {
    // The request and the window's state, as each case changes them from a valid request.
    struct Setup {
        uint16_t timeout = 300;
        size_t verifier = 97;
        uint16_t discriminator = 0xF00;
        uint32_t iterations = 1000;
        size_t salt = 16;
        bool open = false;
        bool failSafe = false;
        CHIP_ERROR result = CHIP_NO_ERROR;
    };
    struct Case {
        const char* what;
        std::function<void(Setup&)> change;
        Status status;
        std::optional<uint8_t> clusterStatus;
    };
    const std::optional<uint8_t> busy = 2, pake = 3, none;
    const Case cases[] = {
        {"valid", [](Setup&) {}, Status::Success, none},
        {"longest",
         [](Setup& s) {
             s.timeout = 900;
             s.discriminator = 0xFFF;
             s.iterations = 100000;
             s.salt = 32;
         },
         Status::Success, none},
        {"window open", [](Setup& s) { s.open = true; }, Status::Failure, busy},
        {"fail-safe armed", [](Setup& s) { s.failSafe = true; }, Status::Failure, busy},
        {"short timeout", [](Setup& s) { s.timeout = 179; }, Status::InvalidCommand, none},
        {"long timeout", [](Setup& s) { s.timeout = 901; }, Status::InvalidCommand, none},
        {"discriminator", [](Setup& s) { s.discriminator = 0x1000; }, Status::InvalidCommand, none},
        {"verifier", [](Setup& s) { s.verifier = 96; }, Status::Failure, pake},
        {"few iterations", [](Setup& s) { s.iterations = 999; }, Status::Failure, pake},
        {"many iterations", [](Setup& s) { s.iterations = 100001; }, Status::Failure, pake},
        {"short salt", [](Setup& s) { s.salt = 15; }, Status::Failure, pake},
        {"long salt", [](Setup& s) { s.salt = 33; }, Status::Failure, pake},
        {"not now", [](Setup& s) { s.result = CHIP_ERROR_INCORRECT_STATE; }, Status::Failure, busy},
        {"not offered", [](Setup& s) { s.result = CHIP_ERROR_NOT_IMPLEMENTED; }, Status::Failure, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Setup setup;
        c.change(setup);
        FakeWindow& window = fakes->window;
        window.RevokeCommissioning();
        window.opened.reset();
        window.status =
            setup.open ? FakeWindow::Status::kBasicWindowOpen : FakeWindow::Status::kWindowNotOpen;
        window.failSafeArmed = setup.failSafe;
        window.openResult = setup.result;
        const AnswerRecorder::Answer answer =
            Invoke({0, AdministratorCommissioning::Id, 0x00}, [&](TLV::TLVWriter& w) {
                const uint8_t bytes[97] = {0x04};
                w.Put(TLV::ContextTag(0), setup.timeout);
                w.Put(TLV::ContextTag(1), ByteSpan(bytes, setup.verifier));
                w.Put(TLV::ContextTag(2), setup.discriminator);
                w.Put(TLV::ContextTag(3), setup.iterations);
                w.Put(TLV::ContextTag(4), ByteSpan(bytes, setup.salt));
            });
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.clusterStatus, c.clusterStatus);
        EXPECT_EQ(window.opened.has_value(), c.status == Status::Success);
        if (window.opened) {
            EXPECT_EQ(window.opened->timeoutSeconds, setup.timeout);
            EXPECT_EQ(window.opened->discriminator, setup.discriminator);
            EXPECT_EQ(window.opened->iterations, setup.iterations);
            EXPECT_EQ(window.openedVerifierSize, 97u);
            EXPECT_EQ(window.opened->fabricIndex, 1);
        }
    }
}

TEST_F(RootClustersTest, RevokeCommissioningClosesAnOpenWindowOnly) {
    const ConcreteCommandPath revoke{0, AdministratorCommissioning::Id, 0x02};
    AnswerRecorder::Answer answer = Invoke(revoke);
    EXPECT_EQ(answer.status, Status::Failure);
    EXPECT_EQ(answer.clusterStatus, std::optional<uint8_t>(4));
    EXPECT_EQ(fakes->window.revokes, 0);

    fakes->window.status = FakeWindow::Status::kBasicWindowOpen;
    answer = Invoke(revoke);
    EXPECT_EQ(answer.status, Status::Success);
    EXPECT_EQ(answer.clusterStatus, std::nullopt);
    EXPECT_EQ(fakes->window.revokes, 1);
    EXPECT_EQ(Read({0, AdministratorCommissioning::Id, 0x0000}), "0");
}

TEST_F(RootClustersTest, GroupsAnswersAsADeviceWithoutAGroupTable) {
    auto group = [](uint16_t id, const char* name = nullptr) {
        return [id, name](TLV::TLVWriter& w) {
            w.Put(TLV::ContextTag(0), id);
            if (name != nullptr) w.PutString(TLV::ContextTag(1), name);
        };
    };
    struct Case {
        const char* what;
        CommandId command;
        std::function<void(TLV::TLVWriter&)> fields;
        std::optional<CommandId> response;
        std::string answer;
    };
    // Statuses in responses: ResourceExhausted 137, NotFound 139, ConstraintError 135.
    const Case cases[] = {
        {"add", 0x00, group(1, "Kitchen"), 0x00, "{0: 137, 1: 1}"},
        {"add group 0", 0x00, group(0, "Kitchen"), 0x00, "{0: 135, 1: 0}"},
        {"add a long name", 0x00, group(2, "seventeen letters"), 0x00, "{0: 135, 1: 2}"},
        {"view", 0x01, group(1), 0x01, "{0: 139, 1: 1, 2: ''}"},
        {"view group 0", 0x01, group(0), 0x01, "{0: 135, 1: 0, 2: ''}"},
        {"membership", 0x02,
         [](TLV::TLVWriter& w) {
             TLV::TLVType outer;
             w.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Array, outer);
             w.Put(TLV::AnonymousTag(), uint16_t(1));
             w.EndContainer(outer);
         },
         0x02, "{0: 0, 1: []}"},
        {"remove", 0x03, group(1), 0x03, "{0: 139, 1: 1}"},
        {"remove group 0", 0x03, group(0), 0x03, "{0: 135, 1: 0}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AnswerRecorder::Answer answer = Invoke({1, Groups::Id, c.command}, c.fields);
        EXPECT_EQ(answer.response, c.response);
        EXPECT_EQ(answer.fields, c.answer);
    }
    EXPECT_EQ(Invoke({1, Groups::Id, 0x04}).status, Status::Success);

    const ConcreteCommandPath ifIdentifying{1, Groups::Id, 0x05};
    EXPECT_EQ(Invoke(ifIdentifying, group(1, "Kitchen")).status, Status::Success);
    EXPECT_EQ(Invoke(ifIdentifying, group(0, "Kitchen")).status, Status::ConstraintError);
    Locked([&] {
        EXPECT_EQ(store.Set({1, Identify::Id, Identify::Attributes::IdentifyTime::Id}, uint16_t(30)),
                  CHIP_NO_ERROR);
    });
    EXPECT_EQ(Invoke(ifIdentifying, group(1, "Kitchen")).status, Status::ResourceExhausted);
}

}  // namespace
