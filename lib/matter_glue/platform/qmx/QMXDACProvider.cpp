#include "QMXDACProvider.h"

#include <stdlib.h>
#include <string.h>

#include "CryptoStorage.h"
#include "core/check.h"

namespace chip {
namespace Credentials {
namespace QMX {
namespace {

enum AttestationItem : uint32_t {
    kDacPrivateKey = 0,
    kDacCertificate = 1,
    kPaiCertificate = 2,
};

constexpr VexaHalCryptoKeyType kAttestation = VexaHalCryptoKeyTypeMatterAttestation;

}  // namespace

void QMXDACProvider::SetCertificationDeclaration(const void* buffer, size_t size) {
    vexa_check(buffer != nullptr);
    vexa_check(m_cd_buffer == nullptr);
    if (size == 0) return;
    m_cd_buffer = static_cast<uint8_t*>(malloc(size));
    memcpy(m_cd_buffer, buffer, size);
    m_cd_size = size;
}

CHIP_ERROR QMXDACProvider::GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) {
    if (m_cd_buffer == nullptr) return CHIP_ERROR_CERT_NOT_FOUND;
    return CopySpanToMutableSpan(ByteSpan(m_cd_buffer, m_cd_size), out_cd_buffer);
}

CHIP_ERROR QMXDACProvider::GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) {
    out_firmware_info_buffer.reduce_size(0);
    return CHIP_NO_ERROR;
}

CHIP_ERROR QMXDACProvider::GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) {
    return DeviceLayer::QMX::LoadCryptoStorageKey(kAttestation, kDacCertificate, out_dac_buffer);
}

CHIP_ERROR QMXDACProvider::GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) {
    return DeviceLayer::QMX::LoadCryptoStorageKey(kAttestation, kPaiCertificate, out_pai_buffer);
}

CHIP_ERROR QMXDACProvider::SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                        MutableByteSpan& out_signature_buffer) {
    return DeviceLayer::QMX::SignWithECDSA256Key(kAttestation, kDacPrivateKey, message_to_sign,
                                                 out_signature_buffer);
}

QMXDACProvider* GetDeviceAttestationCredentialsProvider() {
    static QMXDACProvider sInstance;
    return &sInstance;
}

}  // namespace QMX
}  // namespace Credentials
}  // namespace chip
