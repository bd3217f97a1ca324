#include "matter/transport/CryptoContext.h"

#include <string.h>

#include "matter/CodeUtils.h"

namespace chip {

void CryptoContext::SetKeys(const Key& encryptionKey, const Key& decryptionKey) {
    memcpy(mEncryptionKey.Bytes(), encryptionKey, sizeof(Key));
    memcpy(mDecryptionKey.Bytes(), decryptionKey, sizeof(Key));
    mHasKeys = true;
}

void CryptoContext::Clear() {
    Crypto::ClearSecretData(mEncryptionKey.Bytes(), sizeof(Key));
    Crypto::ClearSecretData(mDecryptionKey.Bytes(), sizeof(Key));
    mHasKeys = false;
}

void CryptoContext::BuildNonce(uint8_t (&nonce)[kNonceLength], uint8_t securityFlags, uint32_t counter,
                               NodeId node) {
    nonce[0] = securityFlags;
    for (size_t i = 0; i < 4; ++i) nonce[1 + i] = uint8_t(counter >> (8 * i));
    for (size_t i = 0; i < 8; ++i) nonce[5 + i] = uint8_t(node >> (8 * i));
}

CHIP_ERROR CryptoContext::Encrypt(ByteSpan header, const PacketHeader& decoded, NodeId node, uint8_t* payload,
                                  size_t length, uint8_t (&mic)[kMICLength]) const {
    VerifyOrReturnError(mHasKeys, CHIP_ERROR_INCORRECT_STATE);
    uint8_t nonce[kNonceLength];
    BuildNonce(nonce, decoded.securityFlags, decoded.messageCounter, node);
    return Crypto::AES_CCM_encrypt(payload, length, header.data(), header.size(), mEncryptionKey, nonce,
                                   sizeof(nonce), payload, mic, kMICLength);
}

CHIP_ERROR CryptoContext::Decrypt(ByteSpan header, const PacketHeader& decoded, NodeId node, uint8_t* payload,
                                  size_t length, const uint8_t* mic) const {
    VerifyOrReturnError(mHasKeys, CHIP_ERROR_INCORRECT_STATE);
    uint8_t nonce[kNonceLength];
    BuildNonce(nonce, decoded.securityFlags, decoded.messageCounter, node);
    const CHIP_ERROR err = Crypto::AES_CCM_decrypt(payload, length, header.data(), header.size(), mic,
                                                   kMICLength, mDecryptionKey, nonce, sizeof(nonce), payload);
    return err.IsSuccess() ? err : CHIP_ERROR_INTEGRITY_CHECK_FAILED;
}

}  // namespace chip
