#pragma once

// The stack's cryptographic primitives, implemented by the platform.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"

namespace chip {
namespace Crypto {

// Fills out with length bytes of cryptographically secure random data. INVALID_ARGUMENT for a null
// out or a zero length.
CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length);

}  // namespace Crypto
}  // namespace chip
