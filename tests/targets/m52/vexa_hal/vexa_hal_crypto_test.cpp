// The crypto layer over the network processor's accelerator, end to end through the SDK calls and the
// processor model: known answers, signatures checked both ways, wrapped keys, the failure paths and the
// contract crashes.
#include "vexa_hal_crypto.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/log.h"
#include "crypto_test_support.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/sha256.h"
#include "primitive_test_support.h"
#include "vexa_nwp.h"
#include "vexa_nwp_crypto.h"
#include "vexa_sim.h"

namespace {

using crypto_test::Bytes;
using crypto_test::hex;
using crypto_test::text_bytes;

// SP 800-38A, F.1 to F.5: the four-block plaintext under the 128-, 192- and 256-bit example keys.
const Bytes kAesPlain =
    hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
// The three key constants are the 16-, 24- and 32-byte keys the AES cases pair with every mode;
// their sizes are also the only AES key sizes these tests use successfully, while 20 bytes crashes
// in the contract cases below.
const Bytes kAesKey128 = hex("2b3f4c92420bce57e3989dce43c2c7c5");
const Bytes kAesKey192 = hex("8efce3ba4155384898a7bdf66435bfbf5e4c0cdc298278fc");
const Bytes kAesKey256 = hex("603e01f07fb708a8cd9928c3910cfcdb4f14896a908d0f7920f142acd9071d5f");
// The CBC cases pass this as their IV and the CTR cases pass the next constant as their initial
// counter block; the ECB cases pass none.
const Bytes kCbcIv = hex("000102030405060708090a0b0c0d0e0f");
const Bytes kCtrIv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

// One AES known-answer row: the mode, pointers to a shared key and IV (the IV is null for ECB),
// and the expected 64-byte ciphertext of kAesPlain.
struct AesCase {
    const char* name;
    VexaHalCryptoAesMode mode;
    const Bytes* key;
    const Bytes* iv;
    Bytes cipher;
};

// gtest calls this overload to print a parameter when a case fails; each case struct below has one
// that hands off to the shared printer.
void PrintTo(const AesCase& c, std::ostream* os) {
    crypto_test::print_case(c, os);
}

const AesCase kAesCases[] = {
    {"Ecb128", VexaHalCryptoAesModeECB, &kAesKey128, nullptr,
     hex("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4")},
    {"Cbc128", VexaHalCryptoAesModeCBC, &kAesKey128, &kCbcIv,
     hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7")},
    {"Ctr128", VexaHalCryptoAesModeCTR, &kAesKey128, &kCtrIv,
     hex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee")},
    {"Ecb192", VexaHalCryptoAesModeECB, &kAesKey192, nullptr,
     hex("bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
         "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e")},
    {"Cbc192", VexaHalCryptoAesModeCBC, &kAesKey192, &kCbcIv,
     hex("4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd")},
    {"Ctr192", VexaHalCryptoAesModeCTR, &kAesKey192, &kCtrIv,
     hex("1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050")},
    {"Ecb256", VexaHalCryptoAesModeECB, &kAesKey256, nullptr,
     hex("f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
         "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7")},
    {"Cbc256", VexaHalCryptoAesModeCBC, &kAesKey256, &kCbcIv,
     hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b")},
    {"Ctr256", VexaHalCryptoAesModeCTR, &kAesKey256, &kCtrIv,
     hex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6")},
};

// The layer takes a non-const IV pointer, so the const constant is cast; ECB rows give null, which
// the layer accepts only for ECB (see AesCbcNullIv and AesCtrNullIv below).
uint8_t* iv_of(const AesCase& c) {
    return c.iv != nullptr ? const_cast<uint8_t*>(c.iv->data()) : nullptr;
}

// Every known-answer case starts from a freshly booted board and processor model, so no handle,
// log line or device secret carries over between cases.
class AesKnownAnswer : public ::testing::TestWithParam<AesCase> {
protected:
    void SetUp() override { crypto_test::boot(); }
};

// One handle encrypts and then decrypts, in both directions the standard's vectors; the wrapped form of
// the key decrypts the same ciphertext.
TEST_P(AesKnownAnswer, EncryptsDecryptsAndAgreesWithTheWrappedKey) {
    // The key and input are copied because the layer takes non-const pointers; results leave the
    // simulator task through the captured flags and buffers and are checked only after run_task
    // returns.
    const AesCase& c = GetParam();
    Bytes key = *c.key;
    Bytes input = kAesPlain;
    Bytes cipher(64), plain(64), wrapped_plain(64);
    Bytes wrapped(32);
    bool encrypted = false, decrypted = false, wrapped_decrypted = false;
    // The whole sequence runs as one task in the simulator; the ASSERT stops the case if the task
    // itself did not complete, before any result flag is read.
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaHalCryptoAes* aes =
            vexa_hal_crypto_aes_init(c.mode, key.data(), key.size(), VexaHalCryptoWrappingModeOff);
        // 64 bytes is the four blocks of the standard's plaintext, so one call covers the full
        // vector.
        encrypted = vexa_hal_crypto_aes_encrypt(aes, iv_of(c), input.data(), 64, cipher.data());
        // Decrypt reuses the same IV pointer as encrypt, so this round trip also depends on
        // encrypt leaving the IV bytes unchanged.
        decrypted = vexa_hal_crypto_aes_decrypt(aes, iv_of(c), cipher.data(), 64, plain.data());
        vexa_hal_crypto_aes_deinit(aes);
        // The wrapped key lands in a 32-byte buffer, enough for the largest AES key; the wrapped
        // handle is then opened with the plain key's length, not a wrapped length.
        vexa_hal_crypto_wrap_key(static_cast<uint32_t>(key.size()), key.data(), wrapped.data());
        aes = vexa_hal_crypto_aes_init(c.mode, wrapped.data(), key.size(), VexaHalCryptoWrappingModeOn);
        wrapped_decrypted =
            vexa_hal_crypto_aes_decrypt(aes, iv_of(c), cipher.data(), 64, wrapped_plain.data());
        vexa_hal_crypto_aes_deinit(aes);
    }));
    // All three calls are checked together, and the byte comparisons below still tell which result
    // is wrong.
    EXPECT_TRUE(encrypted && decrypted && wrapped_decrypted);
    EXPECT_EQ(c.cipher, cipher);
    EXPECT_EQ(kAesPlain, plain);
    EXPECT_EQ(kAesPlain, wrapped_plain);
    // Only the first key.size() bytes of the wrapped buffer are compared, so a 16-byte key is
    // checked against 16 wrapped bytes; wrapping must change them.
    EXPECT_NE(Bytes(key.begin(), key.end()), Bytes(wrapped.begin(), wrapped.begin() + key.size()));
}

// The name generator turns each row's name into the test's suffix, so row names must be unique and
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(Sp80038a, AesKnownAnswer, ::testing::ValuesIn(kAesCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DigestCase {
    const char* name;
    VexaHalCryptoShaMode sha;  // for the SHA cases
    // Read only when is_hmac is set; the SHA rows leave it 0, just as the HMAC rows leave the sha
    // field 0.
    VexaHalCryptoHmacShaMode hmac;
    bool is_hmac;
    Bytes key;
    Bytes message;
    Bytes digest;
};

void PrintTo(const DigestCase& c, std::ostream* os) {
    crypto_test::print_case(c, os);
}

// Key for the first RFC cases: 20 bytes of 0x0b. The second key is 131 bytes, longer than both the
// 64- and 128-byte hash blocks, so HMAC must hash it before use.
const Bytes kHmacKey1 = Bytes(20, 0x0b);
const Bytes kHmacKey6 = Bytes(131, 0xaa);
const Bytes kLongKeyMessage = text_bytes("Test Using Larger Than Block-Size Key - Hash Key First");
// 56 bytes (448 bits) pads into two 64-byte blocks for SHA-1 and SHA-256; the 112-byte (896-bit)
// message below does the same for the 128-byte blocks of SHA-384 and SHA-512.
const Bytes kTwoBlocks448 = text_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
const Bytes kTwoBlocks896 = text_bytes(
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
    "mnopqrstnopqrstu");

const DigestCase kDigestCases[] = {
    // FIPS 180-4 examples.
    {"Sha1Abc",
     VexaHalCryptoShaModeSha1,
     0,
     false,
     {},
     text_bytes("abc"),
     hex("a9993e364706816aba3e25717850c26c9cd0d89d")},
    {"Sha1TwoBlocks",
     VexaHalCryptoShaModeSha1,
     0,
     false,
     {},
     kTwoBlocks448,
     hex("84983e441c3bd26ebaae4aa1f95129e5e54670f1")},
    {"Sha224Abc",
     VexaHalCryptoShaModeSha244,
     0,
     false,
     {},
     text_bytes("abc"),
     hex("23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7")},
    {"Sha256Abc",
     VexaHalCryptoShaModeSha256,
     0,
     false,
     {},
     text_bytes("abc"),
     hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")},
    {"Sha256TwoBlocks",
     VexaHalCryptoShaModeSha256,
     0,
     false,
     {},
     kTwoBlocks448,
     hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")},
    {"Sha384Abc",
     VexaHalCryptoShaModeSha384,
     0,
     false,
     {},
     text_bytes("abc"),
     hex("cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7")},
    {"Sha384TwoBlocks",
     VexaHalCryptoShaModeSha384,
     0,
     false,
     {},
     kTwoBlocks896,
     hex("09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039")},
    {"Sha512Abc",
     VexaHalCryptoShaModeSha512,
     0,
     false,
     {},
     text_bytes("abc"),
     hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f")},
    {"Sha512TwoBlocks",
     VexaHalCryptoShaModeSha512,
     0,
     false,
     {},
     kTwoBlocks896,
     hex("8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909")},
    // RFC 4231 cases 1 and 6 (a key longer than the block); RFC 2202 case 1 for SHA-1.
    {"HmacSha1Case1", 0, VexaHalCryptoHmacShaModeSha1, true, kHmacKey1, text_bytes("Hi There"),
     hex("b617318655057264e28bc0b6fb378c8ef146be00")},
    {"HmacSha256Case1", 0, VexaHalCryptoHmacShaModeSha256, true, kHmacKey1, text_bytes("Hi There"),
     hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7")},
    {"HmacSha384Case1", 0, VexaHalCryptoHmacShaModeSha384, true, kHmacKey1, text_bytes("Hi There"),
     hex("afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6")},
    {"HmacSha512Case1", 0, VexaHalCryptoHmacShaModeSha512, true, kHmacKey1, text_bytes("Hi There"),
     hex("87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854")},
    {"HmacSha256Case6", 0, VexaHalCryptoHmacShaModeSha256, true, kHmacKey6, kLongKeyMessage,
     hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54")},
    {"HmacSha384Case6", 0, VexaHalCryptoHmacShaModeSha384, true, kHmacKey6, kLongKeyMessage,
     hex("4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952")},
    {"HmacSha512Case6", 0, VexaHalCryptoHmacShaModeSha512, true, kHmacKey6, kLongKeyMessage,
     hex("80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598")},
};

class DigestKnownAnswer : public ::testing::TestWithParam<DigestCase> {
protected:
    void SetUp() override { crypto_test::boot(); }
};

TEST_P(DigestKnownAnswer, MatchesTheStandard) {
    const DigestCase& c = GetParam();
    // The output buffer is sized from the expected digest, so each call asks for exactly the
    // standard's digest length, for example 28 bytes for the SHA-224 row.
    Bytes key = c.key, message = c.message, digest(c.digest.size());
    bool ok = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        if (c.is_hmac) {
            VexaHalCryptoHmac* hmac =
                vexa_hal_crypto_hmac_init(c.hmac, key.data(), key.size(), VexaHalCryptoWrappingModeOff);
            // The message length is narrowed to uint16_t; every message here is well under that
            // range.
            ok = vexa_hal_crypto_hmac_digest(hmac, message.data(), static_cast<uint16_t>(message.size()),
                                             digest.data(), digest.size());
            vexa_hal_crypto_hmac_deinit(hmac);
        } else {
            // Plain SHA needs no handle and returns its result in one call.
            ok = vexa_hal_crypto_sha(c.sha, message.data(), static_cast<uint16_t>(message.size()),
                                     digest.data(), digest.size());
        }
    }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(c.digest, digest);
}

INSTANTIATE_TEST_SUITE_P(Fips180AndRfc4231, DigestKnownAnswer, ::testing::ValuesIn(kDigestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A wrapped HMAC key up to the hash's block size gives the plain key's digest; its padded length follows
// the hash's block.
TEST(HmacWrappedKey, PadsToTheModesBlockAndGivesThePlainDigest) {
    crypto_test::boot();
    // Each row gives an HMAC mode, a key length and the padded length the wrap must report for it.
    struct Case {
        VexaHalCryptoHmacShaMode mode;
        size_t key_size;
        size_t wrapped_size;
    };
    // Up to the hash's block the expected size rounds to a multiple of 16 (20 under SHA-1 gives
    // 32, 100 under SHA-384 gives 112); past the block it rounds to the block (65 under SHA-256
    // gives 128, 129 under SHA-512 gives 256).
    const Case cases[] = {
        {VexaHalCryptoHmacShaModeSha1, 20, 32},     {VexaHalCryptoHmacShaModeSha256, 64, 64},
        {VexaHalCryptoHmacShaModeSha256, 65, 128},  {VexaHalCryptoHmacShaModeSha384, 100, 112},
        {VexaHalCryptoHmacShaModeSha512, 128, 128}, {VexaHalCryptoHmacShaModeSha512, 129, 256},
    };
    // Indexed by the mode's numeric value, so this order (SHA-1, SHA-256, SHA-384, SHA-512) must
    // match the mode enumeration's.
    const size_t digest_lengths[] = {20, 32, 48, 64};
    for (const Case& c : cases) {
        Bytes key(c.key_size);
        // A non-constant key pattern (1, 8, 15, ...), truncated to a byte, so that a wrap which
        // shifted or dropped bytes would change the digest.
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
        Bytes message = text_bytes("what do ya want for nothing?");
        // 256 bytes holds the largest padded size in the table; both digest buffers hold 64, the
        // longest digest, and only digest_length bytes of each are written, so the untouched zero
        // tails still compare equal.
        Bytes wrapped(256), plain_digest(64), wrapped_digest(64);
        // In and out: it starts as the buffer's capacity and the wrap replaces it with the padded
        // length, which the wrapped handle then takes as its key length.
        size_t wrapped_size = wrapped.size();
        const size_t digest_length = digest_lengths[c.mode];
        ASSERT_TRUE(vexa_sim::run_task([&] {
            vexa_hal_crypto_hmac_wrap_key(static_cast<uint32_t>(key.size()), key.data(), c.mode,
                                          wrapped.data(), &wrapped_size);
            VexaHalCryptoHmac* hmac =
                vexa_hal_crypto_hmac_init(c.mode, key.data(), key.size(), VexaHalCryptoWrappingModeOff);
            vexa_hal_crypto_hmac_digest(hmac, message.data(), static_cast<uint16_t>(message.size()),
                                        plain_digest.data(), digest_length);
            vexa_hal_crypto_hmac_deinit(hmac);
            hmac =
                vexa_hal_crypto_hmac_init(c.mode, wrapped.data(), wrapped_size, VexaHalCryptoWrappingModeOn);
            vexa_hal_crypto_hmac_digest(hmac, message.data(), static_cast<uint16_t>(message.size()),
                                        wrapped_digest.data(), digest_length);
            vexa_hal_crypto_hmac_deinit(hmac);
        }));
        // Placed after the task so it tags the expectations below with the row's mode and key
        // length.
        SCOPED_TRACE(::testing::Message() << "mode " << int{c.mode} << ", key " << c.key_size);
        EXPECT_EQ(c.wrapped_size, wrapped_size);
        // Past the block size the padded key is no longer the same HMAC key.
        if (c.key_size <= (c.mode >= VexaHalCryptoHmacShaModeSha384 ? 128u : 64u)) {
            EXPECT_EQ(plain_digest, wrapped_digest);
        }
    }
}

// The processor writes the whole padded key: a buffer too small for it is refused before the command,
// and nothing lands past it.
TEST(HmacWrappedKey, BufferBelowThePaddedLengthIsRefusedAndUntouched) {
    crypto_test::boot();
    Bytes key(65, 0x42);
    Bytes buffer(160, 0xEE);
    // 65 bytes under SHA-256 passes the 64-byte block, so the padded length is 128; the 96 given
    // here is short of it by 32.
    size_t size = 96;  // the padded length is 128
    bool result = true;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        result = vexa_hal_crypto_hmac_wrap_key(65, key.data(), VexaHalCryptoHmacShaModeSha256, buffer.data(),
                                               &size);
    }));
    // A refused wrap returns false, sets the size to 0 and logs both lengths, as the next checks
    // expect.
    EXPECT_FALSE(result);
    EXPECT_EQ(0u, size);
    // The 0xEE fill spans all 160 bytes, past both 96 and 128, so any write, in range or beyond
    // it, would show.
    EXPECT_EQ(Bytes(160, 0xEE), buffer);
    EXPECT_TRUE(crypto_test::log_has("Wrapped key needs 128 bytes, buffer holds 96"));
}

// RFC 6979 A.2.4 and A.2.5: the message "sample" with SHA-256.
struct CurveCase {
    const char* name;
    // The private scalar and the RFC's expected r and s, each as unsigned big-endian bytes of the
    // curve's size: 28 for P-224, 32 for P-256.
    Bytes private_key;
    Bytes r;
    Bytes s;
    mbedtls_ecp_group_id group;
};

void PrintTo(const CurveCase& c, std::ostream* os) {
    crypto_test::print_case(c, os);
}

const CurveCase kCurves[] = {
    {"P224", hex("f220266e1105bfe3083e03ec7a3a654651f45e37167e88600bf257c1"),
     hex("61aa3da010e8e8406c656bc477a7a7189895e7e840cdfe8ff42307ba"),
     hex("bc814050dab5d23770879494f9e0a680dc1af7161991bde692b10101"), MBEDTLS_ECP_DP_SECP224R1},
    {"P256", hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721"),
     hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"),
     hex("f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"), MBEDTLS_ECP_DP_SECP256R1},
};

// The public point comes from the shared helper for the row's curve; the layer's verify_init and
// mbedTLS both take it.
Bytes public_point(const CurveCase& c) {
    return crypto_test::public_point(c.group, c.private_key);
}

// A DER INTEGER as the minimal encoding has it.
Bytes der_integer(const Bytes& value) {
    // Leading zero bytes are dropped only while the byte after them has its high bit clear, so the
    // value stays positive; a value whose top bit is set gets one zero byte prepended. A 32-byte
    // value starting at 0x80 or above becomes 33 bytes with header 02 21.
    Bytes body = value;
    while (body.size() > 1 && body[0] == 0 && !(body[1] & 0x80)) body.erase(body.begin());
    if (body[0] & 0x80) body.insert(body.begin(), 0);
    // The length is a single byte, so this form holds only for bodies under 128 bytes, which every
    // curve here meets.
    Bytes out{0x02, static_cast<uint8_t>(body.size())};
    return crypto_test::concat(out, body);
}

class Ecdsa : public ::testing::TestWithParam<CurveCase> {
protected:
    void SetUp() override { crypto_test::boot(); }
};

// Deterministic signing gives the RFC's signature; the accelerator and mbedTLS accept each other's
// result; wrapped and plain keys give the same signature.
TEST_P(Ecdsa, SignsTheStandardSignatureThatMbedtlsAccepts) {
    const CurveCase& c = GetParam();
    Bytes key = c.private_key, message = text_bytes("sample"), point = public_point(c);
    // 72 bytes is the longest DER signature for these curves: two 33-byte integers with 2-byte
    // headers make a 70-byte body, plus the 2-byte SEQUENCE header.
    Bytes signature(72), wrapped_signature(72), wrapped(32);
    // Both lengths go in as buffer capacities and come back as the DER length written.
    size_t length = signature.size(), wrapped_length = wrapped_signature.size();
    bool signed_ok = false, wrapped_ok = false, verified = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaHalCryptoEcdsa* ecdsa =
            vexa_hal_crypto_ecdsa_sign_init(VexaHalCryptoEcdsaModeSha256, key.data(),
                                            static_cast<uint32_t>(key.size()), VexaHalCryptoWrappingModeOff);
        signed_ok = vexa_hal_crypto_ecdsa_sign(ecdsa, message.data(), static_cast<uint16_t>(message.size()),
                                               signature.data(), &length);
        vexa_hal_crypto_ecdsa_deinit(ecdsa);
        vexa_hal_crypto_wrap_key(static_cast<uint32_t>(key.size()), key.data(), wrapped.data());
        ecdsa =
            vexa_hal_crypto_ecdsa_sign_init(VexaHalCryptoEcdsaModeSha256, wrapped.data(),
                                            static_cast<uint32_t>(key.size()), VexaHalCryptoWrappingModeOn);
        // Signing with the wrapped key must give the same bytes as the plain key, which only holds
        // because the signature is deterministic for a given key and message.
        wrapped_ok = vexa_hal_crypto_ecdsa_sign(ecdsa, message.data(), static_cast<uint16_t>(message.size()),
                                                wrapped_signature.data(), &wrapped_length);
        vexa_hal_crypto_ecdsa_deinit(ecdsa);
        ecdsa = vexa_hal_crypto_ecdsa_verify_init(VexaHalCryptoEcdsaModeSha256, point.data(),
                                                  static_cast<uint32_t>(point.size()));
        verified = vexa_hal_crypto_ecdsa_verify(ecdsa, message.data(), static_cast<uint16_t>(message.size()),
                                                signature.data(), static_cast<uint16_t>(length));
        vexa_hal_crypto_ecdsa_deinit(ecdsa);
    }));
    // A failed sign leaves the lengths unreliable, so the byte checks below are skipped rather
    // than run on them.
    ASSERT_TRUE(signed_ok && wrapped_ok);
    EXPECT_TRUE(verified);
    Bytes body = crypto_test::concat(der_integer(c.r), der_integer(c.s));
    // The expected signature is built independently: a SEQUENCE (0x30) of the minimal DER
    // encodings of r and s from the RFC.
    Bytes expected = crypto_test::concat(Bytes{0x30, static_cast<uint8_t>(body.size())}, body);
    // Trimmed to the reported length, since DER length varies with the leading bytes of r and s.
    signature.resize(length);
    EXPECT_EQ(expected, signature);
    wrapped_signature.resize(wrapped_length);
    EXPECT_EQ(expected, wrapped_signature);

    // mbedTLS reads the accelerator's DER as an ECDSA signature of the same key.
    mbedtls_ecdsa_context context;
    mbedtls_ecdsa_init(&context);
    // The group and point are loaded from the row, so mbedTLS checks against the same public key
    // the accelerator's verify used.
    mbedtls_ecp_group_load(&context.grp, c.group);
    mbedtls_ecp_point_read_binary(&context.grp, &context.Q, point.data(), point.size());
    uint8_t hash[32];
    // The final 0 selects SHA-256 rather than SHA-224, matching VexaHalCryptoEcdsaModeSha256 used
    // for signing.
    mbedtls_sha256_ret(message.data(), message.size(), hash, 0);
    // read_signature both parses the DER and verifies it, returning 0 only when both succeed.
    EXPECT_EQ(0,
              mbedtls_ecdsa_read_signature(&context, hash, sizeof(hash), signature.data(), signature.size()));
    mbedtls_ecdsa_free(&context);
}

// Every hash mode round-trips; a changed message byte or signature byte fails verification, as does a
// signature of a key wrapped on another device.
TEST_P(Ecdsa, TamperedMessageSignatureOrForeignWrapFailsVerification) {
    const CurveCase& c = GetParam();
    Bytes key = c.private_key, point = public_point(c);
    // A 32-byte counting message, passed with a fixed length of 32 in both lambdas.
    Bytes message(32);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
    // One outcome per hash mode; each starts false, so a mode that never ran would fail its good
    // check.
    struct Outcome {
        bool good = false, bad_message = false, bad_signature = false;
    } outcomes[3];
    bool foreign = true;
    // An invalid signature is not an error: the layer says so at Debug only.
    ASSERT_TRUE(vexa_sim::run_task([] { vexa_log_set_level(VexaLogLevelDebug); }));
    auto sign = [&](VexaHalCryptoEcdsaMode mode, uint8_t* k, VexaHalCryptoWrappingMode wrapping,
                    uint8_t* out) {
        // Reset per call to the 72-byte capacity, since the sign call replaces it with the DER
        // length.
        size_t length = 72;
        VexaHalCryptoEcdsa* ecdsa =
            vexa_hal_crypto_ecdsa_sign_init(mode, k, static_cast<uint32_t>(key.size()), wrapping);
        vexa_hal_crypto_ecdsa_sign(ecdsa, message.data(), 32, out, &length);
        vexa_hal_crypto_ecdsa_deinit(ecdsa);
        return static_cast<uint16_t>(length);
    };
    auto verify = [&](VexaHalCryptoEcdsaMode mode, uint8_t* signature, uint16_t length) {
        VexaHalCryptoEcdsa* ecdsa =
            vexa_hal_crypto_ecdsa_verify_init(mode, point.data(), static_cast<uint32_t>(point.size()));
        const bool ok = vexa_hal_crypto_ecdsa_verify(ecdsa, message.data(), 32, signature, length);
        vexa_hal_crypto_ecdsa_deinit(ecdsa);
        return ok;
    };
    Bytes wrapped(32);
    ASSERT_TRUE(vexa_sim::run_task([&] {
        uint8_t signature[72];
        // Modes 0 to 2 are the three hash modes; each one signs the original message and verifies
        // it under the same mode.
        for (VexaHalCryptoEcdsaMode mode = 0; mode < 3; ++mode) {
            const uint16_t length = sign(mode, key.data(), VexaHalCryptoWrappingModeOff, signature);
            outcomes[mode].good = verify(mode, signature, length);
            // Flipping one bit of byte 5 must fail verification; the second flip restores the
            // message before the next mode signs.
            message[5] ^= 1;
            outcomes[mode].bad_message = verify(mode, signature, length);
            message[5] ^= 1;
            // Three bytes from the end lies inside the s value; the signature is not restored
            // because the next mode signs into the buffer again.
            signature[length - 3] ^= 0x40;
            outcomes[mode].bad_signature = verify(mode, signature, length);
        }
        // The key is wrapped under the original device secret, before the secret changes below.
        vexa_hal_crypto_wrap_key(static_cast<uint32_t>(key.size()), key.data(), wrapped.data());
    }));
    // The record moves to a device with another secret.
    auto secret = vexa_nwp::device_secret();
    secret[0] ^= 0x5A;
    vexa_nwp::set_device_secret(secret);
    ASSERT_TRUE(vexa_sim::run_task([&] {
        uint8_t signature[72];
        const uint16_t length =
            sign(VexaHalCryptoEcdsaModeSha256, wrapped.data(), VexaHalCryptoWrappingModeOn, signature);
        foreign = verify(VexaHalCryptoEcdsaModeSha256, signature, length);
    }));
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(outcomes[mode].good);
        EXPECT_FALSE(outcomes[mode].bad_message);
        EXPECT_FALSE(outcomes[mode].bad_signature);
    }
    EXPECT_FALSE(foreign);
    // The failed verifications above, logged at Debug, leave this line.
    EXPECT_TRUE(crypto_test::log_has("Failed to verify data"));
}

INSTANTIATE_TEST_SUITE_P(Rfc6979, Ecdsa, ::testing::ValuesIn(kCurves),
                         [](const auto& info) { return std::string(info.param.name); });

// Zero-length AES goes to the processor and succeeds; ECB needs no IV.
TEST(AesEdges, EmptyInputAndEcbWithoutIvPass) {
    crypto_test::boot();
    // The output is filled with 0xCC; only its first 16 bytes are checked, after the ECB call.
    Bytes key = kAesKey128, input = kAesPlain, output(64, 0xCC);
    bool empty = false, ecb = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        VexaHalCryptoAes* aes =
            vexa_hal_crypto_aes_init(VexaHalCryptoAesModeCBC, key.data(), 16, VexaHalCryptoWrappingModeOff);
        // A zero-length CBC encrypt still reaches the processor and must report success.
        empty = vexa_hal_crypto_aes_encrypt(aes, const_cast<uint8_t*>(kCbcIv.data()), input.data(), 0,
                                            output.data());
        vexa_hal_crypto_aes_deinit(aes);
        aes = vexa_hal_crypto_aes_init(VexaHalCryptoAesModeECB, key.data(), 16, VexaHalCryptoWrappingModeOff);
        ecb = vexa_hal_crypto_aes_encrypt(aes, nullptr, input.data(), 16, output.data());
        vexa_hal_crypto_aes_deinit(aes);
    }));
    EXPECT_TRUE(empty);
    EXPECT_TRUE(ecb);
    // ECB encrypts each block on its own, so 16 bytes under the 128-bit key must equal the first
    // block of the Ecb128 row's ciphertext.
    EXPECT_EQ(Bytes(kAesCases[0].cipher.begin(), kAesCases[0].cipher.begin() + 16),
              Bytes(output.begin(), output.begin() + 16));
}

