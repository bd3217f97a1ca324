// Inside the SDK layer: the crypto model's command path, shared by the accelerator calls and the PSA
// driver for wrapped keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sl_status.h"

namespace vexa_nwp_crypto {

// Whether the network processor is up; crypto commands need it.
bool nwp_is_up();

// Runs body as one command of the named SDK call: in a host scope, under the model's lock, after the
// processor-state check and any scripted failure of that call.
sl_status_t command(const char* call, const std::function<sl_status_t()>& body);

// The model's seeded stream, whatever the processor's state: the SDK's mbedTLS entropy source.
void entropy_bytes(uint8_t* out, size_t length);

// For the PSA driver, inside command(): the raw signature r || s of a hash, and the public point, of a
// P-256 key wrapped under this device's secret with wrap_iv.
sl_status_t sign_hash_with_wrapped_p256(const uint8_t wrapped[32], const uint8_t wrap_iv[16],
                                        const uint8_t* hash, size_t hash_length, uint8_t raw_signature[64]);
sl_status_t public_of_wrapped_p256(const uint8_t wrapped[32], const uint8_t wrap_iv[16], uint8_t point[65]);

}  // namespace vexa_nwp_crypto
