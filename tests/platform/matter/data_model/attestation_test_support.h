#pragma once

// The device's attestation credentials for the tests: a DAC key of their own, and certificates and a
// declaration of fixed bytes.

#include <string.h>

#include <vector>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"
#include "matter/DeviceAttestationCredentialsProvider.h"

namespace attestation_test {

using Bytes = std::vector<uint8_t>;

// The DAC's key signs; signing can be made to fail.
class FakeAttestation : public chip::Credentials::DeviceAttestationCredentialsProvider {
public:
    chip::Crypto::P256Keypair dacKey;
    Bytes dac = Bytes(420, 0xDA);
    Bytes pai = Bytes(400, 0xBA);
    Bytes cd = Bytes(240, 0xCD);
    bool signFails = false;

    CHIP_ERROR GetCertificationDeclaration(chip::MutableByteSpan& out) override { return Copy(cd, out); }
    CHIP_ERROR GetFirmwareInformation(chip::MutableByteSpan& out) override {
        out.reduce_size(0);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetDeviceAttestationCert(chip::MutableByteSpan& out) override { return Copy(dac, out); }
    CHIP_ERROR GetProductAttestationIntermediateCert(chip::MutableByteSpan& out) override {
        return Copy(pai, out);
    }
    CHIP_ERROR SignWithDeviceAttestationKey(const chip::ByteSpan& message,
                                            chip::MutableByteSpan& out) override;

private:
    static CHIP_ERROR Copy(const Bytes& from, chip::MutableByteSpan& out);
};

inline CHIP_ERROR FakeAttestation::SignWithDeviceAttestationKey(const chip::ByteSpan& message,
                                                                chip::MutableByteSpan& out) {
    if (signFails) return CHIP_ERROR_INTERNAL;
    chip::Crypto::P256ECDSASignature signature;
    ReturnErrorOnFailure(dacKey.ECDSA_sign_msg(message.data(), message.size(), signature));
    VerifyOrReturnError(out.size() >= signature.Length(), CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(out.data(), signature.ConstBytes(), signature.Length());
    out.reduce_size(signature.Length());
    return CHIP_NO_ERROR;
}

inline CHIP_ERROR FakeAttestation::Copy(const Bytes& from, chip::MutableByteSpan& out) {
    VerifyOrReturnError(out.size() >= from.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(out.data(), from.data(), from.size());
    out.reduce_size(from.size());
    return CHIP_NO_ERROR;
}

}  // namespace attestation_test
