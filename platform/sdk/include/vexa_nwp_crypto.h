// The network processor model's crypto side, for the board and tests: its device secret (the AES-256
// key that wraps keys, bound to this device), its seeded random stream, scripted failures and what the
// random-number commands recorded. Host code only; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sl_status.h"

namespace vexa_nwp_crypto {

using DeviceSecret = std::array<uint8_t, 32>;

// The secret wrapped keys are made under; a new device has the one its seed gives. The board keeps it
// with the flash, so records wrapped on one run unwrap on the next.
DeviceSecret device_secret();
void set_device_secret(const DeviceSecret& secret);

// Restarts the model's random stream (TRNG output, signature blinding, entropy) and gives the device
// the secret that seed yields.
void seed(uint64_t seed);
// Bytes from the model's stream, as the TRNG gives them.
void random_bytes(uint8_t* out, size_t length);

// The next count calls of the SDK function named call ("sl_si91x_aes", ...) return status.
void fail_next(const char* call, uint32_t count, sl_status_t status = SL_STATUS_FAIL);

// What the random-number commands saw since the last reset.
struct TrngRecord {
    uint32_t entropy_calls = 0;
    bool key_programmed = false;
    std::array<uint32_t, 4> key{};
    uint32_t random_calls = 0;
    uint32_t random_calls_before_key = 0;
};
TrngRecord trng_record();

// Back to power-on: default seed and secret, no scripted failures, an empty record.
void reset();

}  // namespace vexa_nwp_crypto
