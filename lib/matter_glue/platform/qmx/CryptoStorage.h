#pragma once

// The device's Matter items in the key store (partition Main): loading records into the stack's
// buffers and signing with a stored P-256 key that never leaves its record. Every call reads the key
// store anew, blocks on the network processor and wipes its record copy before it returns; any thread.
// The stack's sealed secrets (matter/SealedSecrets.h) are made here too, with the processor's wrapping.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/Span.h"
#include "vexa_hal_crypto_storage.h"

namespace chip {
namespace DeviceLayer {
namespace QMX {

// The stack's error for a key-store status.
CHIP_ERROR TranslateVexaHalCryptoStatus(VexaHalCryptoStatus status);

// The record's bytes into out, which shrinks to them; BUFFER_TOO_SMALL (out untouched) when they do
// not fit.
CHIP_ERROR LoadCryptoStorageKey(VexaHalCryptoKeyType type, uint32_t id, MutableByteSpan& out);

// The record as a terminated string: BUFFER_TOO_SMALL (buf left empty) unless it fits with its
// terminator; a record provisioned with its own trailing zero is taken as it is.
CHIP_ERROR LoadCryptoStorageString(VexaHalCryptoKeyType type, uint32_t id, char* buf, size_t bufSize);

// A record of exactly size bytes into buf; INVALID_ARGUMENT (buf untouched) for any other size.
CHIP_ERROR LoadCryptoStorageExact(VexaHalCryptoKeyType type, uint32_t id, uint8_t* buf, size_t size);
// Little-endian numbers of exactly their size.
CHIP_ERROR LoadCryptoStorageValue(VexaHalCryptoKeyType type, uint32_t id, uint16_t& value);
CHIP_ERROR LoadCryptoStorageValue(VexaHalCryptoKeyType type, uint32_t id, uint32_t& value);

// The 64-byte raw r||s ECDSA P-256 / SHA-256 signature of message with the record's key, signed by the
// network processor. The key must be stored wrapped and be 32 bytes: otherwise INTERNAL with an error
// line, as for a failed signature. INVALID_ARGUMENT for a message of 64 KiB or more.
CHIP_ERROR SignWithECDSA256Key(VexaHalCryptoKeyType type, uint32_t id, const ByteSpan& message,
                               MutableByteSpan& out);

// A span over buf; a NULL buf with a non-zero size ends the program.
MutableByteSpan ToMutableByteSpan(char* buf, size_t size);

}  // namespace QMX
}  // namespace DeviceLayer
}  // namespace chip
