#pragma once

// The commissioning secrets from the key store (type MatterSetup); nothing is built in, and the
// setters are refused.

#include "matter/CommissionableDataProvider.h"

namespace chip {
namespace DeviceLayer {

class CommissionableDataProviderImpl final : public CommissionableDataProvider {
public:
    CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) override;
    // NOT_IMPLEMENTED: the provisioned value stays.
    CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) override;
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) override;
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) override;
    // outVerifierLen: the span's size after the load (the record's on success).
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) override;
    CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) override;
    CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) override;
};

namespace QMX {
CommissionableDataProvider* GetCommissionableDataProvider();
}  // namespace QMX

}  // namespace DeviceLayer
}  // namespace chip