// A processor error is logged with its status and reported as false; nothing is retried.
struct FailureCase {
    const char* name;
    const char* call;
    std::function<bool()> body;
    const char* line;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    crypto_test::print_case(c, os);
}

// The case bodies capture nothing, so they share these buffers; the contents matter only in that
// the calls accept them.
uint8_t g_key[32] = {1, 2, 3};
uint8_t g_data[64];
uint8_t g_out[72];

const FailureCase kFailureCases[] = {
    {"AesEncrypt", "sl_si91x_aes",
     [] {
         VexaHalCryptoAes* aes =
             vexa_hal_crypto_aes_init(VexaHalCryptoAesModeECB, g_key, 16, VexaHalCryptoWrappingModeOff);
         const bool ok = vexa_hal_crypto_aes_encrypt(aes, nullptr, g_data, 16, g_out);
         vexa_hal_crypto_aes_deinit(aes);
         return ok;
     },
     "AES encryption failed, Error Code : 0x00000021"},
    {"AesDecrypt", "sl_si91x_aes",
     [] {
         VexaHalCryptoAes* aes =
             vexa_hal_crypto_aes_init(VexaHalCryptoAesModeECB, g_key, 16, VexaHalCryptoWrappingModeOff);
         const bool ok = vexa_hal_crypto_aes_decrypt(aes, nullptr, g_data, 16, g_out);
         vexa_hal_crypto_aes_deinit(aes);
         return ok;
     },
     "AES decryption failed, Error Code : 0x00000021"},
    {"EcdsaSign", "sl_si91x_ecdsa",
     [] {
         size_t length = 72;
         VexaHalCryptoEcdsa* ecdsa = vexa_hal_crypto_ecdsa_sign_init(VexaHalCryptoEcdsaModeSha256, g_key, 32,
                                                                     VexaHalCryptoWrappingModeOff);
         const bool ok = vexa_hal_crypto_ecdsa_sign(ecdsa, g_data, 32, g_out, &length);
         vexa_hal_crypto_ecdsa_deinit(ecdsa);
         return ok;
     },
     "Failed to sign data, Error Code : 0x00000021"},
    {"EcdsaVerify", "sl_si91x_ecdsa",
     [] {
         VexaHalCryptoEcdsa* ecdsa =
             vexa_hal_crypto_ecdsa_verify_init(VexaHalCryptoEcdsaModeSha256, g_data, 65);
         const bool ok = vexa_hal_crypto_ecdsa_verify(ecdsa, g_data, 32, g_out, 70);
         vexa_hal_crypto_ecdsa_deinit(ecdsa);
         return ok;
     },
     "Failed to verify data, Error Code : 0x00000021"},
    {"Hmac", "sl_si91x_hmac",
     [] {
         VexaHalCryptoHmac* hmac = vexa_hal_crypto_hmac_init(VexaHalCryptoHmacShaModeSha256, g_key, 32,
                                                             VexaHalCryptoWrappingModeOff);
         const bool ok = vexa_hal_crypto_hmac_digest(hmac, g_data, 16, g_out, 32);
         vexa_hal_crypto_hmac_deinit(hmac);
         return ok;
     },
     "Failed to compute HMAC, , Error Code : 0x00000021"},
    {"Sha", "sl_si91x_sha",
     [] { return vexa_hal_crypto_sha(VexaHalCryptoShaModeSha256, g_data, 16, g_out, 32); },
     "Failed, Error Code : 0x00000021"},
};

class CryptoFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CryptoFailure, IsLoggedWithItsStatusAndReturnsFalse) {
    crypto_test::boot();
    // The model fails the named call once with this status; the expected log lines all carry the
    // hex value the layer prints for it.
    vexa_nwp::fail_next(GetParam().call, 1, SL_STATUS_INVALID_PARAMETER);
    bool result = true;
    // The body runs inside the task, and its return value is checked outside after the task ends.
    ASSERT_TRUE(vexa_sim::run_task([&] { result = GetParam().body(); }));
    EXPECT_FALSE(result);
    EXPECT_TRUE(crypto_test::log_has(GetParam().line));
}

// With the processor off (as a radio test command leaves it) every operation fails with its
// NOT_INITIALIZED status, the wraps too: nothing written, and the caller goes on.
TEST(CryptoProcessorOff, OperationsFailWithTheProcessorsStatus) {
    // Booting with false leaves the processor off; the calls below must fail with its
    // not-initialized status rather than the invalid-parameter status above.
    crypto_test::boot(false);
    bool sha = true, hmac = true, wrap = true, hmac_wrap = true;
    Bytes wrapped(32, 0xEE);
    // Both wrap buffers are filled with 0xEE so the checks can tell that a failed wrap wrote
    // nothing.
    Bytes hmac_wrapped(64, 0xEE);
    size_t hmac_wrapped_size = hmac_wrapped.size();
    ASSERT_TRUE(vexa_sim::run_task([&] {
        sha = vexa_hal_crypto_sha(VexaHalCryptoShaModeSha1, g_data, 16, g_out, 20);
        VexaHalCryptoHmac* handle =
            vexa_hal_crypto_hmac_init(VexaHalCryptoHmacShaModeSha1, g_key, 16, VexaHalCryptoWrappingModeOff);
        hmac = vexa_hal_crypto_hmac_digest(handle, g_data, 16, g_out, 20);
        vexa_hal_crypto_hmac_deinit(handle);
        wrap = vexa_hal_crypto_wrap_key(16, g_key, wrapped.data());
        hmac_wrap = vexa_hal_crypto_hmac_wrap_key(16, g_key, VexaHalCryptoHmacShaModeSha1,
                                                  hmac_wrapped.data(), &hmac_wrapped_size);
    }));
    EXPECT_FALSE(sha);
    EXPECT_FALSE(hmac);
    EXPECT_FALSE(wrap);
    EXPECT_FALSE(hmac_wrap);
    EXPECT_EQ(Bytes(32, 0xEE), wrapped);
    EXPECT_EQ(Bytes(64, 0xEE), hmac_wrapped);
    // A failed HMAC wrap zeroes the size, as a refused buffer does above, so a caller never reads
    // a stale length.
    EXPECT_EQ(0u, hmac_wrapped_size);
    EXPECT_TRUE(crypto_test::log_has("Failed, Error Code : 0x00000011"));
    EXPECT_TRUE(crypto_test::log_has("Failed to compute HMAC, , Error Code : 0x00000011"));
    EXPECT_TRUE(crypto_test::log_has("Failed to wrap key: 0x00000011"));
}

