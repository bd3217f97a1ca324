// The mbedTLS build answers for real: SHA-256 of a known message, and a P-256 PSA key that signs and
// verifies.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "mbedtls/entropy.h"
#include "mbedtls/sha256.h"
#include "mbedtls/threading.h"
#include "psa/crypto.h"

// The firmware gets its entropy from the chip's generator; the test stands in with the host's.
extern "C" int mbedtls_hardware_poll(void*, unsigned char* output, size_t len, size_t* olen) {
    static std::mt19937 generator(1234);
    for (size_t i = 0; i < len; i++) output[i] = static_cast<unsigned char>(generator());
    *olen = len;
    return 0;
}

namespace {
void mutex_init(mbedtls_threading_mutex_t* mutex) {
    mutex->valid = 1;
}
void mutex_free(mbedtls_threading_mutex_t* mutex) {
    mutex->valid = 0;
}
int mutex_op(mbedtls_threading_mutex_t* mutex) {
    return mutex->valid ? 0 : MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
}

class MbedtlsSmoke : public ::testing::Test {
protected:
    void SetUp() override { mbedtls_threading_set_alt(mutex_init, mutex_free, mutex_op, mutex_op); }
    void TearDown() override { mbedtls_threading_free_alt(); }
};
}  // namespace

TEST_F(MbedtlsSmoke, Sha256OfAbc) {
    const uint8_t expected[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                  0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                  0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    uint8_t digest[32];
    ASSERT_EQ(0, mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>("abc"), 3, digest, 0));
    EXPECT_EQ(0, memcmp(expected, digest, sizeof(digest)));
}

TEST_F(MbedtlsSmoke, P256KeySignsAndVerifies) {
    ASSERT_EQ(PSA_SUCCESS, psa_crypto_init());
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_key_id_t key = 0;
    ASSERT_EQ(PSA_SUCCESS, psa_generate_key(&attributes, &key));

    const uint8_t message[] = "sign me";
    uint8_t signature[PSA_SIGNATURE_MAX_SIZE];
    size_t signature_length = 0;
    ASSERT_EQ(PSA_SUCCESS, psa_sign_message(key, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message, sizeof(message),
                                            signature, sizeof(signature), &signature_length));
    EXPECT_EQ(64u, signature_length);
    EXPECT_EQ(PSA_SUCCESS, psa_verify_message(key, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message, sizeof(message),
                                              signature, signature_length));
    signature[5] ^= 0x01;
    EXPECT_EQ(PSA_ERROR_INVALID_SIGNATURE, psa_verify_message(key, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message,
                                                              sizeof(message), signature, signature_length));
    EXPECT_EQ(PSA_SUCCESS, psa_destroy_key(key));
    mbedtls_psa_crypto_free();
}
