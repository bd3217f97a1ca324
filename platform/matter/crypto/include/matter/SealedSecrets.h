#pragma once

// Secrets the stack keeps in its own storage, sealed by the device first: the stored bytes give neither
// a private key nor a secret away, and they are of use only on the device that sealed them, whose
// processor holds the key they are wrapped under. Implemented by the platform over its key store; the
// calls block on the processor and suit any thread.

#include <stddef.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CHIPError.h"
#include "matter/Span.h"

namespace chip {
namespace Crypto {

// A key pair as it is stored: the public key, then the private scalar as the device wrapped it, 97 bytes
// like a serialized pair. INTERNAL for a pair without a key.
CHIP_ERROR SealP256Keypair(const P256Keypair& keypair, P256SerializedKeypair& sealed);

// The raw signature of message by a sealed pair's private key, which only the processor sees in the
// clear. INVALID_ARGUMENT for a sealed pair of another length or a message of 64 KiB or more; INTERNAL
// (logged) when the processor does not sign.
CHIP_ERROR SignWithSealedP256Keypair(const P256SerializedKeypair& sealed, ByteSpan message,
                                     P256ECDSASignature& signature);

// A sealed secret is a key of its own, wrapped by the device, then the secret encrypted under that key.
inline constexpr size_t kSealedSecretOverhead = 32;
inline constexpr size_t kMaxSealableSecretLength = 64;

// A secret of 16 to kMaxSealableSecretLength bytes, a multiple of 16 (else INVALID_ARGUMENT), into
// sealed, which shrinks to kSealedSecretOverhead more bytes (BUFFER_TOO_SMALL when it is shorter).
CHIP_ERROR SealSecret(ByteSpan secret, MutableByteSpan& sealed);
// The secret back into secret, which shrinks to it. INVALID_ARGUMENT for sealed bytes of a length no
// seal gives, BUFFER_TOO_SMALL for a short secret; bytes sealed on another device give other bytes.
CHIP_ERROR UnsealSecret(ByteSpan sealed, MutableByteSpan& secret);

}  // namespace Crypto
}  // namespace chip
