#pragma once

// A controller of our own for the server's tests, on a second stack instance: PASE with the passcode
// of the PASE vectors, and CASE as the initiator with a NOC of its own from the fabric's root (the root
// that issues the device's NOC too). Everything here is called from the test thread; it takes the stack lock
// where it touches the stack.

#include <stdint.h>

#include "fabric_test_support.h"
#include "im_test_client.h"
#include "im_test_support.h"
#include "matter/CHIPCryptoPAL.h"
#include "matter/CommissionableDataProvider.h"
#include "transport_test_support.h"

namespace server_test {

// The commissionable data whose verifier the PASE vectors' passcode matches.
class PaseCommissionable final : public chip::DeviceLayer::CommissionableDataProvider {
public:
    CHIP_ERROR GetSetupDiscriminator(uint16_t& value) override;
    CHIP_ERROR SetSetupDiscriminator(uint16_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& value) override;
    CHIP_ERROR GetSpake2pSalt(chip::MutableByteSpan& salt) override;
    CHIP_ERROR GetSpake2pVerifier(chip::MutableByteSpan& out, size_t& length) override;
    CHIP_ERROR GetSetupPasscode(uint32_t& value) override;
    CHIP_ERROR SetSetupPasscode(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
};

// The controller at fe80::a and the device's transport at fe80::b, joined.
void join(transport_test::Node& controller, transport_test::Loopback& device);

// The controller's PASE with the device at address: the controller's end of the session, or nullptr
// when the device did not complete it.
chip::SecureSession* pase(transport_test::Node& controller, const chip::Transport::PeerAddress& device);

// The fabric's epoch key, which the device and the controller share.
inline constexpr uint8_t kIpkEpochKey[16] = {0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A,
                                             0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A, 0x4A};

// CASE as the initiator with an operational identity of its own on the root's fabric.
class CaseInitiator {
public:
    static constexpr chip::NodeId kNodeId = 0x000000000001B669ull;
    static constexpr uint16_t kSessionId = 0x0C45;
    // The controller's end of the next session; one of its own for each session held at once.
    uint16_t sessionId = kSessionId;

    // A key and NOC of our own from the fabric's root, with cats as its CASE authenticated tags.
    void Init(fabric_test::Controller& root, const std::vector<uint32_t>& cats = {});
    // The handshake with the device node at address: the controller's end of the session, or nullptr
    // when the device did not complete it.
    chip::SecureSession* Establish(transport_test::Node& controller,
                                   const chip::Transport::PeerAddress& device, chip::NodeId deviceNode);

private:
    fabric_test::Controller* mRoot = nullptr;
    chip::Crypto::P256Keypair mKey;
    fabric_test::Bytes mNoc;
};

// One invoke of the command over session by the controller; its one result.
im_test::InvokeResult invoke(transport_test::Node& controller, chip::SecureSession* session,
                             const chip::app::ConcreteCommandPath& path, im_test::FieldsFn fields);
// One invoke of a command of endpoint 0 over session by the controller; its one result.
im_test::InvokeResult invoke_root(transport_test::Node& controller, chip::SecureSession* session,
                                  chip::ClusterId cluster, chip::CommandId command, im_test::FieldsFn fields);
// A response's member under tag, as an element; empty without one.
im_test::Bytes member(const im_test::InvokeResult& result, uint8_t tag);
// An octet-string element's bytes.
im_test::Bytes bytes_of(const im_test::Bytes& element);

// What a commissioner does over the PASE session before CASE: the fail-safe armed, the CSR, the
// root's certificate, AddNOC (the epoch key, the initiator as the admin subject) and the fail-safe armed
// again. The new, pending fabric's index; undefined where a step failed.
chip::FabricIndex add_fabric_over_pase(transport_test::Node& controller, chip::SecureSession* pase,
                                       fabric_test::Controller& root, chip::NodeId deviceNode);
// CommissioningComplete over session: the response's error code (0 for OK).
uint64_t complete_commissioning(transport_test::Node& controller, chip::SecureSession* session);

}  // namespace server_test
