#include "matter/secure_channel/CASEDestinationId.h"

#include "matter/CodeUtils.h"

namespace chip {
namespace {

constexpr uint8_t kGroupKeyInfo[] = {'G', 'r', 'o', 'u', 'p', 'K', 'e', 'y', ' ', 'v', '1', '.', '0'};

void PutBigEndian64(uint8_t* out, uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8) out[i] = uint8_t(value);
}

void PutLittleEndian64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i, value >>= 8) out[i] = uint8_t(value);
}

}  // namespace

CHIP_ERROR DeriveGroupOperationalKey(ByteSpan epochKey, uint64_t compressedFabricId, MutableByteSpan& out) {
    VerifyOrReturnError(epochKey.size() == kIPKLength, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out.size() >= kIPKLength, CHIP_ERROR_BUFFER_TOO_SMALL);
    uint8_t salt[8];
    PutBigEndian64(salt, compressedFabricId);
    Crypto::HKDF_sha hkdf;
    ReturnErrorOnFailure(hkdf.HKDF_SHA256(epochKey.data(), epochKey.size(), salt, sizeof(salt), kGroupKeyInfo,
                                          sizeof(kGroupKeyInfo), out.data(), kIPKLength));
    out.reduce_size(kIPKLength);
    return CHIP_NO_ERROR;
}

CHIP_ERROR GenerateCaseDestinationId(ByteSpan ipk, ByteSpan initiatorRandom,
                                     const Crypto::P256PublicKey& rootPublicKey, FabricId fabricId,
                                     NodeId nodeId, MutableByteSpan& out) {
    VerifyOrReturnError(ipk.size() == kIPKLength && initiatorRandom.size() == kSigmaRandomLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out.size() >= kCASEDestinationIdLength, CHIP_ERROR_BUFFER_TOO_SMALL);
    uint8_t message[kSigmaRandomLength + Crypto::kP256_PublicKey_Length + 8 + 8];
    uint8_t* at = message;
    memcpy(at, initiatorRandom.data(), kSigmaRandomLength);
    at += kSigmaRandomLength;
    memcpy(at, rootPublicKey.ConstBytes(), Crypto::kP256_PublicKey_Length);
    at += Crypto::kP256_PublicKey_Length;
    PutLittleEndian64(at, fabricId);
    PutLittleEndian64(at + 8, nodeId);
    Crypto::HMAC_sha hmac;
    ReturnErrorOnFailure(
        hmac.HMAC_SHA256(ipk.data(), ipk.size(), message, sizeof(message), out.data(), out.size()));
    out.reduce_size(kCASEDestinationIdLength);
    return CHIP_NO_ERROR;
}

}  // namespace chip
