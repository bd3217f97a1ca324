#pragma once

// The keys of one secure session and the sealing and opening of its messages with AES-128-CCM: the
// nonce is the security flags, the counter and the sender's node id; the message header is the
// additional data; the 16-byte tag follows the payload.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CHIPError.h"
#include "matter/transport/MessageHeader.h"

namespace chip {

class CryptoContext {
public:
    static constexpr size_t kNonceLength = 13;
    using Key = uint8_t[Crypto::kAES_CCM128_Key_Length];

    CryptoContext() = default;
    CryptoContext(const CryptoContext&) = delete;
    CryptoContext& operator=(const CryptoContext&) = delete;
    ~CryptoContext() { Clear(); }

    // The initiator sends with I2R and receives with R2I; the responder the other way round.
    void SetKeys(const Key& encryptionKey, const Key& decryptionKey);
    bool HasKeys() const { return mHasKeys; }
    void Clear();

    static void BuildNonce(uint8_t (&nonce)[kNonceLength], uint8_t securityFlags, uint32_t counter,
                           NodeId node);

    // Seals length bytes of payload in place and writes the tag to mic; header is the encoded message
    // header. node is the sender's node id (kUndefinedNodeId in a PASE session).
    CHIP_ERROR Encrypt(ByteSpan header, const PacketHeader& decoded, NodeId node, uint8_t* payload,
                       size_t length, uint8_t (&mic)[kMICLength]) const;
    // Opens in place; INTEGRITY_CHECK_FAILED when the tag does not match.
    CHIP_ERROR Decrypt(ByteSpan header, const PacketHeader& decoded, NodeId node, uint8_t* payload,
                       size_t length, const uint8_t* mic) const;

private:
    Crypto::Aes128KeyHandle mEncryptionKey;
    Crypto::Aes128KeyHandle mDecryptionKey;
    bool mHasKeys = false;
};

}  // namespace chip