INSTANTIATE_TEST_SUITE_P(Nwp, CryptoFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

using core_test::CrashCase;

// Each contract case must end the run with its message; the cases take no fixture because
// expect_crash starts the board itself.
class CryptoCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CryptoCrash, Crashes) {
    // The crash helper runs the body from a fresh start through crypto_test::board_start and
    // matches the given message against the crash output.
    core_test::expect_crash(GetParam().body, GetParam().message, crypto_test::board_start);
}

// A 16-byte plain-key handle, so each AES case below fails on its data argument, not on the key.
VexaHalCryptoAes* aes_handle(VexaHalCryptoAesMode mode) {
    return vexa_hal_crypto_aes_init(mode, g_key, 16, VexaHalCryptoWrappingModeOff);
}

// In and out size for the HMAC wrap crash cases, which pass a pointer to it.
size_t g_size = 256;

// Each row names a case, a body that breaks one rule of the layer's contract, and the text the
// crash must show: 17 bytes is not a whole number of 16-byte blocks, while 1408 is (88 blocks) and
// crashes only for being above the length limit.
const CrashCase kCryptoCrashCases[] = {
    {"AesKeySize",
     [] { vexa_hal_crypto_aes_init(VexaHalCryptoAesModeECB, g_key, 20, VexaHalCryptoWrappingModeOff); },
     "Invalid key size"},
    {"AesLengthNotBlocks",
     [] { vexa_hal_crypto_aes_encrypt(aes_handle(VexaHalCryptoAesModeECB), nullptr, g_data, 17, g_out); },
     "vexa_assert failed"},
    {"AesLengthAboveLimit",
     [] { vexa_hal_crypto_aes_decrypt(aes_handle(VexaHalCryptoAesModeECB), nullptr, g_data, 1408, g_out); },
     "vexa_assert failed"},
    {"AesNullInput",
     [] { vexa_hal_crypto_aes_encrypt(aes_handle(VexaHalCryptoAesModeECB), nullptr, nullptr, 16, g_out); },
     "vexa_assert failed"},
    {"AesCbcNullIv",
     [] { vexa_hal_crypto_aes_encrypt(aes_handle(VexaHalCryptoAesModeCBC), nullptr, g_data, 16, g_out); },
     "vexa_check failed"},
    {"AesCtrNullIv",
     [] { vexa_hal_crypto_aes_decrypt(aes_handle(VexaHalCryptoAesModeCTR), nullptr, g_data, 16, g_out); },
     "vexa_check failed"},
    {"EcdsaSignKeySize",
     [] {
         // 31 bytes is refused; the 32-byte key of the same mode is accepted in the failure cases
         // above.
         vexa_hal_crypto_ecdsa_sign_init(VexaHalCryptoEcdsaModeSha256, g_key, 31,
                                         VexaHalCryptoWrappingModeOff);
     },
     "Invalid key size"},
    {"EcdsaVerifyKeySize", [] { vexa_hal_crypto_ecdsa_verify_init(VexaHalCryptoEcdsaModeSha256, g_key, 64); },
     "Invalid key size"},
    {"EcdsaSignWithVerifyHandle",
     [] {
         // The sign call gets a verify handle, and the next row gives verify a sign handle; the
         // layer checks the handle's kind on each call.
         size_t length = 72;
         vexa_hal_crypto_ecdsa_sign(
             vexa_hal_crypto_ecdsa_verify_init(VexaHalCryptoEcdsaModeSha256, g_data, 65), g_data, 32, g_out,
             &length);
     },
     "vexa_check failed"},
    {"EcdsaVerifyWithSignHandle",
     [] {
         vexa_hal_crypto_ecdsa_verify(vexa_hal_crypto_ecdsa_sign_init(VexaHalCryptoEcdsaModeSha256, g_key, 32,
                                                                      VexaHalCryptoWrappingModeOff),
                                      g_data, 32, g_out, 70);
     },
     "vexa_check failed"},
    {"EcdsaDeinitNull", [] { vexa_hal_crypto_ecdsa_deinit(nullptr); }, "vexa_check failed"},
    {"HmacDeinitNull", [] { vexa_hal_crypto_hmac_deinit(nullptr); }, "vexa_check failed"},
    {"HmacDigestLength",
     [] {
         // SHA-384 gives 48 bytes, so asking for 32 breaks the digest-length check, as asking
         // SHA-224 (28 bytes) for 32 does in the last row.
         vexa_hal_crypto_hmac_digest(vexa_hal_crypto_hmac_init(VexaHalCryptoHmacShaModeSha384, g_key, 32,
                                                               VexaHalCryptoWrappingModeOff),
                                     g_data, 16, g_out, 32);
     },
     "vexa_check failed"},
    {"HmacWrapNullKey",
     [] { vexa_hal_crypto_hmac_wrap_key(16, nullptr, VexaHalCryptoHmacShaModeSha1, g_out, &g_size); },
     "vexa_assert failed"},
    {"HmacWrapKeyTooLong",
     [] { vexa_hal_crypto_hmac_wrap_key(1401, g_key, VexaHalCryptoHmacShaModeSha1, g_out, &g_size); },
     "vexa_check failed"},
    {"WrapNullOutput", [] { vexa_hal_crypto_wrap_key(16, g_key, nullptr); }, "vexa_assert failed"},
    {"WrapKeyTooLong", [] { vexa_hal_crypto_wrap_key(1401, g_key, g_out); }, "vexa_check failed"},
    {"ShaMode", [] { vexa_hal_crypto_sha(VexaHalCryptoShaModeMAX, g_data, 16, g_out, 32); },
     "Invalid SHA mode"},
    {"ShaEmptyMessage", [] { vexa_hal_crypto_sha(VexaHalCryptoShaModeSha256, g_data, 0, g_out, 32); },
     "vexa_assert failed"},
    {"Sha224DigestLength", [] { vexa_hal_crypto_sha(VexaHalCryptoShaModeSha244, g_data, 16, g_out, 32); },
     "vexa_assert failed"},
};

// Case names come from the shared crash-case name function rather than a lambda as in the other
// suites.
INSTANTIATE_TEST_SUITE_P(Contract, CryptoCrash, ::testing::ValuesIn(kCryptoCrashCases),
                         core_test::crash_case_name);

}  // namespace
