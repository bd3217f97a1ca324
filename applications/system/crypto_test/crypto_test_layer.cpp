// aes, ecdsa, hmac and sha: the crypto layer over the network processor's accelerator, with plain and
// wrapped keys. The layer's results are ignored except where a verdict is printed; a verdict compares
// with the vectors, so a wrong answer from the processor prints red and the test goes on.
#include <stdio.h>
#include <string.h>

#include "crypto_test.h"
#include "crypto_test_vectors.h"
#include "vexa_hal_crypto.h"

namespace v = crypto_test_vectors;

namespace {

// Byte counts fed to the layer and to the printers, all narrowed to uint16_t; the AES and ECDSA
// messages use their vectors' whole size.
constexpr uint16_t kAesMessageLength = sizeof v::message_const;
constexpr uint16_t kEcdsaMessageLength = sizeof v::input_data;
// sizeof minus one leaves out the vector's terminating zero: a 10-character string (sizeof 11) is
// keyed and hashed as 10 bytes, and Copy<kHmacMessageLength> copies just those 10.
constexpr uint16_t kHmacMessageLength = sizeof v::hmac_message - 1;
// The same count for SHA: the hash covers kShaMessageLength bytes, though crypto_sha_command
// copies and prints the full vector.
constexpr uint16_t kShaMessageLength = sizeof v::sha_message - 1;

// One row per AES mode: the layer's mode, plus the label printed in the plain-key pass and the one
// printed in the wrapped-key pass.
struct AesMode {
    VexaHalCryptoAesMode mode;
    const char* tag;
    const char* wrapped_tag;
};
// Each key size walks these three rows twice, once per key form, so one crypto_aes_key_size_test
// prints six verdicts and the command prints eighteen.
constexpr AesMode kAesModes[] = {
    {VexaHalCryptoAesModeECB, "VexaHalCryptoAesModeECB", "VexaHalCryptoAesModeECB, Wrap key"},
    {VexaHalCryptoAesModeCTR, "VexaHalCryptoAesModeCTR", "VexaHalCryptoAesModeCTR, Wrap key"},
    {VexaHalCryptoAesModeCBC, "VexaHalCryptoAesModeCBC", "VexaHalCryptoAesModeCBC, Wrap key"},
};

// The layer takes its inputs as writable buffers; the vectors stay constant.
template <size_t N>
struct Copy {
    // Copies exactly N bytes, so the source vector must hold at least N. The copy lives on the
    // caller's stack, and the layer can write into it without touching the constant vector.
    explicit Copy(const void* source) { memcpy(bytes, source, N); }
    uint8_t bytes[N];
};

// Shows the plaintext as text and as hex, then 64 bytes each of ciphertext and decryption output.
// The verdict rests only on whether decryption gave back the first kAesMessageLength bytes; the
// ciphertext is never compared with a vector.
void crypto_aes_check(const char* tag, const uint8_t* message, const uint8_t* encrypted,
                      const uint8_t* decrypted) {
    crypto_common_print_buffer_char("msg =\t\t", message, kAesMessageLength);
    crypto_common_print_buffer_hex("msg =\t\t", message, kAesMessageLength);
    crypto_common_print_buffer_hex("msg ecrypt =\t", encrypted, 64);
    crypto_common_print_buffer_hex("msg decrypt= \t", decrypted, 64);
    // On a mismatch the function returns before the decrypted text is shown as characters, so a
    // failed mode prints its red line and no text line.
    if (memcmp(decrypted, message, kAesMessageLength) != 0) {
        printf("\x1b[31m%s mode failed\r\n\x1b[0m", tag);
        return;
    }
    crypto_common_print_buffer_char("msg decrypt= \t", decrypted, 64);
    printf("\x1b[32m%s mode success\r\n\x1b[0m", tag);
}

// ECB takes no IV.
uint8_t* aes_iv_for(VexaHalCryptoAesMode mode, uint8_t* iv) {
    return mode == VexaHalCryptoAesModeECB ? nullptr : iv;
}

// Runs both AES passes for one key length given in bytes. Only the first key_size bytes of the
// 32-byte key copy are used: 24 selects the first 24 bytes, and the header reads 192 bit key.
void crypto_aes_key_size_test(size_t key_size) {
    printf("\r\n\r\nCrypto AES %u bit key\r\n", static_cast<unsigned>(key_size * 8));
    Copy<32> key(v::aes_test_key);
    Copy<16> iv(v::aes_test_iv);
    Copy<kAesMessageLength> message(v::message_const);
    uint8_t encrypted[128] = {};
    uint8_t decrypted[128] = {};

    for (const AesMode& mode : kAesModes) {
        printf("Crypto AES %s\r\n", mode.tag);
        // Plain-key pass: one context per mode encrypts and decrypts with the same raw key, and it
        // is freed before the check, so no context outlives its mode.
        VexaHalCryptoAes* aes =
            vexa_hal_crypto_aes_init(mode.mode, key.bytes, key_size, VexaHalCryptoWrappingModeOff);
        vexa_hal_crypto_aes_encrypt(aes, aes_iv_for(mode.mode, iv.bytes), message.bytes, kAesMessageLength,
                                    encrypted);
        vexa_hal_crypto_aes_decrypt(aes, aes_iv_for(mode.mode, iv.bytes), encrypted, kAesMessageLength,
                                    decrypted);
        vexa_hal_crypto_aes_deinit(aes);
        crypto_aes_check(mode.tag, message.bytes, encrypted, decrypted);
    }

    puts("Crypto AES Wrap key\r");
    uint8_t wrapped[32] = {};
    // The key is wrapped once per key size. A refusal is only printed, and the loop below still
    // runs with whatever wrapped holds.
    crypto_common_check_wrap(vexa_hal_crypto_wrap_key(static_cast<uint32_t>(key_size), key.bytes, wrapped));
    // Only key_size bytes of the 32-byte wrapped buffer are shown, the same count that is passed
    // to the layer below.
    crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, static_cast<uint16_t>(key_size));
    for (const AesMode& mode : kAesModes) {
        printf("Crypto AES %s\r\n", mode.wrapped_tag);
        // Encryption still uses the raw key, so each verdict asks whether the wrapped form
        // decrypts what the plain key encrypted. That is why the first context is freed and a
        // second one is opened with wrapping on.
        VexaHalCryptoAes* aes =
            vexa_hal_crypto_aes_init(mode.mode, key.bytes, key_size, VexaHalCryptoWrappingModeOff);
        vexa_hal_crypto_aes_encrypt(aes, aes_iv_for(mode.mode, iv.bytes), message.bytes, kAesMessageLength,
                                    encrypted);
        vexa_hal_crypto_aes_deinit(aes);
        aes = vexa_hal_crypto_aes_init(mode.mode, wrapped, key_size, VexaHalCryptoWrappingModeOn);
        vexa_hal_crypto_aes_decrypt(aes, aes_iv_for(mode.mode, iv.bytes), encrypted, kAesMessageLength,
                                    decrypted);
        vexa_hal_crypto_aes_deinit(aes);
        crypto_aes_check(mode.wrapped_tag, message.bytes, encrypted, decrypted);
    }
}

