// The crypto self-test's fixed vectors (crypto_test_vectors.cpp says how they were chosen). Test vectors
// only: no device key is among them and none is stored.
#pragma once

#include <stdint.h>

namespace crypto_test_vectors {

extern const uint8_t aes_test_key[32];  // the first 16, 24 or 32 bytes are used
extern const uint8_t aes_test_iv[16];
extern const uint8_t message_const[32];

extern const uint8_t input_data[32];
extern const uint8_t signature_test[72];
extern const uint8_t p256_test_private_key[32];
extern const uint8_t public_key[65];
extern const uint8_t p224_test_private_key[28];
extern const uint8_t public_key_224[57];
extern const uint8_t (&public_key_check)[65];

extern const uint8_t key_hmac[64];
extern const char hmac_message[55];  // 54 characters
extern const uint8_t hmac_expected_sha1[20];
extern const uint8_t hmac_expected_sha256[32];
extern const uint8_t hmac_expected_sha384[48];
extern const uint8_t hmac_expected_sha512[64];

extern const char sha_message[113];  // 112 characters
extern const uint8_t sha_expected_sha1[20];
extern const uint8_t sha_expected_sha256[32];
extern const uint8_t sha_expected_sha384[48];
extern const uint8_t sha_expected_sha512[64];
extern const uint8_t sha_expected_sha224[28];

}  // namespace crypto_test_vectors
