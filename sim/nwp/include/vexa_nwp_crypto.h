/*
 * The network-processor model's crypto side as tests and the board drive it: the device secret (the
 * AES-256 key that wraps keys, bound to this device) and what the TRNG commands recorded. Randomness is
 * the model's one seeded stream (vexa_nwp::set_seed) and failures are scripted with vexa_nwp::fail_next.
 * Host code; called while the core is paused or before the firmware boots.
 */
#ifndef VEXA_NWP_CRYPTO_H
#define VEXA_NWP_CRYPTO_H

#include <array>
#include <cstdint>
#include <string>

namespace vexa_nwp {

using DeviceSecret = std::array<uint8_t, 32>;

/* The secret keys are wrapped under; it survives boots and deinits. A new device has a fixed one; the
 * board keeps its own with the flash, so records wrapped on one run unwrap on the next. */
DeviceSecret device_secret();
void set_device_secret(const DeviceSecret& secret);

/* The board's device secret in the file at path (32 bytes): read when present, else fresh (a new device's
 * own) is written there (mode 0600). A file of another size is an error and is left as it is. */
bool load_device_secret(const std::string& path, const DeviceSecret& fresh, std::string& error);

/* Faults of the accelerator, answered with status 0 as a failing chip would: the next `count` AES results
 * come back with every byte inverted; the next `count` ECDSA verifications report an invalid signature. */
void corrupt_next_aes_outputs(uint32_t count);
void reject_next_ecdsa_verifications(uint32_t count);

/* What the TRNG commands saw since power-on. */
struct TrngRecord {
    uint32_t entropy_calls = 0;
    bool key_programmed = false;
    std::array<uint32_t, 4> key{};
    uint32_t random_calls = 0;
    uint32_t random_calls_before_key = 0;
};
TrngRecord trng_record();

}  // namespace vexa_nwp

#endif