// A digest mode for ECDSA, plus the header line printed before its round.
struct EcdsaMode {
    VexaHalCryptoEcdsaMode mode;
    const char* line;
};
constexpr EcdsaMode kEcdsaModes[] = {
    {VexaHalCryptoEcdsaModeSha256, "ECDSA SHA256 mode\r"},
    {VexaHalCryptoEcdsaModeSha384, "ECDSA SHA384 mode\r"},
    {VexaHalCryptoEcdsaModeSha512, "ECDSA SHA512 mode\r"},
};

// One key, each digest mode: sign, then verify with the matching public key.
void crypto_ecdsa_pass(uint8_t* private_key, uint32_t key_length, VexaHalCryptoWrappingMode wrapping,
                       uint8_t* public_key, uint32_t public_key_length, bool first_pass) {
    // Each pass signs its own writable copy of input_data and then verifies those same bytes, so a
    // verdict depends only on the key pair and the mode, not on a stored signature.
    Copy<kEcdsaMessageLength> message(v::input_data);
    for (const EcdsaMode& mode : kEcdsaModes) {
        puts(mode.line);
        // signature_length goes in as the buffer's 72-byte capacity and is read back after signing
        // as the count to print and verify. Being declared inside the loop, it starts fresh for
        // each mode.
        uint8_t signature[72] = {};
        size_t signature_length = sizeof signature;
        VexaHalCryptoEcdsa* signer =
            vexa_hal_crypto_ecdsa_sign_init(mode.mode, private_key, key_length, wrapping);
        vexa_hal_crypto_ecdsa_sign(signer, message.bytes, kEcdsaMessageLength, signature, &signature_length);
        vexa_hal_crypto_ecdsa_deinit(signer);
        crypto_common_print_buffer_hex("Signature =\t", signature, static_cast<uint16_t>(signature_length));
        VexaHalCryptoEcdsa* verifier =
            vexa_hal_crypto_ecdsa_verify_init(mode.mode, public_key, public_key_length);
        // Every pass verifies with the plain public key, so the wrapped-key pass succeeds only if
        // the processor signed with the key that was wrapped.
        const bool valid = vexa_hal_crypto_ecdsa_verify(verifier, message.bytes, kEcdsaMessageLength,
                                                        signature, static_cast<uint16_t>(signature_length));
        vexa_hal_crypto_ecdsa_deinit(verifier);
        if (!valid) {
            puts("\x1b[31m ECDSA mode failed\x1b[0m\r");
        } else if (first_pass) {
            printf("\x1b[32mECDSA mode success\r\n\x1b[0m");
        } else {
            puts("\x1b[32m ECDSA mode success\x1b[0m\r");
        }
    }
}

