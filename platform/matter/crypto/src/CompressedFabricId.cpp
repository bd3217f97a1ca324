#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"

namespace chip {
namespace Crypto {

CHIP_ERROR GenerateCompressedFabricId(const P256PublicKey& rootPublicKey, uint64_t fabricId,
                                      MutableByteSpan& outCompressedFabricId) {
    VerifyOrReturnError(rootPublicKey.IsUncompressed(), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(outCompressedFabricId.size() >= sizeof(uint64_t), CHIP_ERROR_BUFFER_TOO_SMALL);
    static constexpr uint8_t kInfo[] = {'C', 'o', 'm', 'p', 'r', 'e', 's', 's',
                                        'e', 'd', 'F', 'a', 'b', 'r', 'i', 'c'};
    uint8_t salt[sizeof(uint64_t)];
    for (size_t i = 0; i < sizeof(salt); ++i) salt[i] = static_cast<uint8_t>(fabricId >> (56 - 8 * i));
    HKDF_sha hkdf;
    ReturnErrorOnFailure(hkdf.HKDF_SHA256(rootPublicKey.ConstBytes() + 1, kP256_PublicKey_Length - 1, salt,
                                          sizeof(salt), kInfo, sizeof(kInfo), outCompressedFabricId.data(),
                                          sizeof(uint64_t)));
    outCompressedFabricId.reduce_size(sizeof(uint64_t));
    return CHIP_NO_ERROR;
}

CHIP_ERROR GenerateCompressedFabricId(const P256PublicKey& rootPublicKey, uint64_t fabricId,
                                      uint64_t& outCompressedFabricId) {
    uint8_t bytes[sizeof(uint64_t)];
    MutableByteSpan span(bytes);
    ReturnErrorOnFailure(GenerateCompressedFabricId(rootPublicKey, fabricId, span));
    uint64_t value = 0;
    for (uint8_t byte : bytes) value = (value << 8) | byte;
    outCompressedFabricId = value;
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
