// crypto_test as the operator meets it: typed into the main shell with the network processor up, every
// verdict green on the model and red where the model is made to answer wrongly; the CSR it prints read
// back by mbedTLS; and its vectors checked against mbedTLS on their own.
#include "crypto_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/record.h"
#include "crypto_test_vectors.h"
#include "mbedtls/asn1.h"
#include "mbedtls/base64.h"
#include "mbedtls/bignum.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/md.h"
#include "mbedtls/pk.h"
#include "mbedtls/sha256.h"
#include "nwp_test_support.h"
#include "sl_wifi.h"
#include "test_command_support.h"
#include "vexa_nwp.h"
#include "vexa_nwp_crypto.h"

namespace {

namespace v = crypto_test_vectors;
using cli_test::Session;
using cli_test::visible;
using command_test::contains;
using command_test::type;

const std::string kRed = "\x1b[31m";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class CryptoTest : public ::testing::Test {
protected:
    void SetUp() override {
        command_test::boot();
        registry_ = command_test::registry_with("crypto_test", crypto_test_command, 4096);
    }

    // The network processor up and record "wifi", as the Wi-Fi service leaves them, then the shell.
    std::string enter(Session& session) {
        nwp_test::init();
        cli_test::run([] { vexa_record_create("wifi", nullptr); });
        return type(session, "crypto_test");
    }

    CliRegistry* registry_ = nullptr;
};

TEST_F(CryptoTest, EveryVerdictIsGreenOnTheModelAndNoKeyIsStored) {
    Session session(registry_);
    const std::string banner = enter(session);
    EXPECT_TRUE(contains(banner, "| Welcome to crypto test shell! |\r\n")) << visible(banner);
    EXPECT_TRUE(contains(banner, "crypto_test>: ")) << visible(banner);

    struct Case {
        const char* subcommand;
        std::vector<std::pair<std::string, size_t>> greens;  // text, how often
        const char* done;
    };
    const std::vector<Case> cases = {
        {"aes", {{" mode success\r\n", 18}}, "Crypto AES Encryption done\r\n"},
        {"ecdsa",
         {{"\x1b[32m ECDSA signature_test success\x1b[0m\r\n", 1},
          {"\x1b[32mECDSA mode success\r\n\x1b[0m", 3},
          {"\x1b[32m ECDSA mode success\x1b[0m\r\n", 9}},
         "Crypto ECDSA done\r\n"},
        {"hmac", {{" mode success\x1b[0m\r\n", 8}}, "Crypto HMAC done\r\n"},
        {"sha",
         {{" mode success\x1b[0m\r\n", 5}, {"\x1b[32mSHA224 mode success\x1b[0m\r\nCrypto SHA done", 1}},
         "Crypto SHA done\r\n"},
        {"mbedtls_edsa",
         {{"\x1b[32m", 11}, {"Public Key generated and Public Key Check match", 1}},
         "Crypto MbedTLS ECDSA done\r\n"},
        {"csr", {{"\x1b[32m", 6}}, "CSR in DER format, size: "},
    };
    vexa_nwp::clear_calls();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subcommand);
        const std::string out = type(session, c.subcommand, 3000);
        for (const auto& [text, times] : c.greens) EXPECT_EQ(count(out, text), times) << visible(text);
        EXPECT_TRUE(contains(out, c.done)) << visible(out);
        EXPECT_FALSE(contains(out, kRed)) << visible(out);
    }
    // Test vectors only: nothing reaches the key store's flash.
    EXPECT_TRUE(vexa_nwp::calls_of("sl_si91x_command_to_write_common_flash").empty());
}