// An expected digest with its label. length sets how many bytes are printed and compared, and for
// HMAC how many are requested from the layer.
struct Digest {
    const char* tag;
    const uint8_t* expected;
    size_t length;
};

// Shared by HMAC and SHA. It prints the message as text, then the digest and the vector over
// expected.length bytes, then a red or green verdict from memcmp over that length. Bytes of the
// 64-byte digest buffer past that length are ignored.
void crypto_digest_check(const char* message_tag, const uint8_t* message, uint16_t message_length,
                         const char* digest_tag, const uint8_t* digest, const Digest& expected) {
    const uint16_t length = static_cast<uint16_t>(expected.length);
    crypto_common_print_buffer_char(message_tag, message, message_length);
    crypto_common_print_buffer_hex(digest_tag, digest, length);
    crypto_common_print_buffer_hex("Expected =\t", expected.expected, length);
    if (memcmp(digest, expected.expected, expected.length) != 0) {
        printf("\x1b[31m%s mode failed\x1b[0m\r\n", expected.tag);
    } else {
        printf("\x1b[32m%s mode success\x1b[0m\r\n", expected.tag);
    }
}

struct HmacMode {
    VexaHalCryptoHmacShaMode mode;
    Digest digest;
};
// Digest sizes come from the vectors' sizeof, so each row asks the layer for exactly as many bytes
// as it later compares.
const HmacMode kHmacModes[] = {
    {VexaHalCryptoHmacShaModeSha1, {"HMAC_SHA1", v::hmac_expected_sha1, sizeof v::hmac_expected_sha1}},
    {VexaHalCryptoHmacShaModeSha256,
     {"HMAC_SHA256", v::hmac_expected_sha256, sizeof v::hmac_expected_sha256}},
    {VexaHalCryptoHmacShaModeSha384,
     {"HMAC_SHA384", v::hmac_expected_sha384, sizeof v::hmac_expected_sha384}},
    {VexaHalCryptoHmacShaModeSha512,
     {"HMAC_SHA512", v::hmac_expected_sha512, sizeof v::hmac_expected_sha512}},
};

