// The crypto layer: known-answer vectors from the standards (and, where a standard gives none for the
// sizes the stack uses, vectors computed once with Python's hashlib and cryptography), the argument
// checks, keys that round-trip or are refused, points from a peer that are not on the curve, the
// SPAKE2+ group operations on the published P-256 numbers, and the generator's health test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matter/CHIPCryptoPAL.h"
#include "matter_test_support.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "vexa_chip_rng.h"
#include "vexa_sim.h"

namespace {

using namespace chip::Crypto;
using chip::ByteSpan;
using chip::MutableByteSpan;

// Reads two hex digits per byte; a trailing odd digit is skipped because the loop needs both
// digits of a pair.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Takes the characters without the terminating NUL, so "abc" is three bytes.
std::vector<uint8_t> bytes_of(const char* text) {
    return std::vector<uint8_t>(text, text + strlen(text));
}

std::vector<uint8_t> range(uint8_t first, size_t count) {
    std::vector<uint8_t> bytes(count);
    // Consecutive values wrap modulo 256, e.g. range(0xf0, 10) gives f0 through f9.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

std::vector<uint8_t> of(const uint8_t* data, size_t size) {
    return std::vector<uint8_t>(data, data + size);
}

class CryptoPalTest : public ::testing::Test {
protected:
    // Each test boots a fresh simulated device.
    void SetUp() override { matter_test::boot(); }
    // Crypto runs as firmware: the library's memory is the firmware heap.
    static void run(const std::function<void()>& body) { ASSERT_TRUE(vexa_sim::run_task(body, 60000)); }
};

TEST_F(CryptoPalTest, Sha256OneShotAndStreamWithAGetDigestInBetween) {
    // 56 bytes, so padding carries the hash into a second block.
    const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    run([&] {
        uint8_t digest[32];
        const auto abc = bytes_of("abc");
        ASSERT_EQ(Hash_SHA256(abc.data(), abc.size(), digest), CHIP_NO_ERROR);
        EXPECT_EQ(of(digest, 32), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // A null buffer with a non-zero length is refused.
        EXPECT_EQ(Hash_SHA256(nullptr, 3, digest), CHIP_ERROR_INVALID_ARGUMENT);

        Hash_SHA256_stream stream;
        ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
        const auto message = bytes_of(kTwoBlocks.c_str());
        // Only the first 16 bytes go in before the mid-stream digest.
        ASSERT_EQ(stream.AddData(ByteSpan(message.data(), 16)), CHIP_NO_ERROR);
        uint8_t partial[40];
        MutableByteSpan partial_span(partial);
        // GetDigest takes the 40-byte span, shrinks it to 32 bytes and keeps the stream running:
        // the final digest below covers the whole message.
        ASSERT_EQ(stream.GetDigest(partial_span), CHIP_NO_ERROR);
        EXPECT_EQ(partial_span.size(), 32u);
        EXPECT_EQ(of(partial, 32), hex("3df45d1495c5d240050cf22cad8123a0a59bb616cd835f9f3b5ce6633463ae28"));
        ASSERT_EQ(stream.AddData(ByteSpan(message.data() + 16, message.size() - 16)), CHIP_NO_ERROR);
        uint8_t small[31];
        MutableByteSpan small_span(small);
        // The 31-byte buffer is refused without ending the stream, since the next Finish succeeds
        // with the full digest.
        EXPECT_EQ(stream.Finish(small_span), CHIP_ERROR_BUFFER_TOO_SMALL);
        MutableByteSpan final_span(digest);
        ASSERT_EQ(stream.Finish(final_span), CHIP_NO_ERROR);
        EXPECT_EQ(of(digest, 32), hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));
    });
}

TEST_F(CryptoPalTest, HmacAndHkdfKnownAnswersAndArgumentChecks) {
    run([] {
        HMAC_sha hmac;
        uint8_t out[32];
        const auto key1 = std::vector<uint8_t>(20, 0x0b);
        const auto hi = bytes_of("Hi There");
        ASSERT_EQ(hmac.HMAC_SHA256(key1.data(), key1.size(), hi.data(), hi.size(), out, sizeof(out)),
                  CHIP_NO_ERROR);
        EXPECT_EQ(of(out, 32), hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
        const auto jefe = bytes_of("Jefe");
        const auto what = bytes_of("what do ya want for nothing?");
        ASSERT_EQ(hmac.HMAC_SHA256(jefe.data(), jefe.size(), what.data(), what.size(), out, sizeof(out)),
                  CHIP_NO_ERROR);
        EXPECT_EQ(of(out, 32), hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
        uint8_t key16[16];
        for (uint8_t i = 0; i < 16; ++i) key16[i] = i;
        // The same message under a 16-byte key handle instead of raw key bytes.
        ASSERT_EQ(hmac.HMAC_SHA256(Hmac128KeyHandle(key16), what.data(), what.size(), out, sizeof(out)),
                  CHIP_NO_ERROR);
        EXPECT_EQ(of(out, 32), hex("d1bcfcaaf1aef8add294bca7adb4ae2fb4abdcada6c1295b422f7b9afee374dc"));
        // An output length of 31 is refused.
        EXPECT_EQ(hmac.HMAC_SHA256(jefe.data(), jefe.size(), what.data(), what.size(), out, 31),
                  CHIP_ERROR_INVALID_ARGUMENT);
        // An empty message is refused.
        EXPECT_EQ(hmac.HMAC_SHA256(jefe.data(), jefe.size(), what.data(), 0, out, 32),
                  CHIP_ERROR_INVALID_ARGUMENT);

        HKDF_sha hkdf;
        struct Case {
            std::vector<uint8_t> ikm, salt, info;
            std::string okm;
        };
        // The output length comes from each expected hex string, e.g. 84 digits ask for 42 bytes.
        const Case cases[] = {
            {std::vector<uint8_t>(22, 0x0b), range(0x00, 13), range(0xf0, 10),
             "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
            {range(0x00, 80), range(0x60, 80), range(0xb0, 80),
             "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e0"
             "9da32"
             "75600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
            // No salt, as the stack derives some keys.
            {std::vector<uint8_t>(22, 0x0b),
             {},
             range(0xf0, 10),
             "abbafb13f5c1bc489d4203135817956dd521b39e3bd61d1cc85cef884d1f8e2e2ca9c19f23df620dd394"},
        };
        for (const Case& c : cases) {
            std::vector<uint8_t> okm(c.okm.size() / 2);
            // An empty salt goes in as a null pointer with length 0, which is accepted.
            ASSERT_EQ(hkdf.HKDF_SHA256(c.ikm.data(), c.ikm.size(), c.salt.empty() ? nullptr : c.salt.data(),
                                       c.salt.size(), c.info.data(), c.info.size(), okm.data(), okm.size()),
                      CHIP_NO_ERROR);
            EXPECT_EQ(okm, hex(c.okm));
        }
        // A null salt with non-zero length is refused.
        EXPECT_EQ(hkdf.HKDF_SHA256(key1.data(), key1.size(), nullptr, 4, hi.data(), hi.size(), out, 32),
                  CHIP_ERROR_INVALID_ARGUMENT);
        // A zero-length info is refused, although an empty salt is not.
        EXPECT_EQ(hkdf.HKDF_SHA256(key1.data(), key1.size(), nullptr, 0, hi.data(), 0, out, 32),
                  CHIP_ERROR_INVALID_ARGUMENT);
    });
}

TEST_F(CryptoPalTest, Pbkdf2TakesSaltsOf16To32Bytes) {
    run([] {
        PBKDF2_sha256 pbkdf2;
        const auto password = bytes_of("matter-passcode");
        struct Case {
            size_t salt_length;
            CHIP_ERROR result;
            const char* key;
        };
        // The salt lengths on either side of the limits: 15 and 33 are refused, 16 and 32 give a
        // key. Refused rows have no key to compare.
        const Case cases[] = {
            {15, CHIP_ERROR_INVALID_ARGUMENT, nullptr},
            {16, CHIP_NO_ERROR, "34789e0d40679b734a4401b35ac5381c05e06ee7e2e9151c3c07f54a99a7a718"},
            {32, CHIP_NO_ERROR, "715ede06e9cb25d8e83d5076b454f121cc96d3396a404ee95426cfc0d76f8e6b"},
            {33, CHIP_ERROR_INVALID_ARGUMENT, nullptr},
        };
        for (const Case& c : cases) {
            const auto salt = range(0, c.salt_length);
            uint8_t key[32] = {};
            // 1000 iterations and a 32-byte key in every row.
            EXPECT_EQ(pbkdf2.pbkdf2_sha256(password.data(), password.size(), salt.data(), salt.size(), 1000,
                                           32, key),
                      c.result)
                << "salt " << c.salt_length;
            if (c.key != nullptr) {
                EXPECT_EQ(of(key, 32), hex(c.key)) << "salt " << c.salt_length;
            }
        }
    });
}

TEST_F(CryptoPalTest, AesCcmVectorsTagsAndArgumentChecks) {
    run([] {
        struct Vector {
            std::vector<uint8_t> key, nonce, aad, plaintext;
            std::string ciphertext, tag;
        };
        // Each tag length comes from its hex string: 8, 8, 16, 12 and 16 bytes.
        const Vector vectors[] = {
            // RFC 3610 packet vectors 1 and 2.
            {range(0xC0, 16), hex("00000003020100A0A1A2A3A4A5"), range(0, 8), range(8, 23),
             "588c979a61c663d2f066d0c2c0f989806d5f6b61dac384", "17e8d12cfdf926e0"},
            {range(0xC0, 16), hex("00000004030201A0A1A2A3A4A5"), range(0, 8), range(8, 24),
             "72c91a36e135f8cf291ca894085c87e3cc15c439c9e43a3b", "a091d56e10400916"},
            // The stack's 16-byte tags, and 12.
            {range(0, 16), range(0x10, 13), range(0, 8), range(0x20, 23),
             "5cc052629c79c8f3937062ba032a42ae1ae2674a4ba2a8", "fbdb577e5cdddf1fe3884e0a1d3093ca"},
            {range(0, 16), range(0x10, 13), range(0, 8), range(0x20, 23),
             "5cc052629c79c8f3937062ba032a42ae1ae2674a4ba2a8", "63d16dfd355b5c0b7fcca3e4"},
            // Nothing to encrypt: only the tag.
            {range(0, 16), range(0x10, 13), range(0, 8), {}, "", "ed5620a2c1af35dbcf7a861f2664aee4"},
        };
        for (const Vector& v : vectors) {
            uint8_t key_bytes[16];
            memcpy(key_bytes, v.key.data(), 16);
            const Aes128KeyHandle key(key_bytes);
            const size_t tag_length = v.tag.size() / 2;
            std::vector<uint8_t> ciphertext(v.plaintext.size());
            uint8_t tag[16];
            // With nothing to encrypt, null pointers and length 0 are passed, and only the tag is
            // produced.
            ASSERT_EQ(AES_CCM_encrypt(v.plaintext.empty() ? nullptr : v.plaintext.data(), v.plaintext.size(),
                                      v.aad.data(), v.aad.size(), key, v.nonce.data(), v.nonce.size(),
                                      v.plaintext.empty() ? nullptr : ciphertext.data(), tag, tag_length),
                      CHIP_NO_ERROR);
            EXPECT_EQ(ciphertext, hex(v.ciphertext));
            EXPECT_EQ(of(tag, tag_length), hex(v.tag));

            std::vector<uint8_t> plaintext(v.plaintext.size());
            EXPECT_EQ(AES_CCM_decrypt(ciphertext.data(), ciphertext.size(), v.aad.data(), v.aad.size(), tag,
                                      tag_length, key, v.nonce.data(), v.nonce.size(), plaintext.data()),
                      CHIP_NO_ERROR);
            EXPECT_EQ(plaintext, v.plaintext);
            // One flipped tag bit must make decryption fail with CHIP_ERROR_INTERNAL.
            tag[0] ^= 1;
            EXPECT_EQ(AES_CCM_decrypt(ciphertext.data(), ciphertext.size(), v.aad.data(), v.aad.size(), tag,
                                      tag_length, key, v.nonce.data(), v.nonce.size(), plaintext.data()),
                      CHIP_ERROR_INTERNAL);
        }

        // A key handle without explicit bytes; each row below must be refused for its arguments.
        const Aes128KeyHandle key;
        const auto nonce = range(0, 13);
        const auto aad = range(0, 8);
        uint8_t data[16] = {};
        uint8_t out[16];
        uint8_t tag[16];
        struct Refused {
            const char* name;
            const uint8_t* plaintext;
            size_t plaintext_length;
            const uint8_t* aad;
            size_t aad_length;
            const uint8_t* nonce;
            size_t nonce_length;
            uint8_t* ciphertext;
            uint8_t* tag;
            size_t tag_length;
        };
        // Each row changes one argument of an otherwise valid call.
        const Refused refused[] = {
            {"tag of 10", data, 16, aad.data(), 8, nonce.data(), 13, out, tag, 10},
            {"no tag", data, 16, aad.data(), 8, nonce.data(), 13, out, nullptr, 16},
            {"empty nonce", data, 16, aad.data(), 8, nonce.data(), 0, out, tag, 16},
            {"no nonce", data, 16, aad.data(), 8, nullptr, 13, out, tag, 16},
            {"no aad with a length", data, 16, nullptr, 8, nonce.data(), 13, out, tag, 16},
            {"no plaintext with a length", nullptr, 16, aad.data(), 8, nonce.data(), 13, out, tag, 16},
            {"no output with a length", data, 16, aad.data(), 8, nonce.data(), 13, nullptr, tag, 16},
        };
        for (const Refused& r : refused) {
            EXPECT_EQ(AES_CCM_encrypt(r.plaintext, r.plaintext_length, r.aad, r.aad_length, key, r.nonce,
                                      r.nonce_length, r.ciphertext, r.tag, r.tag_length),
                      CHIP_ERROR_INVALID_ARGUMENT)
                << r.name;
        }
    });
}

TEST_F(CryptoPalTest, EcdsaRoundTripAndThePublishedP256Signature) {
    run([] {
        P256Keypair keypair;
        const auto message = bytes_of("sample");
        P256ECDSASignature signature;
        // A pair that was never initialised refuses to sign.
        EXPECT_EQ(keypair.ECDSA_sign_msg(message.data(), message.size(), signature),
                  CHIP_ERROR_WELL_UNINITIALIZED);
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        ASSERT_EQ(keypair.ECDSA_sign_msg(message.data(), message.size(), signature), CHIP_NO_ERROR);
        // The signature is the raw 64-byte form.
        EXPECT_EQ(signature.Length(), 64u);
        const P256PublicKey& key = keypair.Pubkey();
        EXPECT_TRUE(key.IsUncompressed());
        EXPECT_EQ(key.ECDSA_validate_msg_signature(message.data(), message.size(), signature), CHIP_NO_ERROR);
        const auto other = bytes_of("samplf");
        EXPECT_EQ(key.ECDSA_validate_msg_signature(other.data(), other.size(), signature),
                  CHIP_ERROR_INVALID_SIGNATURE);
        P256ECDSASignature short_signature = signature;
        // A 63-byte signature is refused as an argument error, not checked as a wrong signature.
        ASSERT_EQ(short_signature.SetLength(63), CHIP_NO_ERROR);
        EXPECT_EQ(key.ECDSA_validate_msg_signature(message.data(), message.size(), short_signature),
                  CHIP_ERROR_INVALID_ARGUMENT);
        uint8_t hash[32] = {};
        // A hash of 31 bytes is refused.
        EXPECT_EQ(key.ECDSA_validate_hash_signature(hash, 31, signature), CHIP_ERROR_INVALID_ARGUMENT);

        // RFC 6979 A.2.5: P-256, SHA-256, "sample".
        uint8_t raw_key[65];
        memcpy(raw_key,
               hex("0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e"
                   "95628bc64"
                   "f2f1b20c2d7e9f5177a3c294d4462299")
                   .data(),
               65);
        const P256PublicKey published(raw_key);
        P256ECDSASignature rfc;
        const auto rs =
            hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716f7cb1c942d657c41d436c7a1b6e2"
                "9f65f3e900db"
                "b9aff4064dc4ab2f843acda8");
        // r then s, 32 bytes each.
        memcpy(rfc.Bytes(), rs.data(), 64);
        ASSERT_EQ(rfc.SetLength(64), CHIP_NO_ERROR);
        EXPECT_EQ(published.ECDSA_validate_msg_signature(message.data(), message.size(), rfc), CHIP_NO_ERROR);
        // Flipping the last bit of s must make the published signature fail.
        rfc.Bytes()[63] ^= 1;
        EXPECT_EQ(published.ECDSA_validate_msg_signature(message.data(), message.size(), rfc),
                  CHIP_ERROR_INVALID_SIGNATURE);
    });
}

// NIST CAVS ECC CDH, P-256, COUNT = 0.
const char kIutPublic[] =
    "04ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b23028af61281fd35e2fa7002523acc85a429cb06e"
    "e6648325"
    "389f59edfce1405141";
const char kIutPrivate[] = "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534";
const char kCavsPublic[] =
    "04700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287db71e509e3fd9b060ddb20ba5c51dcc5948d46"
    "fbf640df"
    "e0441782cab85fa4ac";

// Public key (65 bytes) followed by private scalar (32 bytes), 97 bytes in all; Serialize writes
// the same layout, as the round trip checks.
P256SerializedKeypair serialized(const std::string& public_hex, const std::string& private_hex) {
    P256SerializedKeypair out;
    const auto bytes = hex(public_hex + private_hex);
    memcpy(out.Bytes(), bytes.data(), bytes.size());
    EXPECT_EQ(out.SetLength(bytes.size()), CHIP_NO_ERROR);
    return out;
}

// Copies the first 65 bytes, so callers must pass at least 65.
P256PublicKey public_key(const std::vector<uint8_t>& bytes) {
    uint8_t raw[65];
    memcpy(raw, bytes.data(), 65);
    return P256PublicKey(raw);
}

TEST_F(CryptoPalTest, EcdhNistVectorAndKeysThatRoundTripOrAreRefused) {
    run([] {
        P256Keypair iut;
        P256SerializedKeypair input = serialized(kIutPublic, kIutPrivate);
        ASSERT_EQ(iut.Deserialize(input), CHIP_NO_ERROR);
        P256ECDHDerivedSecret secret;
        ASSERT_EQ(iut.ECDH_derive_secret(public_key(hex(kCavsPublic)), secret), CHIP_NO_ERROR);
        EXPECT_EQ(of(secret.ConstBytes(), secret.Length()),
                  hex("46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b"));

        P256SerializedKeypair output;
        ASSERT_EQ(iut.Serialize(output), CHIP_NO_ERROR);
        // Serialize reproduces the loaded public key and scalar byte for byte.
        EXPECT_EQ(of(output.ConstBytes(), output.Length()), hex(std::string(kIutPublic) + kIutPrivate));
        P256SerializedKeypair fifty;
        ASSERT_EQ(fifty.SetLength(50), CHIP_NO_ERROR);
        // A record whose length is set to 50 is refused with CHIP_ERROR_INTERNAL.
        EXPECT_EQ(iut.Serialize(fifty), CHIP_ERROR_INTERNAL);

        // A short record, and a record whose public key is not the scalar's, leave the pair empty.
        P256Keypair refused;
        P256SerializedKeypair short_input = serialized(kIutPublic, kIutPrivate);
        // One byte short of the 97-byte record.
        ASSERT_EQ(short_input.SetLength(96), CHIP_NO_ERROR);
        EXPECT_EQ(refused.Deserialize(short_input), CHIP_ERROR_INVALID_ARGUMENT);
        // The other party's public key paired with this scalar.
        P256SerializedKeypair mismatched = serialized(kCavsPublic, kIutPrivate);
        EXPECT_EQ(refused.Deserialize(mismatched), CHIP_ERROR_INVALID_ARGUMENT);
        P256ECDSASignature signature;
        const auto message = bytes_of("m");
        // After both refusals the pair holds no key and will not sign.
        EXPECT_EQ(refused.ECDSA_sign_msg(message.data(), message.size(), signature),
                  CHIP_ERROR_WELL_UNINITIALIZED);

        // A deserialised pair signs for its public key.
        ASSERT_EQ(iut.ECDSA_sign_msg(message.data(), message.size(), signature), CHIP_NO_ERROR);
        // The signature verifies under the public key that was loaded.
        EXPECT_EQ(public_key(hex(kIutPublic))
                      .ECDSA_validate_msg_signature(message.data(), message.size(), signature),
                  CHIP_NO_ERROR);
    });
}

// A pair without a key serialises to nothing: never initialised, refused by Deserialize, or cleared
// after use. The output keeps its length 0, so no zero bytes pass for a key; given its key again, the
// same pair serialises it. Results are checked on the test's thread.
TEST_F(CryptoPalTest, SerializeOfAPairWithoutAKeyFails) {
    // The defaults are the opposite of the expected results, so a step that never ran fails its
    // check.
    struct Case {
        const char* name;
        bool (*empty)(P256Keypair& pair);  // false when the pair could not be set up
        bool set_up = false;
        CHIP_ERROR empty_result = CHIP_NO_ERROR;
        size_t empty_length = 1;
        CHIP_ERROR again_result = CHIP_ERROR_INTERNAL;
        uint8_t again[kP256_SerializedKeypair_Length] = {};
        size_t again_length = 0;
    };
    // Three ways to reach a pair without a key: never initialised, after a refused Deserialize,
    // after Clear.
    Case cases[] = {
        {"never initialised", [](P256Keypair&) { return true; }},
        {"refused",
         [](P256Keypair& pair) {
             P256SerializedKeypair mismatched = serialized(kCavsPublic, kIutPrivate);
             return pair.Deserialize(mismatched) == CHIP_ERROR_INVALID_ARGUMENT;
         }},
        {"cleared",
         [](P256Keypair& pair) {
             P256SerializedKeypair input = serialized(kIutPublic, kIutPrivate);
             const bool loaded = pair.Deserialize(input) == CHIP_NO_ERROR;
             pair.Clear();
             return loaded;
         }},
    };
    run([&] {
        for (Case& c : cases) {
            P256Keypair pair;
            c.set_up = c.empty(pair);
            P256SerializedKeypair output;
            c.empty_result = pair.Serialize(output);
            c.empty_length = output.Length();
            P256SerializedKeypair input = serialized(kIutPublic, kIutPrivate);
            // If the reload fails, again_result and again_length keep their defaults and the
            // checks fail.
            if (pair.Deserialize(input) != CHIP_NO_ERROR) continue;
            c.again_result = pair.Serialize(output);
            // min keeps the copy within the again buffer.
            c.again_length = std::min(output.Length(), sizeof(c.again));
            memcpy(c.again, output.ConstBytes(), c.again_length);
        }
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.set_up);
        EXPECT_EQ(c.empty_result, CHIP_ERROR_WELL_UNINITIALIZED);
        EXPECT_EQ(c.empty_length, 0u);
        EXPECT_EQ(c.again_result, CHIP_NO_ERROR);
        EXPECT_EQ(of(c.again, c.again_length), hex(std::string(kIutPublic) + kIutPrivate));
    }
}

// Encodings that are not points of the curve.
std::vector<std::vector<uint8_t>> bad_points() {
    std::vector<std::vector<uint8_t>> points;
    // The first point flips one bit of the last byte of y.
    auto off_curve = hex(kCavsPublic);
    off_curve[64] ^= 1;
    points.push_back(off_curve);
    auto compressed_prefix = hex(kCavsPublic);
    // 0x02 marks a compressed point, but 64 more bytes follow.
    compressed_prefix[0] = 0x02;
    points.push_back(compressed_prefix);
    points.push_back(std::vector<uint8_t>(65, 0));
    // The 0x04 prefix with coordinates of all 0xFF bytes.
    auto beyond_p = std::vector<uint8_t>(65, 0xFF);
    beyond_p[0] = 0x04;
    points.push_back(beyond_p);
    return points;
}

// Every bad point must be refused by ECDH, signature checks and SPAKE2+ point loading alike.
TEST_F(CryptoPalTest, PeerPointsOffTheCurveAreRefusedEverywhere) {
    run([] {
        P256Keypair iut;
        P256SerializedKeypair input = serialized(kIutPublic, kIutPrivate);
        ASSERT_EQ(iut.Deserialize(input), CHIP_NO_ERROR);
        Spake2p_P256_SHA256_HKDF_HMAC spake;
        ASSERT_EQ(spake.Init(), CHIP_NO_ERROR);
        const auto message = bytes_of("m");
        P256ECDSASignature signature;
        // The signature is valid for this pair, so each failed check below comes from the bad key.
        ASSERT_EQ(iut.ECDSA_sign_msg(message.data(), message.size(), signature), CHIP_NO_ERROR);
        // init and free bracket the point's use.
        mbedtls_ecp_point point;
        mbedtls_ecp_point_init(&point);
        for (const auto& bad : bad_points()) {
            P256ECDHDerivedSecret secret;
            EXPECT_EQ(iut.ECDH_derive_secret(public_key(bad), secret), CHIP_ERROR_INTERNAL);
            EXPECT_EQ(public_key(bad).ECDSA_validate_msg_signature(message.data(), message.size(), signature),
                      CHIP_ERROR_INVALID_SIGNATURE);
            EXPECT_EQ(spake.PointLoad(bad.data(), bad.size(), &point), CHIP_ERROR_INVALID_ARGUMENT);
        }
        const auto good = hex(kCavsPublic);
        // Only exactly 65 bytes are accepted: 64 and 66 are refused.
        EXPECT_EQ(spake.PointLoad(good.data(), 64, &point), CHIP_ERROR_INVALID_ARGUMENT);
        std::vector<uint8_t> longer = good;
        longer.push_back(0);
        EXPECT_EQ(spake.PointLoad(longer.data(), longer.size(), &point), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(spake.PointLoad(good.data(), good.size(), &point), CHIP_NO_ERROR);
        EXPECT_EQ(spake.PointIsValid(&point), CHIP_NO_ERROR);
        mbedtls_ecp_point_free(&point);
        // The refusals write at least one log message.
        EXPECT_FALSE(matter_test::log_messages().empty());
    });
}

// Reaches the group's working values, as the protocol code above this layer does.
class Spake2pProbe : public Spake2p_P256_SHA256_HKDF_HMAC {
public:
    using Spake2p::G;
    using Spake2p::L;
    using Spake2p::M;
    using Spake2p::N;
    using Spake2p::tempbn;
    using Spake2p::V;
    using Spake2p::w0;
    using Spake2p::w1;
    using Spake2p::X;
    using Spake2p::xy;
    using Spake2p::Y;
    using Spake2p::Z;
};

// RFC 9383 appendix C, P-256; M and N are the RFC's points, uncompressed.
const char kM[] =
    "04886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f5ff355163e43ce224e0b0e65ff02ac8e5c7be0"
    "9419c785"
    "e0ca547d55a12e2d20";
const char kN[] =
    "04d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b4907d60aa6bfade45008a636337f5168c64d9bd3"
    "6034808c"
    "d564490b1e656edbe7";
const char kW0[] = "bb8e1bbcf3c48f62c08db243652ae55d3e5586053fca77102994f23ad95491b3";
const char kW1[] = "7e945f34d78785b8a3ef44d0df5a1a97d6b3b460409a345ca7830387a74b1dba";
const char kL[] =
    "04eb7c9db3d9a9eb1f8adab81b5794c1f13ae3e225efbe91ea487425854c7fc00f00bfedcbd09b2400142d40a14f2064ef31dfaa"
    "903b91d1"
    "faea7093d835966efd";
const char kx[] = "d1232c8e8693d02368976c174e2088851b8365d0d79a9eee709c6a05a2fad539";
const char kX[] =
    "04ef3bd051bf78a2234ec0df197f7828060fe9856503579bb1733009042c15c0c1de127727f418b5966afadfdd95a6e4591d1710"
    "56b333da"
    "b97a79c7193e341727";
const char ky[] = "717a72348a182085109c8d3917d6c43d59b224dc6a7fc4f0483232fa6516d8b3";
const char kY[] =
    "04c0f65da0d11927bdf5d560c69e1d7d939a05b0e88291887d679fcadea75810fb5cc1ca7494db39e82ff2f50665255d76173e09"
    "986ab467"
    "42c798a9a68437b048";

TEST_F(CryptoPalTest, Spake2pGroupOperationsGiveThePublishedNumbers) {
    run([] {
        Spake2pProbe s;
        ASSERT_EQ(s.Init(), CHIP_NO_ERROR);
        // Loads a big-endian scalar into one of the probe's field elements.
        auto load_fe = [&](const char* value, void* fe) {
            const auto bytes = hex(value);
            ASSERT_EQ(s.FELoad(bytes.data(), bytes.size(), fe), CHIP_NO_ERROR);
        };
        auto load_point = [&](const char* value, void* point) {
            const auto bytes = hex(value);
            ASSERT_EQ(s.PointLoad(bytes.data(), bytes.size(), point), CHIP_NO_ERROR);
        };
        // PointWrite gets 70 bytes of room; the first 65 hold the uncompressed point.
        auto written = [&](const void* point) {
            uint8_t out[70];
            EXPECT_EQ(s.PointWrite(point, out, sizeof(out)), CHIP_NO_ERROR);
            return of(out, 65);
        };

        // L = w1*G.
        const auto w1 = hex(kW1);
        uint8_t l_out[65];
        size_t l_length = sizeof(l_out);
        // l_length goes in as the buffer size and comes back as the bytes written.
        ASSERT_EQ(s.ComputeL(l_out, &l_length, w1.data(), w1.size()), CHIP_NO_ERROR);
        EXPECT_EQ(of(l_out, l_length), hex(kL));

        // The prover's share X = x*G + w0*M and the verifier's Y = y*G + w0*N.
        load_point(kM, s.M);
        load_point(kN, s.N);
        load_fe(kW0, s.w0);
        load_fe(kx, s.xy);
        // The argument order is R, P1, s1, P2, s2, giving s1*P1 + s2*P2: here X = x*G + w0*M.
        ASSERT_EQ(s.PointAddMul(s.X, s.G, s.xy, s.M, s.w0), CHIP_NO_ERROR);
        EXPECT_EQ(written(s.X), hex(kX));
        load_fe(ky, s.xy);
        ASSERT_EQ(s.PointAddMul(s.Y, s.G, s.xy, s.N, s.w0), CHIP_NO_ERROR);
        EXPECT_EQ(written(s.Y), hex(kY));

        // The verifier's Z = y*(X - w0*M) and V = y*L; the prover's x*(Y - w0*N) and w1*(Y - w0*N) agree.
        const auto one = hex("0000000000000000000000000000000000000000000000000000000000000001");
        // tempbn = 1, so with M inverted PointAddMul yields X + w0*(-M), which is X - w0*M.
        ASSERT_EQ(s.FELoad(one.data(), one.size(), s.tempbn), CHIP_NO_ERROR);
        // Inverts M in place; M holds -M from here on.
        ASSERT_EQ(s.PointInvert(s.M), CHIP_NO_ERROR);
        ASSERT_EQ(s.PointAddMul(s.Z, s.X, s.tempbn, s.M, s.w0), CHIP_NO_ERROR);
        // The P-256 cofactor is 1, so this leaves Z unchanged.
        ASSERT_EQ(s.PointCofactorMul(s.Z), CHIP_NO_ERROR);
        // xy still holds y, loaded for Y above.
        ASSERT_EQ(s.PointMul(s.Z, s.Z, s.xy), CHIP_NO_ERROR);
        load_point(kL, s.L);
        ASSERT_EQ(s.PointMul(s.V, s.L, s.xy), CHIP_NO_ERROR);
        const auto verifier_Z = written(s.Z);
        const auto verifier_V = written(s.V);

        // Inverts N in place, then Y is overwritten with Y - w0*N.
        ASSERT_EQ(s.PointInvert(s.N), CHIP_NO_ERROR);
        ASSERT_EQ(s.PointAddMul(s.Y, s.Y, s.tempbn, s.N, s.w0), CHIP_NO_ERROR);
        // xy now holds x again, for the prover's side.
        load_fe(kx, s.xy);
        ASSERT_EQ(s.PointMul(s.Z, s.Y, s.xy), CHIP_NO_ERROR);
        load_fe(kW1, s.w1);
        ASSERT_EQ(s.PointMul(s.V, s.Y, s.w1), CHIP_NO_ERROR);
        EXPECT_EQ(written(s.Z), verifier_Z);
        EXPECT_EQ(written(s.V), verifier_V);
        EXPECT_EQ(s.PointIsValid(s.Z), CHIP_NO_ERROR);

        // Field elements: products modulo the order, and the 40-byte form reduced whole.
        load_fe(kx, s.xy);
        // tempbn still holds 1, so x*1 must write back as x.
        ASSERT_EQ(s.FEMul(s.tempbn, s.xy, s.tempbn), CHIP_NO_ERROR);
        uint8_t fe_out[32];
        ASSERT_EQ(s.FEWrite(s.tempbn, fe_out, sizeof(fe_out)), CHIP_NO_ERROR);
        EXPECT_EQ(of(fe_out, 32), hex(kx));
        const std::vector<uint8_t> forty(40, 0xFF);
        // 40 bytes are reduced whole modulo the group order, not cut to 32.
        ASSERT_EQ(s.FELoad(forty.data(), forty.size(), s.tempbn), CHIP_NO_ERROR);
        ASSERT_EQ(s.FEWrite(s.tempbn, fe_out, sizeof(fe_out)), CHIP_NO_ERROR);
        EXPECT_EQ(of(fe_out, 32), hex("fffffffe00000001431905529c0166cd22159165b6faae70f756a571fc632550"));
        // A 31-byte input is refused.
        EXPECT_EQ(s.FELoad(forty.data(), 31, s.tempbn), CHIP_ERROR_INVALID_ARGUMENT);
        ASSERT_EQ(s.FEGenerate(s.tempbn), CHIP_NO_ERROR);

        // The confirmation MACs.
        const auto key = range(0, 32);
        const auto in = bytes_of("transcript");
        uint8_t mac[32];
        MutableByteSpan mac_span(mac);
        ASSERT_EQ(s.Mac(key.data(), key.size(), in.data(), in.size(), mac_span), CHIP_NO_ERROR);
        EXPECT_EQ(mac_span.size(), 32u);
        // The MAC verifies at its full 32 bytes; a 31-byte length is refused as an argument error.
        EXPECT_EQ(s.MacVerify(key.data(), key.size(), mac, 32, in.data(), in.size()), CHIP_NO_ERROR);
        EXPECT_EQ(s.MacVerify(key.data(), key.size(), mac, 31, in.data(), in.size()),
                  CHIP_ERROR_INVALID_ARGUMENT);
        mac[5] ^= 1;
        // One flipped MAC bit fails verification with CHIP_ERROR_INTERNAL.
        EXPECT_EQ(s.MacVerify(key.data(), key.size(), mac, 32, in.data(), in.size()), CHIP_ERROR_INTERNAL);
        uint8_t short_mac[31];
        MutableByteSpan short_span(short_mac);
        // A 31-byte output span is refused as too small.
        EXPECT_EQ(s.Mac(key.data(), key.size(), in.data(), in.size(), short_span),
                  CHIP_ERROR_BUFFER_TOO_SMALL);

        // Clear drops the group's working values, so M is null until Init runs again.
        s.Clear();
        EXPECT_EQ(s.M, nullptr);
        EXPECT_EQ(s.Init(), CHIP_NO_ERROR);
    });
}

TEST_F(CryptoPalTest, CsrFromTheWriterCarriesThePublicKeyAndVerifies) {
    run([] {
        P256Keypair keypair;
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        uint8_t csr[kMIN_CSR_Buffer_Size];
        size_t length = sizeof(csr);
        ASSERT_EQ(keypair.NewCertificateSigningRequest(csr, length), CHIP_NO_ERROR);
        ASSERT_GT(length, 0u);
        ASSERT_LT(length, sizeof(csr));

        mbedtls_x509_csr parsed;
        mbedtls_x509_csr_init(&parsed);
        // mbedtls parses the DER request the writer produced.
        ASSERT_EQ(mbedtls_x509_csr_parse_der(&parsed, csr, length), 0);
        uint8_t point[65];
        size_t point_length = 0;
        const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(parsed.pk);
        ASSERT_EQ(mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &point_length,
                                                 point, sizeof(point)),
                  0);
        EXPECT_EQ(of(point, point_length), of(keypair.Pubkey().ConstBytes(), 65));
        uint8_t digest[32];
        // The signature covers the request info, so its SHA-256 must verify under the request's
        // own public key.
        ASSERT_EQ(Hash_SHA256(parsed.cri.p, parsed.cri.len, digest), CHIP_NO_ERROR);
        EXPECT_EQ(mbedtls_pk_verify(&parsed.pk, MBEDTLS_MD_SHA256, digest, sizeof(digest), parsed.sig.p,
                                    parsed.sig.len),
                  0);
        mbedtls_x509_csr_free(&parsed);

        size_t too_small = 20;
        EXPECT_NE(keypair.NewCertificateSigningRequest(csr, too_small), CHIP_NO_ERROR);
        // On failure the length is set to 0.
        EXPECT_EQ(too_small, 0u);
    });
}

TEST_F(CryptoPalTest, RandomBytesComeFromAHealthTestedReseededSource) {
    run([] {
        uint8_t first[32] = {};
        uint8_t second[32] = {};
        // Null output or zero length is refused.
        EXPECT_EQ(DRBG_get_bytes(nullptr, 4), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(DRBG_get_bytes(first, 0), CHIP_ERROR_INVALID_ARGUMENT);
        ASSERT_EQ(DRBG_get_bytes(first, sizeof(first)), CHIP_NO_ERROR);
        ASSERT_EQ(DRBG_get_bytes(second, sizeof(second)), CHIP_NO_ERROR);
        EXPECT_NE(of(first, 32), of(second, 32));

        // Reseeds draw from the chip's generator again.
        const uint32_t reads = vexa_chip_rng_running_reads();
        // Enough draws that at least one reseed happens, shown by the chip generator's read
        // counter rising.
        for (int i = 0; i < 1100; ++i) ASSERT_EQ(DRBG_get_bytes(first, 8), CHIP_NO_ERROR);
        EXPECT_GT(vexa_chip_rng_running_reads(), reads);

        // A generator stuck on one word fails its test at the next reseed: the caller sees it and gets
        // no bytes; once the generator recovers, so does the source.
        vexa_chip_rng_set_stuck(true);
        CHIP_ERROR failed = CHIP_NO_ERROR;
        // Stops at the first failed draw.
        for (int i = 0; i < 1100 && failed == CHIP_NO_ERROR; ++i)
            failed = DRBG_get_bytes(first, sizeof(first));
        EXPECT_EQ(failed, CHIP_ERROR_INTERNAL);
        // The failed draw leaves the 32 output bytes all zero, not the bytes of earlier draws.
        EXPECT_EQ(of(first, 32), std::vector<uint8_t>(32, 0));
        EXPECT_TRUE(matter_test::log_holds("Random source failed its repetition test"));
        vexa_chip_rng_set_stuck(false);
        // With the generator unstuck, the next draw succeeds.
        EXPECT_EQ(DRBG_get_bytes(first, sizeof(first)), CHIP_NO_ERROR);
    });
}

}  // namespace
