#pragma once

// The device's attestation credentials: the Certification Declaration, the DAC and PAI certificates,
// and signing with the DAC's key (which never leaves its store).

#include "matter/CHIPError.h"
#include "matter/Span.h"

namespace chip {
namespace Credentials {

class DeviceAttestationCredentialsProvider {
public:
    virtual ~DeviceAttestationCredentialsProvider() = default;

    virtual CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) = 0;
    virtual CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) = 0;
    virtual CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) = 0;
    virtual CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) = 0;
    // A 64-byte raw r||s ECDSA P-256 signature of the message.
    virtual CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                    MutableByteSpan& out_signature_buffer) = 0;
};

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider);

}  // namespace Credentials
}  // namespace chip
