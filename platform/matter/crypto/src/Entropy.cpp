#include "matter/Entropy.h"

#include <stdlib.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"

namespace chip {

CHIP_ERROR InitEntropy() {
    unsigned int seed = 0;
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&seed), sizeof(seed)));
    srand(seed);
    return CHIP_NO_ERROR;
}

uint32_t GetRandU32() {
    // rand() gives at least 15 bits; three draws cover 32.
    return (static_cast<uint32_t>(rand()) << 17) ^ (static_cast<uint32_t>(rand()) << 2) ^
           static_cast<uint32_t>(rand());
}

}  // namespace chip
