#pragma once

// The attestation credentials: the DAC and PAI certificates and the DAC's key from the key store (type
// MatterAttestation), and the Certification Declaration the host sends in its Initialization frame.

#include <stddef.h>

#include "matter/DeviceAttestationCredentialsProvider.h"

namespace chip {
namespace Credentials {
namespace QMX {

class QMXDACProvider final : public DeviceAttestationCredentialsProvider {
public:
    // No Certification Declaration yet: CERT_NOT_FOUND. BUFFER_TOO_SMALL (out untouched) when it does
    // not fit: a part of it would not verify.
    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) override;
    // No firmware information: out becomes empty.
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) override;
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) override;
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) override;
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                            MutableByteSpan& out_signature_buffer) override;

    // Keeps a heap copy of the host's declaration, once per boot (a second one, or a NULL buffer,
    // crashes through vexa_check); size 0 keeps nothing. From the intercom receive thread while the
    // Matter service waits for the Initialization frame.
    void SetCertificationDeclaration(const void* buffer, size_t size);

private:
    uint8_t* m_cd_buffer = nullptr;
    size_t m_cd_size = 0;
};

// The one provider; the host's Initialization frame sets its declaration.
QMXDACProvider* GetDeviceAttestationCredentialsProvider();

}  // namespace QMX
}  // namespace Credentials
}  // namespace chip
