#pragma once

// The values that name a fabric in operational session establishment: the identity protection key (IPK)
// derived from a fabric's epoch key with the compressed fabric id (the crypto layer's), and the
// destination id an initiator sends to say which fabric and node it wants. Pure functions on the crypto
// layer; any thread.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CHIPError.h"
#include "matter/Span.h"
#include "matter/transport/MessageHeader.h"

namespace chip {

using FabricId = uint64_t;
using FabricIndex = uint8_t;

inline constexpr size_t kIPKLength = Crypto::kAES_CCM128_Key_Length;
inline constexpr size_t kSigmaRandomLength = 32;
inline constexpr size_t kCASEDestinationIdLength = Crypto::kSHA256_Hash_Length;

// The fabric's operational IPK from its epoch key (16 bytes each); out shrinks to 16.
// INVALID_ARGUMENT for another epoch key length, BUFFER_TOO_SMALL for a shorter out.
CHIP_ERROR DeriveGroupOperationalKey(ByteSpan epochKey, uint64_t compressedFabricId, MutableByteSpan& out);

// The destination id for one initiator random and node of a fabric; out shrinks to 32 bytes.
// INVALID_ARGUMENT for an IPK or random of another length, BUFFER_TOO_SMALL for a shorter out.
CHIP_ERROR GenerateCaseDestinationId(ByteSpan ipk, ByteSpan initiatorRandom,
                                     const Crypto::P256PublicKey& rootPublicKey, FabricId fabricId,
                                     NodeId nodeId, MutableByteSpan& out);

}  // namespace chip