TEST_F(CryptoTest, WrongAnswersOfTheAcceleratorPrintRedAndTheTestGoesOn) {
    Session session(registry_);
    enter(session);
    struct Case {
        const char* subcommand;
        void (*fault)();
        std::string red;
        size_t reds, greens;
        const char* done;
    };
    const std::vector<Case> cases = {
        {"aes", [] { vexa_nwp::corrupt_next_aes_outputs(1); },
         kRed + "VexaHalCryptoAesModeECB mode failed\r\n", 1, 17, "Crypto AES Encryption done\r\n"},
        {"ecdsa", [] { vexa_nwp::reject_next_ecdsa_verifications(1); },
         kRed + " ECDSA signature_test failed\x1b[0m\r\n", 1, 12, "Crypto ECDSA done\r\n"},
        // The stored signature, then the first pass's SHA-256 signature.
        {"ecdsa", [] { vexa_nwp::reject_next_ecdsa_verifications(2); },
         kRed + " ECDSA mode failed\x1b[0m\r\n", 2, 11, "Crypto ECDSA done\r\n"},
        {"sha", [] { vexa_nwp::fail_next("sl_si91x_sha", 1); }, kRed + "SHA1 mode failed\x1b[0m\r\n", 1, 4,
         "Crypto SHA done\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.red);
        c.fault();
        const std::string out = type(session, c.subcommand, 3000);
        EXPECT_EQ(count(out, kRed), c.reds) << visible(out);
        EXPECT_TRUE(contains(out, c.red)) << visible(out);
        EXPECT_EQ(count(out, "success"), c.greens) << visible(out);
        EXPECT_TRUE(contains(out, c.done)) << visible(out);
    }
}

// A radio test command leaves the network processor off until the next boot: every subcommand then
// prints its failures and its end, a wrap among them, and the shell goes on; nothing halts.
TEST_F(CryptoTest, WithTheRadioOffEverySubcommandPrintsItsFailuresAndTheShellGoesOn) {
    Session session(registry_);
    enter(session);
    cli_test::run([] { sl_wifi_deinit(); });
    ASSERT_FALSE(vexa_nwp::up());
    const std::string wrap_failed = kRed + "Key wrap failed: the network processor refused\r\n\x1b[0m";
    struct Case {
        const char* subcommand;
        size_t wrap_failures;
        const char* done;
    };
    const std::vector<Case> cases = {
        {"aes", 3, "Crypto AES Encryption done\r\n"},
        {"ecdsa", 2, "Crypto ECDSA done\r\n"},
        {"hmac", 4, "Crypto HMAC done\r\n"},
        {"sha", 0, "Crypto SHA done\r\n"},
        {"mbedtls_edsa", 1, "Crypto MbedTLS ECDSA done\r\n"},
        {"csr", 0, "Generating CSR...\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subcommand);
        const std::string out = type(session, c.subcommand, 3000);
        EXPECT_TRUE(contains(out, c.done)) << visible(out);
        EXPECT_EQ(count(out, wrap_failed), c.wrap_failures) << visible(out);
        if (c.wrap_failures != 0 || std::string(c.subcommand) == "sha") {
            EXPECT_TRUE(contains(out, " mode failed") || contains(out, "Failed")) << visible(out);
        }
        EXPECT_TRUE(contains(out, "crypto_test>: ")) << visible(out);
    }
    EXPECT_TRUE(contains(type(session, "exit"), "917>: "));
}

// ---- The CSR read back ----

using Bytes = std::vector<uint8_t>;

std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t start = text.find(from);
    if (start == std::string::npos) return "";
    const size_t end = text.find(to, start + from.size());
    return end == std::string::npos ? "" : text.substr(start + from.size(), end - start - from.size());
}

// A certification request: its signature over the request info checked with the key it carries, which
// must be the P-256 test key's, and the subject the command named.
void expect_signed_request(const Bytes& der) {
    unsigned char* p = const_cast<unsigned char*>(der.data());
    const unsigned char* end = p + der.size();
    size_t length = 0;
    const int kSequence = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
    ASSERT_EQ(mbedtls_asn1_get_tag(&p, end, &length, kSequence), 0);
    ASSERT_EQ(p + length, end) << "one request, nothing after it";
    unsigned char* info = p;
    ASSERT_EQ(mbedtls_asn1_get_tag(&p, end, &length, kSequence), 0);
    unsigned char* info_end = p + length;
    int version = -1;
    ASSERT_EQ(mbedtls_asn1_get_int(&p, info_end, &version), 0);
    EXPECT_EQ(version, 0);
    ASSERT_EQ(mbedtls_asn1_get_tag(&p, info_end, &length, kSequence), 0);
    const std::string subject(reinterpret_cast<const char*>(p), length);
    EXPECT_TRUE(contains(subject, "Matter Light #1 Mvid:1049 Mpid:8005"));
    p += length;
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    ASSERT_EQ(mbedtls_pk_parse_subpubkey(&p, info_end, &key), 0);
    uint8_t point[65];
    size_t point_length = 0;
    ASSERT_EQ(mbedtls_ecp_point_write_binary(&mbedtls_pk_ec(key)->grp, &mbedtls_pk_ec(key)->Q,
                                             MBEDTLS_ECP_PF_UNCOMPRESSED, &point_length, point, sizeof point),
              0);
    EXPECT_EQ(Bytes(point, point + point_length), Bytes(v::public_key, v::public_key + 65));

    p = info_end;
    ASSERT_EQ(mbedtls_asn1_get_tag(&p, end, &length, kSequence), 0);
    p += length;
    ASSERT_EQ(mbedtls_asn1_get_bitstring_null(&p, end, &length), 0);
    uint8_t hash[32];
    mbedtls_sha256(info, static_cast<size_t>(info_end - info), hash, 0);
    EXPECT_EQ(mbedtls_pk_verify(&key, MBEDTLS_MD_SHA256, hash, sizeof hash, p, length), 0);
    mbedtls_pk_free(&key);
}

TEST_F(CryptoTest, TheCsrInPemAndInDerIsASignedRequestOfTheTestKey) {
    Session session(registry_);
    enter(session);
    const std::string out = type(session, "csr", 3000);

    // The writer's text as it is, its lines ended by line feeds.
    const std::string pem =
        between(out, "-----BEGIN CERTIFICATE REQUEST-----\n", "-----END CERTIFICATE REQUEST-----");
    ASSERT_FALSE(pem.empty()) << visible(out);
    std::string base64;
    for (char c : pem) {
        if (c != '\r' && c != '\n') base64 += c;
    }
    Bytes from_pem(base64.size());
    size_t decoded = 0;
    ASSERT_EQ(mbedtls_base64_decode(from_pem.data(), from_pem.size(), &decoded,
                                    reinterpret_cast<const unsigned char*>(base64.data()), base64.size()),
              0);
    from_pem.resize(decoded);
    expect_signed_request(from_pem);

    // The dump: sixteen bytes a line, a blank after every other byte, then one more line end.
    const std::string size_line = between(out, "CSR in DER format, size: ", " bytes\r\n\r\n");
    const size_t size = std::stoul(size_line);
    const std::string dump = between(out, " bytes\r\n\r\n", "\r\n\r\ncrypto_test>: ");
    Bytes from_dump;
    size_t line_start = 0;
    for (size_t line = 0; line_start < dump.size() + 2; line++) {
        size_t line_end = dump.find("\r\n", line_start);
        if (line_end == std::string::npos) line_end = dump.size();
        const std::string text = dump.substr(line_start, line_end - line_start);
        const bool last = line_end == dump.size();
        EXPECT_EQ(text.size(), last ? 3 * (size % 16 == 0 ? 16 : size % 16) - (size % 16 == 0 ? 1 : 0) : 47u)
            << "line " << line << ": " << visible(text);
        for (size_t at = 0; at + 1 < text.size(); at += 3) {
            from_dump.push_back(static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
        }
        line_start = line_end + 2;
    }
    EXPECT_EQ(from_dump.size(), size);
    expect_signed_request(from_dump);
}

TEST_F(CryptoTest, WaitsForTheWifiRecordBeforeItsBanner) {
    Session session(registry_);
    session.screen();
    nwp_test::init();
    std::string out = type(session, "crypto_test", 2000);
    EXPECT_FALSE(contains(out, "Welcome")) << visible(out);
    EXPECT_FALSE(contains(out, "crypto_test>: ")) << visible(out);
    cli_test::run([] { vexa_record_create("wifi", nullptr); });
    out = session.watch(300);
    EXPECT_TRUE(contains(out, "| Welcome to crypto test shell! |")) << visible(out);
    out = type(session, "exit");
    EXPECT_TRUE(contains(out, "917>: ")) << "back in the main shell: " << visible(out);
}

// ---- The vectors on their own ----

int counter_rng(void*, unsigned char* out, size_t length) {
    for (size_t i = 0; i < length; i++) out[i] = static_cast<unsigned char>(i * 131 + 7);
    return 0;
}

Bytes public_of(mbedtls_ecp_group_id curve, const uint8_t* scalar, size_t length) {
    mbedtls_ecp_group group;
    mbedtls_ecp_point q;
    mbedtls_mpi d;
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_point_init(&q);
    mbedtls_mpi_init(&d);
    mbedtls_ecp_group_load(&group, curve);
    mbedtls_mpi_read_binary(&d, scalar, length);
    Bytes point(65);
    size_t written = 0;
    if (mbedtls_ecp_check_privkey(&group, &d) != 0 ||
        mbedtls_ecp_mul(&group, &q, &d, &group.G, counter_rng, nullptr) != 0 ||
        mbedtls_ecp_point_write_binary(&group, &q, MBEDTLS_ECP_PF_UNCOMPRESSED, &written, point.data(),
                                       point.size()) != 0)
        written = 0;
    point.resize(written);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_point_free(&q);
    mbedtls_ecp_group_free(&group);
    return point;
}

Bytes digest(mbedtls_md_type_t type, const void* key, size_t key_length, const void* message, size_t length) {
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(type);
    Bytes out(mbedtls_md_get_size(info));
    const auto* bytes = static_cast<const unsigned char*>(message);
    if (key != nullptr) {
        mbedtls_md_hmac(info, static_cast<const unsigned char*>(key), key_length, bytes, length, out.data());
    } else {
        mbedtls_md(info, bytes, length, out.data());
    }
    return out;
}

TEST(CryptoTestVectors, HoldTogether) {
    command_test::boot();  // mbedTLS as the board sets it up
    EXPECT_EQ(public_of(MBEDTLS_ECP_DP_SECP256R1, v::p256_test_private_key, 32),
              Bytes(v::public_key, v::public_key + 65));
    EXPECT_EQ(public_of(MBEDTLS_ECP_DP_SECP224R1, v::p224_test_private_key, 28),
              Bytes(v::public_key_224, v::public_key_224 + 57));
    EXPECT_EQ(Bytes(v::public_key_check, v::public_key_check + 65), Bytes(v::public_key, v::public_key + 65));

    // The stored signature: a minimal DER SEQUENCE of two 33-byte INTEGERs, valid for the message.
    EXPECT_EQ(v::signature_test[0], 0x30);
    EXPECT_EQ(v::signature_test[1], 70);
    mbedtls_ecdsa_context ecdsa;
    mbedtls_ecdsa_init(&ecdsa);
    ASSERT_EQ(mbedtls_ecp_group_load(&ecdsa.grp, MBEDTLS_ECP_DP_SECP256R1), 0);
    ASSERT_EQ(mbedtls_ecp_point_read_binary(&ecdsa.grp, &ecdsa.Q, v::public_key, 65), 0);
    const Bytes hash = digest(MBEDTLS_MD_SHA256, nullptr, 0, v::input_data, sizeof v::input_data);
    EXPECT_EQ(mbedtls_ecdsa_read_signature(&ecdsa, hash.data(), hash.size(), v::signature_test, 72), 0);
    mbedtls_ecdsa_free(&ecdsa);

    struct Case {
        mbedtls_md_type_t type;
        const uint8_t* hmac;
        const uint8_t* sha;
    };
    const Case cases[] = {
        {MBEDTLS_MD_SHA1, v::hmac_expected_sha1, v::sha_expected_sha1},
        {MBEDTLS_MD_SHA256, v::hmac_expected_sha256, v::sha_expected_sha256},
        {MBEDTLS_MD_SHA384, v::hmac_expected_sha384, v::sha_expected_sha384},
        {MBEDTLS_MD_SHA512, v::hmac_expected_sha512, v::sha_expected_sha512},
        {MBEDTLS_MD_SHA224, nullptr, v::sha_expected_sha224},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Bytes sha = digest(c.type, nullptr, 0, v::sha_message, 112);
        EXPECT_EQ(Bytes(c.sha, c.sha + sha.size()), sha);
        if (c.hmac == nullptr) continue;
        const Bytes hmac = digest(c.type, v::key_hmac, sizeof v::key_hmac, v::hmac_message, 54);
        EXPECT_EQ(Bytes(c.hmac, c.hmac + hmac.size()), hmac);
    }
}

}  // namespace
