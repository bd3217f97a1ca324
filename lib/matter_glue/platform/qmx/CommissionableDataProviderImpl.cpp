#include "CommissionableDataProviderImpl.h"

#include "CryptoStorage.h"

namespace chip {
namespace DeviceLayer {
namespace {

enum SetupItem : uint32_t {
    kSpake2pSalt = 0,
    kSpake2pVerifier = 1,
    kSpake2pIterationCount = 2,
    kSetupDiscriminator = 3,
    kSetupPasscode = 4,
};

constexpr VexaHalCryptoKeyType kSetup = VexaHalCryptoKeyTypeMatterSetup;

}  // namespace

CHIP_ERROR CommissionableDataProviderImpl::GetSetupDiscriminator(uint16_t& setupDiscriminator) {
    return QMX::LoadCryptoStorageValue(kSetup, kSetupDiscriminator, setupDiscriminator);
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupDiscriminator(uint16_t) {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pIterationCount(uint32_t& iterationCount) {
    return QMX::LoadCryptoStorageValue(kSetup, kSpake2pIterationCount, iterationCount);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pSalt(MutableByteSpan& saltBuf) {
    return QMX::LoadCryptoStorageKey(kSetup, kSpake2pSalt, saltBuf);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pVerifier(MutableByteSpan& verifierBuf,
                                                              size_t& outVerifierLen) {
    const CHIP_ERROR err = QMX::LoadCryptoStorageKey(kSetup, kSpake2pVerifier, verifierBuf);
    outVerifierLen = verifierBuf.size();
    return err;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSetupPasscode(uint32_t& setupPasscode) {
    return QMX::LoadCryptoStorageValue(kSetup, kSetupPasscode, setupPasscode);
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupPasscode(uint32_t) {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

namespace QMX {

CommissionableDataProvider* GetCommissionableDataProvider() {
    static CommissionableDataProviderImpl sInstance;
    return &sInstance;
}

}  // namespace QMX
}  // namespace DeviceLayer
}  // namespace chip
