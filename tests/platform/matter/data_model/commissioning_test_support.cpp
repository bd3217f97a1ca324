#include "commissioning_test_support.h"

#include "matter/CodeUtils.h"
#include "matter/ConfigurationManager.h"

namespace commissioning_test {

using chip::TLV::TLVReader;
using chip::TLV::TLVType;

// The longest an answer may take: a NOC's chain checked in software at the chip's cost is about a second.
constexpr uint32_t kAnswerMs = 10000;

transport_test::Node CommissioningTest::controller;
transport_test::Node CommissioningTest::device;
chip::app::AttributeStore CommissioningTest::store;
chip::app::CodegenDataModelProvider CommissioningTest::provider(CommissioningTest::store,
                                                                chip::app::DispatchSingleClusterCommand);
chip::FabricTable CommissioningTest::fabrics;
chip::FailSafeContext CommissioningTest::failSafe;
chip::Access::AccessControl CommissioningTest::access;
RegulatoryConfiguration CommissioningTest::configuration;
chip::app::Clusters::GeneralCommissioning::GeneralCommissioningServer CommissioningTest::general;
chip::app::Clusters::OperationalCredentials::OperationalCredentialsServer CommissioningTest::credentials;
attestation_test::FakeAttestation CommissioningTest::attestation;

std::map<uint8_t, Bytes> members(const Bytes& structure) {
    std::map<uint8_t, Bytes> out;
    TLVReader reader;
    reader.Init(structure.data(), structure.size());
    TLVType outer;
    if (!reader.Next().IsSuccess() || !reader.EnterContainer(outer).IsSuccess()) return out;
    while (reader.Next().IsSuccess()) {
        if (chip::TLV::IsContextTag(reader.GetTag()))
            out[uint8_t(chip::TLV::TagNumFromTag(reader.GetTag()))] = im_test::element_bytes(reader);
    }
    return out;
}

Bytes as_bytes(const Bytes& element) {
    TLVReader reader;
    reader.Init(element.data(), element.size());
    chip::ByteSpan bytes;
    if (!reader.Next().IsSuccess()) return {};
    if (reader.GetType() == chip::TLV::kTLVType_UTF8String) {
        chip::CharSpan text;
        if (!reader.Get(text).IsSuccess()) return {};
        return Bytes(text.begin(), text.end());
    }
    if (!reader.Get(bytes).IsSuccess()) return {};
    return Bytes(bytes.begin(), bytes.end());
}

void CommissioningTest::SetUp() {
    transport_test::start(controller, device);
    chip::DeviceLayer::SetConfigurationMgr(&configuration);
    locked([&] {
        ASSERT_EQ(store.Init(chip::app::GeneratedEndpoints(), device.storage, emberAfClusterInitCallback),
                  CHIP_NO_ERROR);
        ASSERT_EQ(
            chip::app::InteractionModelEngine::GetInstance()->Init(&device.exchanges, &provider, nullptr),
            CHIP_NO_ERROR);
        ASSERT_EQ(fabrics.Init(&device.storage), CHIP_NO_ERROR);
        ASSERT_EQ(access.Init(device.storage, fabrics), CHIP_NO_ERROR);
        failSafe.Init(fabrics, &device.sessions, &access);
    });
    StartClusters();
    pase = open_session(SecureSession::Type::kPASE, 0x1000, chip::kUndefinedFabricIndex, 0, &devicePase);
    locked([&] { client.Attach(controller, pase); });
}

void CommissioningTest::StartClusters() {
    ASSERT_EQ(attestation.dacKey.Initialize(chip::Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
    chip::Credentials::SetDeviceAttestationCredentialsProvider(&attestation);
    locked([&] {
        ASSERT_EQ(general.Init(failSafe, fabrics, store), CHIP_NO_ERROR);
        ASSERT_EQ(credentials.Init(fabrics, failSafe, device.sessions, access), CHIP_NO_ERROR);
    });
}

SecureSession* CommissioningTest::open_session(SecureSession::Type type, uint16_t localId,
                                               FabricIndex deviceFabric, NodeId controllerNodeId,
                                               SecureSession** deviceSide) {
    static constexpr chip::CryptoContext::Key kI2R = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                      0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    static constexpr chip::CryptoContext::Key kR2I = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                                      0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F};
    const bool isCase = type == SecureSession::Type::kCASE;
    // The device's own operational node id on the fabric, as its NOC says.
    constexpr NodeId kDeviceNodeId = 0x0000000000000DE1;
    SecureSession* ours = nullptr;
    SecureSession* theirs = nullptr;
    locked([&] {
        chip::SecureSessionParams params;
        params.type = type;
        params.i2rKey = &kI2R;
        params.r2iKey = &kR2I;
        params.attestationChallenge = &kAttestationChallenge;
        params.isInitiator = true;
        params.localSessionId = localId;
        params.peerSessionId = uint16_t(localId + 1);
        params.localNodeId = isCase ? controllerNodeId : 0;
        params.peerNodeId = isCase ? kDeviceNodeId : 0;
        params.fabricIndex = deviceFabric;
        params.peerAddress = device.transport.address;
        ours = controller.sessions.CreateSecureSession(params);
        params.isInitiator = false;
        params.localSessionId = uint16_t(localId + 1);
        params.peerSessionId = localId;
        std::swap(params.localNodeId, params.peerNodeId);
        params.peerAddress = controller.transport.address;
        theirs = device.sessions.CreateSecureSession(params);
    });
    EXPECT_NE(ours, nullptr);
    EXPECT_NE(theirs, nullptr);
    if (deviceSide != nullptr) *deviceSide = theirs;
    return ours;
}

im_test::InvokeResult CommissioningTest::invoke(chip::ClusterId cluster, chip::CommandId command,
                                                FieldsFn fields, SecureSession* session) {
    client.session = session != nullptr ? session : pase;
    const size_t before = client.OfType(MsgType::InvokeCommandResponse).size();
    const Bytes request = im_test::invoke_request({im_test::Command(
        chip::app::ConcreteCommandPath(0, cluster, command), std::nullopt, std::move(fields))});
    locked([&] { EXPECT_EQ(client.Send(MsgType::InvokeCommandRequest, request), CHIP_NO_ERROR); });
    vexa_sim::run_until([&] { return client.OfType(MsgType::InvokeCommandResponse).size() > before; },
                        kAnswerMs);
    const auto responses = client.OfType(MsgType::InvokeCommandResponse);
    EXPECT_EQ(responses.size(), before + 1) << "no invoke response";
    if (responses.size() != before + 1) return {};
    const auto results = im_test::invoke_results(responses.back().payload);
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? im_test::InvokeResult{} : results[0];
}

im_test::Attribute CommissioningTest::read(chip::ClusterId cluster, chip::AttributeId attribute,
                                           SecureSession* session) {
    client.session = session != nullptr ? session : pase;
    client.reports = im_test::ReportReader();
    const Bytes request = im_test::read_request({chip::app::AttributePathParams(0, cluster, attribute)});
    locked([&] { EXPECT_EQ(client.Send(MsgType::ReadRequest, request), CHIP_NO_ERROR); });
    const im_test::Path path{0, cluster, attribute};
    vexa_sim::run_until([&] { return client.reports.attributes.count(path) != 0; }, kAnswerMs);
    const auto found = client.reports.attributes.find(path);
    EXPECT_NE(found, client.reports.attributes.end())
        << "attribute 0x" << std::hex << attribute << " not reported";
    return found == client.reports.attributes.end() ? im_test::Attribute{} : found->second;
}

im_test::InvokeResult CommissioningTest::arm_fail_safe(uint16_t seconds, uint64_t breadcrumb,
                                                       SecureSession* session) {
    return invoke(
        chip::app::Clusters::GeneralCommissioning::Id,
        chip::app::Clusters::GeneralCommissioning::Commands::ArmFailSafe::Id,
        [=](chip::TLV::TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(w.Put(chip::TLV::ContextTag(0), seconds));
            return w.Put(chip::TLV::ContextTag(1), breadcrumb);
        },
        session);
}

std::vector<std::vector<NodeId>> CommissioningTest::entries(FabricIndex fabricIndex) {
    std::vector<std::vector<NodeId>> out;
    locked([&] {
        chip::Access::Entry entry;
        for (size_t i = 0; access.ReadEntry(fabricIndex, i, entry).IsSuccess(); ++i) {
            VexaSimHostScope host;
            EXPECT_EQ(entry.privilege, chip::Access::Privilege::kAdminister);
            EXPECT_EQ(entry.authMode, chip::Access::AuthMode::kCase);
            out.emplace_back(entry.Subjects().begin(), entry.Subjects().end());
        }
    });
    return out;
}

im_test::InvokeResult CommissioningTest::commissioning_complete(SecureSession* session) {
    return invoke(
        chip::app::Clusters::GeneralCommissioning::Id,
        chip::app::Clusters::GeneralCommissioning::Commands::CommissioningComplete::Id,
        [](chip::TLV::TLVWriter&) { return CHIP_NO_ERROR; }, session);
}

namespace OC = chip::app::Clusters::OperationalCredentials;
using chip::TLV::ContextTag;

im_test::InvokeResult CommissioningTest::csr_request(const Bytes& nonce, std::optional<bool> forUpdate,
                                                     SecureSession* session) {
    return invoke(
        OC::Id, OC::Commands::CSRRequest::Id,
        [=](chip::TLV::TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(w.Put(ContextTag(0), chip::ByteSpan(nonce.data(), nonce.size())));
            if (forUpdate) ReturnErrorOnFailure(w.PutBoolean(ContextTag(1), *forUpdate));
            return CHIP_NO_ERROR;
        },
        session);
}

im_test::InvokeResult CommissioningTest::add_trusted_root(const Bytes& rcac, SecureSession* session) {
    return invoke(
        OC::Id, OC::Commands::AddTrustedRootCertificate::Id,
        [=](chip::TLV::TLVWriter& w) {
            return w.Put(ContextTag(0), chip::ByteSpan(rcac.data(), rcac.size()));
        },
        session);
}

im_test::InvokeResult CommissioningTest::add_noc(const Bytes& noc, NodeId caseAdminSubject, const Bytes& ipk,
                                                 SecureSession* session) {
    return invoke(
        OC::Id, OC::Commands::AddNOC::Id,
        [=](chip::TLV::TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(w.Put(ContextTag(0), chip::ByteSpan(noc.data(), noc.size())));
            ReturnErrorOnFailure(w.Put(ContextTag(2), chip::ByteSpan(ipk.data(), ipk.size())));
            ReturnErrorOnFailure(w.Put(ContextTag(3), caseAdminSubject));
            return w.Put(ContextTag(4), uint16_t(0xFFF1));
        },
        session);
}

std::pair<uint8_t, FabricIndex> CommissioningTest::noc_status(const im_test::InvokeResult& result) {
    auto fields = response(result);
    const FabricIndex index =
        fields.count(1) ? FabricIndex(im_test::as_uint(fields[1])) : chip::kUndefinedFabricIndex;
    return {uint8_t(im_test::as_uint(fields[0])), index};
}

Bytes CommissioningTest::csr_of(const im_test::InvokeResult& result, const Bytes& nonce) {
    auto fields = response(result);
    auto elements = members(as_bytes(fields[0]));
    EXPECT_EQ(as_bytes(elements[2]), nonce);
    return as_bytes(elements[1]);
}

SecureSession* CommissioningTest::commission(fabric_test::Controller& root, NodeId node, uint16_t localId,
                                             FabricIndex& index) {
    index = chip::kUndefinedFabricIndex;
    const Bytes nonce(32, 0x5C);
    EXPECT_EQ(response(arm_fail_safe(60)).count(0), 1u);
    const Bytes csr = csr_of(csr_request(nonce), nonce);
    EXPECT_FALSE(add_trusted_root(root.rcac).status.value_or(1));
    const Bytes noc = root.Noc(node, fabric_test::CsrKey(csr));
    const auto [status, added] = noc_status(add_noc(noc));
    EXPECT_EQ(status, 0u);
    SecureSession* operational = open_session(SecureSession::Type::kCASE, localId, added, kAdminSubject);
    EXPECT_EQ(im_test::as_uint(response(commissioning_complete(operational))[0]), 0u);
    index = added;
    return operational;
}

}  // namespace commissioning_test
