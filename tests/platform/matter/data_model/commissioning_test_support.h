#pragma once

// What the commissioning clusters' tests share: the device (attribute store over the device's tables,
// the interaction model over the data-model provider, the fabric table, the fail-safe and the root
// clusters under test) and a controller of our own on a second stack instance that talks to it over
// secure sessions made with fixed keys, with invoke and read helpers and the attestation, access and
// configuration stand-ins the clusters call.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attestation_test_support.h"
#include "callback.h"
#include "endpoint_config.h"
#include "fabric_test_support.h"
#include "ids.h"
#include "im_test_client.h"
#include "matter/CHIPCryptoPAL.h"
#include "matter/data_model/AccessControl.h"
#include "matter/data_model/CodegenDataModelProvider.h"
#include "matter/data_model/FabricTable.h"
#include "matter/data_model/FailSafeContext.h"
#include "matter/data_model/GeneralCommissioningServer.h"
#include "matter/data_model/OperationalCredentialsServer.h"
#include "matter/im/InteractionModelEngine.h"
#include "matter_test_support.h"
#include "transport_test_support.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace commissioning_test {

using Bytes = std::vector<uint8_t>;
using chip::FabricIndex;
using chip::NodeId;
using chip::SecureSession;
using im_test::FieldsFn;
using im_test::MsgType;
using im_test::Status;

// The attestation challenge of every session the tests open.
inline constexpr chip::CryptoContext::Key kAttestationChallenge = {
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};

// The regulatory location and country code kept in RAM; stores can be made to fail.
class RegulatoryConfiguration : public matter_test::FakeConfigurationManager {
public:
    std::optional<uint8_t> location;
    std::string countryCode;
    bool storesFail = false;

    CHIP_ERROR GetRegulatoryLocation(uint8_t& value) override {
        if (!location) return CHIP_ERROR_NOT_FOUND;
        value = *location;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreRegulatoryLocation(uint8_t value) override {
        if (storesFail) return CHIP_ERROR_INTERNAL;
        location = value;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreCountryCode(const char* code, size_t length) override {
        if (storesFail) return CHIP_ERROR_INTERNAL;
        countryCode.assign(code, length);
        return CHIP_NO_ERROR;
    }
};

// The values of a response's (or structure's) members by context tag, each as an anonymous element.
std::map<uint8_t, Bytes> members(const Bytes& structure);
// A byte or character string element's bytes.
Bytes as_bytes(const Bytes& element);

class CommissioningTest : public ::testing::Test {
public:
    // The controller's administrator node, and the device's node id on a fabric.
    static constexpr NodeId kAdminSubject = 0x000000000000C0DE;
    static constexpr NodeId kDeviceNode = 0x0000000000000DE1;

protected:
    static transport_test::Node controller, device;
    static chip::app::AttributeStore store;
    static chip::app::CodegenDataModelProvider provider;
    static chip::FabricTable fabrics;
    static chip::FailSafeContext failSafe;
    static chip::Access::AccessControl access;
    static RegulatoryConfiguration configuration;
    static chip::app::Clusters::GeneralCommissioning::GeneralCommissioningServer general;
    static chip::app::Clusters::OperationalCredentials::OperationalCredentialsServer credentials;
    static attestation_test::FakeAttestation attestation;

    im_test::Client client;
    // The controller's PASE session and the device's side of it.
    SecureSession* pase = nullptr;
    SecureSession* devicePase = nullptr;

    void SetUp() override;
    // Starts the clusters under test (after the fail-safe and the fabric table).
    virtual void StartClusters();

    static void locked(const std::function<void()>& fn) { ASSERT_TRUE(matter_test::with_stack_lock(fn)); }
    // The fabric's access entries; the subjects of each.
    std::vector<std::vector<NodeId>> entries(FabricIndex fabricIndex);

    // A session pair on both nodes with fixed keys; the controller's side is returned, the device's into
    // deviceSide. localId is the controller's session id, the device's is localId + 1.
    SecureSession* open_session(SecureSession::Type type, uint16_t localId, FabricIndex deviceFabric,
                                NodeId controllerNodeId, SecureSession** deviceSide = nullptr);

    // Invokes the command on endpoint 0 over session (the PASE one when null) and returns the one
    // answer.
    im_test::InvokeResult invoke(chip::ClusterId cluster, chip::CommandId command, FieldsFn fields,
                                 SecureSession* session = nullptr);
    // A response's members.
    std::map<uint8_t, Bytes> response(const im_test::InvokeResult& result) {
        EXPECT_FALSE(result.status.has_value()) << "status " << int(result.status.value_or(0));
        return members(result.fields);
    }
    // Reads an attribute of endpoint 0 over session (PASE when null).
    im_test::Attribute read(chip::ClusterId cluster, chip::AttributeId attribute,
                            SecureSession* session = nullptr);

    im_test::InvokeResult arm_fail_safe(uint16_t seconds, uint64_t breadcrumb = 0,
                                        SecureSession* session = nullptr);
    im_test::InvokeResult commissioning_complete(SecureSession* session);

    // The controller's steps of a commissioning, each over session (PASE when null).
    im_test::InvokeResult csr_request(const Bytes& nonce, std::optional<bool> forUpdate = std::nullopt,
                                      SecureSession* session = nullptr);
    im_test::InvokeResult add_trusted_root(const Bytes& rcac, SecureSession* session = nullptr);
    im_test::InvokeResult add_noc(const Bytes& noc, NodeId caseAdminSubject = kAdminSubject,
                                  const Bytes& ipk = Bytes(16, 0x4A), SecureSession* session = nullptr);
    // The NOCResponse's status and fabric index.
    std::pair<uint8_t, FabricIndex> noc_status(const im_test::InvokeResult& result);
    // The CSR of a CSRResponse (checked against its nonce).
    Bytes csr_of(const im_test::InvokeResult& result, const Bytes& nonce);

    // A whole commissioning by root for the device as node over the PASE session, completed over a new
    // CASE session (localId) from kAdminSubject; that session, and the new index in index.
    SecureSession* commission(fabric_test::Controller& root, NodeId node, uint16_t localId,
                              FabricIndex& index);
};

}  // namespace commissioning_test