// Digests the message with a key that is raw or wrapped, as wrapping says. key_size is the raw
// key's size in the plain pass and the size the wrap reported in the wrapped pass.
void crypto_hmac_digest(const HmacMode& mode, uint8_t* key, size_t key_size,
                        VexaHalCryptoWrappingMode wrapping) {
    Copy<kHmacMessageLength> message(v::hmac_message);
    uint8_t digest[64] = {};
    VexaHalCryptoHmac* hmac = vexa_hal_crypto_hmac_init(mode.mode, key, key_size, wrapping);
    vexa_hal_crypto_hmac_digest(hmac, message.bytes, kHmacMessageLength, digest, mode.digest.length);
    vexa_hal_crypto_hmac_deinit(hmac);
    crypto_digest_check("Message =\t", message.bytes, kHmacMessageLength, "Digest =\t", digest, mode.digest);
}

struct ShaMode {
    VexaHalCryptoShaMode mode;
    Digest digest;
};
// SHA rows in printed order. Each row's digest length, taken from its vector, is passed to the
// layer as the output size.
const ShaMode kShaModes[] = {
    {VexaHalCryptoShaModeSha1, {"SHA1", v::sha_expected_sha1, sizeof v::sha_expected_sha1}},
    {VexaHalCryptoShaModeSha256, {"SHA256", v::sha_expected_sha256, sizeof v::sha_expected_sha256}},
    {VexaHalCryptoShaModeSha384, {"SHA384", v::sha_expected_sha384, sizeof v::sha_expected_sha384}},
    {VexaHalCryptoShaModeSha512, {"SHA512", v::sha_expected_sha512, sizeof v::sha_expected_sha512}},
    {VexaHalCryptoShaModeSha244, {"SHA224", v::sha_expected_sha224, sizeof v::sha_expected_sha224}},
};

}  // namespace

extern "C" {

// Key lengths in bytes (128, 192 and 256 bits), each run through every AES mode with a plain and a
// wrapped key.
void crypto_aes_command(PipeSide*, VexaString*, void*) {
    constexpr size_t kKeySizes[] = {16, 24, 32};
    for (size_t key_size : kKeySizes) crypto_aes_key_size_test(key_size);
    puts("Crypto AES Encryption done\r");
}

void crypto_ecdsa_command(PipeSide*, VexaString*, void*) {
    Copy<kEcdsaMessageLength> message(v::input_data);
    Copy<sizeof v::signature_test> stored(v::signature_test);
    Copy<sizeof v::public_key> public_key(v::public_key);
    Copy<sizeof v::public_key_224> public_key_224(v::public_key_224);
    Copy<sizeof v::p256_test_private_key> p256(v::p256_test_private_key);
    Copy<sizeof v::p224_test_private_key> p224(v::p224_test_private_key);

    crypto_common_print_buffer_hex("message =\t\t", message.bytes, kEcdsaMessageLength);
    // A fixed check comes first: the stored signature_test is verified over the message in the
    // SHA-256 mode with the public key that pairs with the SECP256R1 row below, with no signing on
    // the device.
    VexaHalCryptoEcdsa* verifier = vexa_hal_crypto_ecdsa_verify_init(
        VexaHalCryptoEcdsaModeSha256, public_key.bytes, sizeof public_key.bytes);
    const bool valid = vexa_hal_crypto_ecdsa_verify(verifier, message.bytes, kEcdsaMessageLength,
                                                    stored.bytes, sizeof stored.bytes);
    vexa_hal_crypto_ecdsa_deinit(verifier);
    puts(valid ? "\x1b[32m ECDSA signature_test success\x1b[0m\r"
               : "\x1b[31m ECDSA signature_test failed\x1b[0m\r");

    // Per-curve inputs: the private and public key copies and their lengths, which
    // crypto_ecdsa_pass receives for both the plain and the wrapped pass.
    struct Curve {
        const char* off_line;
        const char* on_line;
        uint8_t* private_key;
        uint32_t key_length;
        uint8_t* public_key;
        uint32_t public_key_length;
    };
    const Curve curves[] = {
        {"\x1b[33mECDSA SECP256R1 key wrap off test\x1b[0m\r",
         "\x1b[33mECDSA SECP256R1 key wrap on test\x1b[0m\r", p256.bytes, sizeof p256.bytes, public_key.bytes,
         sizeof public_key.bytes},
        {"\x1b[33mECDSA SECP224R1 key wrap off test\x1b[0m\r",
         "\x1b[33mECDSA SECP224R1 key wrap on test\x1b[0m\r", p224.bytes, sizeof p224.bytes,
         public_key_224.bytes, sizeof public_key_224.bytes},
    };
    for (const Curve& curve : curves) {
        puts(curve.off_line);
        // &curve == &curves[0] is true only on the first row, which gives the first plain pass its
        // own form of success line.
        crypto_ecdsa_pass(curve.private_key, curve.key_length, VexaHalCryptoWrappingModeOff, curve.public_key,
                          curve.public_key_length, &curve == &curves[0]);
        puts(curve.on_line);
        // A wrapped key of either curve occupies 32 bytes; the key's own length of it is shown.
        uint8_t wrapped[32] = {};
        // A wrap refusal is only printed, and the wrapped pass still runs; its verdicts come from
        // verifying against the plain public key.
        crypto_common_check_wrap(vexa_hal_crypto_wrap_key(curve.key_length, curve.private_key, wrapped));
        crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, static_cast<uint16_t>(curve.key_length));
        crypto_ecdsa_pass(wrapped, curve.key_length, VexaHalCryptoWrappingModeOn, curve.public_key,
                          curve.public_key_length, false);
    }
    puts("Crypto ECDSA done\r");
}

