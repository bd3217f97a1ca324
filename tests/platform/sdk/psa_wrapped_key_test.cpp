// The SDK's PSA driver of location 1 through mbedTLS's PSA API, in the self-test's order: a P-256 key
// wrapped by the processor is imported as its 32 wrapped bytes, signs, exports its public half and
// nothing else, and the signature verifies under the exported key.
#include <gtest/gtest.h>

#include "crypto_test_support.h"
#include "nwp_test_support.h"
#include "primitive_test_support.h"
#include "psa/crypto.h"
#include "sl_wifi.h"
#include "vexa_hal_crypto.h"
#include "vexa_nwp_crypto.h"
#include "vexa_sim.h"

namespace {

using crypto_test::Bytes;
using crypto_test::hex;

constexpr psa_key_lifetime_t kWrappedKeyLifetime = 0x00000100;  // volatile, location 1
constexpr psa_algorithm_t kEcdsaSha256 = PSA_ALG_ECDSA(PSA_ALG_SHA_256);

const Bytes kPrivateKey = hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");

psa_key_attributes_t key_pair_attributes(psa_key_lifetime_t lifetime) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_set_key_algorithm(&attributes, kEcdsaSha256);
    psa_set_key_lifetime(&attributes, lifetime);
    return attributes;
}

struct Sequence {
    psa_status_t init = -1, plain_import = -1, wrapped_import = -1, wrapped_export_public = -1,
                 export_private = -1, sign = -1, public_import = -1, verify = -1, tampered_verify = -1,
                 destroy = -1;
    Bytes plain_public = Bytes(65), wrapped_public = Bytes(65);
    size_t signature_length = 0;
};

// The steps the self-test takes, recording each status.
Sequence run_sequence(Bytes wrapped) {
    Sequence seen;
    Bytes message(32, 0x5C);
    EXPECT_TRUE(vexa_sim::run_task([&] {
        core_test::run_as_thread([&] {
            seen.init = psa_crypto_init();
            psa_key_attributes_t attributes = key_pair_attributes(PSA_KEY_LIFETIME_VOLATILE);
            psa_key_id_t key = 0;
            seen.plain_import = psa_import_key(&attributes, kPrivateKey.data(), kPrivateKey.size(), &key);
            size_t length = 0;
            psa_export_public_key(key, seen.plain_public.data(), seen.plain_public.size(), &length);
            psa_destroy_key(key);

            if (wrapped.empty()) {
                wrapped.resize(32);
                Bytes plain = kPrivateKey;
                vexa_hal_crypto_wrap_key(32, plain.data(), wrapped.data());
            }
            attributes = key_pair_attributes(kWrappedKeyLifetime);
            seen.wrapped_import = psa_import_key(&attributes, wrapped.data(), wrapped.size(), &key);
            seen.wrapped_export_public =
                psa_export_public_key(key, seen.wrapped_public.data(), seen.wrapped_public.size(), &length);
            uint8_t exported[32];
            seen.export_private = psa_export_key(key, exported, sizeof(exported), &length);
            uint8_t signature[72];
            seen.sign = psa_sign_message(key, kEcdsaSha256, message.data(), message.size(), signature,
                                         sizeof(signature), &seen.signature_length);
            seen.destroy = psa_destroy_key(key);

            psa_key_attributes_t public_attributes = PSA_KEY_ATTRIBUTES_INIT;
            psa_set_key_type(&public_attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
            psa_set_key_usage_flags(&public_attributes, PSA_KEY_USAGE_VERIFY_MESSAGE);
            psa_set_key_algorithm(&public_attributes, kEcdsaSha256);
            seen.public_import =
                psa_import_key(&public_attributes, seen.plain_public.data(), seen.plain_public.size(), &key);
            seen.verify = psa_verify_message(key, kEcdsaSha256, message.data(), message.size(), signature,
                                             seen.signature_length);
            signature[10] ^= 1;
            seen.tampered_verify = psa_verify_message(key, kEcdsaSha256, message.data(), message.size(),
                                                      signature, seen.signature_length);
            psa_destroy_key(key);
        });
    }));
    return seen;
}

TEST(PsaWrappedKey, SignsExportsItsPublicKeyAndRefusesKeyExport) {
    crypto_test::boot();
    const Sequence seen = run_sequence({});
    EXPECT_EQ(PSA_SUCCESS, seen.init);
    EXPECT_EQ(PSA_SUCCESS, seen.plain_import);
    EXPECT_EQ(PSA_SUCCESS, seen.wrapped_import);
    EXPECT_EQ(PSA_SUCCESS, seen.wrapped_export_public);
    EXPECT_EQ(seen.plain_public, seen.wrapped_public);
    EXPECT_NE(PSA_SUCCESS, seen.export_private);
    EXPECT_EQ(PSA_SUCCESS, seen.sign);
    EXPECT_EQ(64u, seen.signature_length);
    EXPECT_EQ(PSA_SUCCESS, seen.destroy);
    EXPECT_EQ(PSA_SUCCESS, seen.public_import);
    EXPECT_EQ(PSA_SUCCESS, seen.verify);
    EXPECT_EQ(PSA_ERROR_INVALID_SIGNATURE, seen.tampered_verify);
}

// Bytes wrapped on another device unwrap to another key here: its signatures fail under the genuine
// public key.
TEST(PsaWrappedKey, KeyWrappedUnderAnotherSecretIsAnotherKey) {
    crypto_test::boot();
    Bytes wrapped(32);
    ASSERT_TRUE(vexa_sim::run_task([&] {
        Bytes plain = kPrivateKey;
        vexa_hal_crypto_wrap_key(32, plain.data(), wrapped.data());
    }));
    auto secret = vexa_nwp::device_secret();
    secret[31] ^= 0x01;
    vexa_nwp::set_device_secret(secret);
    const Sequence seen = run_sequence(wrapped);
    EXPECT_EQ(PSA_SUCCESS, seen.sign);
    EXPECT_NE(seen.plain_public, seen.wrapped_public);
    EXPECT_EQ(PSA_ERROR_INVALID_SIGNATURE, seen.verify);
}

// PSA starts only on the processor's entropy, which it gives only while it is up, and a start refused
// for want of it does not lose the wrapped-key driver. The driver works on the processor: while it is
// off, a wrapped key cannot even be imported.
TEST(PsaWrappedKey, StartAndImportNeedTheProcessorUp) {
    crypto_test::boot(false);
    psa_status_t refused = -1, init = -1, imported = -1;
    const auto start = [&](psa_status_t& status) {
        ASSERT_TRUE(
            vexa_sim::run_task([&] { core_test::run_as_thread([&] { status = psa_crypto_init(); }); }));
    };
    start(refused);
    nwp_test::init();
    start(init);
    ASSERT_EQ(nwp_test::call([] { return sl_wifi_deinit(); }), SL_STATUS_OK);
    ASSERT_TRUE(vexa_sim::run_task([&] {
        core_test::run_as_thread([&] {
            const psa_key_attributes_t attributes = key_pair_attributes(kWrappedKeyLifetime);
            const uint8_t wrapped[32] = {1};
            psa_key_id_t key = 0;
            imported = psa_import_key(&attributes, wrapped, sizeof(wrapped), &key);
        });
    }));
    EXPECT_EQ(PSA_ERROR_INSUFFICIENT_ENTROPY, refused);
    EXPECT_EQ(PSA_SUCCESS, init);
    EXPECT_EQ(PSA_ERROR_BAD_STATE, imported);
}

}  // namespace
