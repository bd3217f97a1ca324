#pragma once

#include "matter/CHIPError.h"

namespace chip {

// Seeds the stack's non-cryptographic random numbers from the platform's random source.
CHIP_ERROR InitEntropy();

// Non-cryptographic random numbers (jitter, exchange ids); seeded by InitEntropy.
uint32_t GetRandU32();

}  // namespace chip
