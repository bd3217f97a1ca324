/*
 * The crypto accelerator, key wrap and TRNG of the network-processor model as the SDK layer reaches
 * them: one call per command, after the SDK opened it with begin_command. Each enters host scope and
 * takes the model's lock; none blocks or calls firmware code. Argument checks are the model's: bad
 * arguments give a status, never a crash.
 */
#ifndef VEXA_NWP_CRYPTO_PORT_H
#define VEXA_NWP_CRYPTO_PORT_H

#include <cstddef>
#include <cstdint>

#include "sl_si91x_crypto.h"

namespace vexa_nwp {

sl_status_t crypto_aes(const sl_si91x_aes_config_t& config, uint8_t* output);
/* Sign writes the DER length into config.signature_length. */
sl_status_t crypto_ecdsa(sl_si91x_ecdsa_config_t& config, uint8_t* output);
sl_status_t crypto_hmac(const sl_si91x_hmac_config_t& config, uint8_t* output);
sl_status_t crypto_sha(uint8_t mode, const uint8_t* msg, uint16_t length, uint8_t* digest);
/* With padding, config.key_size becomes the wrapped length. */
sl_status_t crypto_wrap(sl_si91x_wrap_config_t& config, uint8_t* output);

/* The PSA driver's P-256 key pairs held as 32 bytes wrapped under this device's secret with wrap_iv:
 * the raw signature r || s of a hash, and the uncompressed public point. */
sl_status_t sign_hash_with_wrapped_p256(const uint8_t wrapped[32], const uint8_t wrap_iv[16],
                                        const uint8_t* hash, size_t hash_length, uint8_t raw_signature[64]);
sl_status_t public_of_wrapped_p256(const uint8_t wrapped[32], const uint8_t wrap_iv[16], uint8_t point[65]);

/* The TRNG: recorded, and bytes from the model's one random stream. */
void trng_entropy();
void trng_program_key(const uint32_t key[4]);
void trng_random(uint8_t* out, size_t length);

}  // namespace vexa_nwp

#endif
