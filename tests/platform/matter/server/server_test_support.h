#pragma once

// A controller of our own for the server's tests, on a second stack instance: PASE with the passcode
// of the PASE vectors, and CASE as the initiator with a NOC of its own from the fabric's root (the root
// that issues the device's NOC too). Everything here is called from the test thread; it takes the stack lock
// where it touches the stack.

#include <stdint.h>

#include "fabric_test_support.h"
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

}  // namespace server_test