void crypto_hmac_command(PipeSide*, VexaString*, void*) {
    Copy<sizeof v::key_hmac> key(v::key_hmac);
    puts("\x1b[33mHMAC key wrap off test\x1b[0m\r");
    // Plain pass: the raw key serves all four modes.
    for (const HmacMode& mode : kHmacModes)
        crypto_hmac_digest(mode, key.bytes, sizeof key.bytes, VexaHalCryptoWrappingModeOff);

    puts("\x1b[33mHMAC key wrap on test\x1b[0m\r");
    for (const HmacMode& mode : kHmacModes) {
        // The HMAC wrap takes the mode, so a fresh wrapped key is made for each mode. wrapped_size
        // goes in as the 256-byte capacity and comes back as the size to print and to pass on as
        // the key size.
        uint8_t wrapped[256] = {};
        size_t wrapped_size = sizeof wrapped;
        crypto_common_check_wrap(
            vexa_hal_crypto_hmac_wrap_key(sizeof key.bytes, key.bytes, mode.mode, wrapped, &wrapped_size));
        printf("Wrapped key size = %d\r\n", static_cast<int>(wrapped_size));
        crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, static_cast<uint16_t>(wrapped_size));
        crypto_hmac_digest(mode, wrapped, wrapped_size, VexaHalCryptoWrappingModeOn);
    }
    puts("Crypto HMAC done\r");
}

void crypto_sha_command(PipeSide*, VexaString*, void*) {
    Copy<sizeof v::sha_message> message(v::sha_message);
    for (const ShaMode& mode : kShaModes) {
        uint8_t digest[64] = {};
        // Only kShaMessageLength bytes are hashed, leaving out the terminating zero that the copy
        // still holds.
        vexa_hal_crypto_sha(mode.mode, message.bytes, kShaMessageLength, digest, mode.digest.length);
        // The message is shown with its terminating zero.
        crypto_digest_check("Message =\t\t", message.bytes, sizeof message.bytes, "Digest =\t\t", digest,
                            mode.digest);
    }
    puts("Crypto SHA done\r");
}

}  // extern "C"
