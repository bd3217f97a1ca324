// The TLS crypto server over the host link on the booted board: requests and answers through the host
// library's TlsCrypto codec (written apart from the firmware's), keys and certificates laid into the
// network processor's flash by the test's own image builder, signatures checked by mbedTLS and openssl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core_test_support.h"
#include "crypto_board.h"
#include "crypto_test_support.h"
#include "intercom_host_tls.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/sha256.h"
#include "vexa_hal_crypto_storage.h"
#include "vexa_nwp_crypto.h"
#include "vexa_sim.h"
#include "vexa_storage.h"

namespace {

using core_test::LogCapture;
using crypto_board::log_count;
using crypto_board::pattern;
using vexa_host::TlsMessage;
using vexa_host::TlsMessageType;
using vexa_storage::KeyStoreImage;
using vexa_storage::Partition;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTypePrivateKey = 8;
constexpr uint32_t kTypePublicKey = 10;
constexpr uint32_t kTypeCertificate = 12;
constexpr uint32_t kSlotId = 0x10;
constexpr uint32_t kAnswerMs = 2000;

// Two P-256 private scalars well below the group order.
const Bytes kKey0 = pattern(32, 0x11);
const Bytes kKey1 = pattern(32, 0x23);

Bytes public_point(const Bytes& private_key) {
    return crypto_test::public_point(MBEDTLS_ECP_DP_SECP256R1, private_key);
}

bool verified_by_mbedtls(const Bytes& point, const Bytes& message, const Bytes& signature) {
    mbedtls_ecdsa_context context;
    mbedtls_ecdsa_init(&context);
    uint8_t hash[32];
    const bool ok =
        mbedtls_ecp_group_load(&context.grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
        mbedtls_ecp_point_read_binary(&context.grp, &context.Q, point.data(), point.size()) == 0 &&
        mbedtls_sha256_ret(message.data(), message.size(), hash, 0) == 0 &&
        mbedtls_ecdsa_read_signature(&context, hash, sizeof(hash), signature.data(), signature.size()) == 0;
    mbedtls_ecdsa_free(&context);
    return ok;
}

bool write_file(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// `openssl dgst -verify` on the same bytes, the public key as a DER SubjectPublicKeyInfo.
bool verified_by_openssl(const Bytes& point, const Bytes& message, const Bytes& signature) {
    static constexpr uint8_t kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                          0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                          0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
    Bytes spki(sizeof(kPrefix) + point.size());
    std::copy(std::begin(kPrefix), std::end(kPrefix), spki.begin());
    std::copy(point.begin(), point.end(), spki.begin() + sizeof(kPrefix));
    char dir[] = "/tmp/vexa_tls_XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    const std::string base = dir;
    const bool ok =
        write_file(base + "/key.der", spki) && write_file(base + "/message", message) &&
        write_file(base + "/sig.der", signature) &&
        std::system(("openssl dgst -sha256 -keyform DER -verify " + base + "/key.der -signature " + base +
                     "/sig.der " + base + "/message >/dev/null 2>&1")
                        .c_str()) == 0;
    std::system(("rm -rf " + base).c_str());
    return ok;
}

bool openssl_installed() {
    return std::system("openssl version >/dev/null 2>&1") == 0;
}

TlsMessage request(TlsMessageType type, uint8_t slot, Bytes data = {}) {
    TlsMessage message;
    message.type = static_cast<uint32_t>(type);
    message.key_slot = slot;
    message.data = std::move(data);
    return message;
}

const Bytes kErrorMessage = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};

class TlsCryptoLink : public ::testing::Test {
protected:
    void power_up(const KeyStoreImage& image) { power_up(image.bytes()); }
    void power_up(const Bytes& key_store) {
        board_.host.link.open_channel(
            vexa_host::ChannelId::TlsCrypto,
            [this](std::span<const uint8_t> payload) { raw_.emplace_back(payload.begin(), payload.end()); });
        board_.power_up(key_store);
    }

    void send(const TlsMessage& message) { send_raw(vexa_host::encode_tls_message(message)); }
    void send_raw(const Bytes& payload) {
        ASSERT_EQ(board_.host.link.send(vexa_host::ChannelId::TlsCrypto, payload), payload.size());
    }

    // Sends a request and returns the one answer (the raw payload), or an empty payload after kAnswerMs.
    Bytes exchange(const TlsMessage& message) {
        const size_t seen = raw_.size();
        send(message);
        if (!board_.run_until([&] { return raw_.size() > seen; }, kAnswerMs)) return {};
        return raw_.back();
    }

    // Nothing arrives within a while.
    void expect_no_answer() {
        const size_t seen = raw_.size();
        board_.run_for(500);
        EXPECT_EQ(raw_.size(), seen);
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "--- device log\n%s\n", LogCapture::instance().text().c_str());
    }

    crypto_board::Board board_;
    std::vector<Bytes> raw_;
};

// Signatures of both slots' keys verify with their public keys, in mbedTLS and in openssl, from one byte
// to the largest request; the answer keeps the request's slot and pad bytes.
TEST_F(TlsCryptoLink, SignaturesVerifyWithTheSlotsPublicKeysAndEchoSlotAndPad) {
    KeyStoreImage image;
    image.add(Partition::Main, kTypePrivateKey, kSlotId, kKey0);
    image.add(Partition::Main, kTypePrivateKey, kSlotId + 1, kKey1);
    power_up(image);
    const bool with_openssl = openssl_installed();
    struct Case {
        uint8_t slot;
        size_t size;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 100}, Case{0, 800}, Case{1, 799}}) {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + ", " + std::to_string(c.size) + " bytes");
        TlsMessage sign =
            request(TlsMessageType::SignRequest, c.slot, pattern(c.size, static_cast<uint8_t>(c.size)));
        sign.pad = {0xA5, 0x00, 0x5A};
        const auto answer = vexa_host::decode_tls_message(exchange(sign));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->type, static_cast<uint32_t>(TlsMessageType::SignResponse));
        EXPECT_EQ(answer->key_slot, c.slot);
        EXPECT_EQ(answer->pad, sign.pad);
        const Bytes point = public_point(c.slot == 0 ? kKey0 : kKey1);
        EXPECT_TRUE(verified_by_mbedtls(point, sign.data, answer->data));
        if (with_openssl) {
            EXPECT_TRUE(verified_by_openssl(point, sign.data, answer->data));
        }
    }
    EXPECT_EQ(log_count("Sign done"), 4u);
    if (!with_openssl)
        GTEST_SKIP() << "openssl is not installed (scripts/bootstrap installs it); mbedTLS verified";
}

// A key the generators made and stored wrapped signs as the plain key would: its public key, stored
// from the plain key before the wrap, verifies the signature.
TEST_F(TlsCryptoLink, WrappedKeyFromTheGeneratorsSigns) {
    power_up(KeyStoreImage());
    Bytes point(65);
    uint32_t stored_flags = 0;
    ASSERT_TRUE(vexa_sim::run_task(
        [&] {
            VexaHalCryptoScopedKey key(VexaHalCryptoPartitionMain);
            ASSERT_EQ(vexa_hal_crypto_storage_gen_random_buf(key->data, 32), VexaHalCryptoStatusOk);
            key->header.type = VexaHalCryptoKeyTypeEcdsaPriv256;
            key->header.id = kSlotId + 1;
            key->header.flags = VexaHalCryptoKeyFlagWrap;
            key->header.size = 32;
            ASSERT_EQ(vexa_hal_crypto_storage_gen_asymmetric_pub_key(key.get()), VexaHalCryptoStatusOk);
            ASSERT_EQ(vexa_hal_crypto_storage_write(key.get()), VexaHalCryptoStatusOk);
            stored_flags = key->header.flags;
            VexaHalCryptoScopedKey pub(VexaHalCryptoPartitionMain);
            ASSERT_EQ(vexa_hal_crypto_storage_read(pub.get(), kTypePublicKey, kSlotId + 1),
                      VexaHalCryptoStatusOk);
            memcpy(point.data(), pub->data, point.size());
        },
        20000));
    ASSERT_EQ(stored_flags & 1, 1u);
    const Bytes message = pattern(64, 7);
    const auto answer =
        vexa_host::decode_tls_message(exchange(request(TlsMessageType::SignRequest, 1, message)));
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->type, static_cast<uint32_t>(TlsMessageType::SignResponse));
    EXPECT_TRUE(verified_by_mbedtls(point, message, answer->data));
}

// A key store made on one device and restored on another (here: the device secret changes under it)
// holds a private key that unwraps into another scalar: its signature would not verify with the slot's
// public key, so the sign is answered with the error message and the log says why. A wrapped key that
// unwraps into no scalar at all is refused by the network processor, and that is logged too.
TEST_F(TlsCryptoLink, AKeyWrappedOnAnotherDeviceAnswersTheErrorAndSaysWhy) {
    power_up(KeyStoreImage());
    const vexa_nwp::DeviceSecret own = vexa_nwp::device_secret();
    ASSERT_TRUE(vexa_sim::run_task(
        [&] {
            VexaHalCryptoScopedKey key(VexaHalCryptoPartitionMain);
            ASSERT_EQ(vexa_hal_crypto_storage_gen_random_buf(key->data, 32), VexaHalCryptoStatusOk);
            key->header.type = VexaHalCryptoKeyTypeEcdsaPriv256;
            key->header.id = kSlotId;
            key->header.flags = VexaHalCryptoKeyFlagWrap;
            key->header.size = 32;
            ASSERT_EQ(vexa_hal_crypto_storage_gen_asymmetric_pub_key(key.get()), VexaHalCryptoStatusOk);
            ASSERT_EQ(vexa_hal_crypto_storage_write(key.get()), VexaHalCryptoStatusOk);
        },
        20000));
    const Bytes message = pattern(64, 7);
    const auto signed_here =
        vexa_host::decode_tls_message(exchange(request(TlsMessageType::SignRequest, 0, message)));
    ASSERT_TRUE(signed_here.has_value());
    EXPECT_EQ(signed_here->type, static_cast<uint32_t>(TlsMessageType::SignResponse)) << "on its own device";

    vexa_nwp::DeviceSecret other = own;
    other[0] ^= 0x5A;
    vexa_nwp::set_device_secret(other);
    // A 32-byte record of 0xFF bytes wrapped under this device's secret: above the group order once
    // unwrapped, so no key at all.
    ASSERT_TRUE(vexa_sim::run_task(
        [&] {
            VexaHalCryptoScopedKey key(VexaHalCryptoPartitionMain);
            memset(key->data, 0xFF, 32);
            key->header.type = VexaHalCryptoKeyTypeEcdsaPriv256;
            key->header.id = kSlotId + 1;
            key->header.flags = VexaHalCryptoKeyFlagWrap;
            key->header.size = 32;
            ASSERT_EQ(vexa_hal_crypto_storage_write(key.get()), VexaHalCryptoStatusOk);
        },
        20000));
    struct Case {
        uint8_t slot;
        const char* reason;
    };
    for (const Case& c :
         {Case{0, "Slot 0 private key does not match its public key"},
          Case{1, "Slot 1 private key refused by the network processor (not wrapped here?)"}}) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        EXPECT_EQ(exchange(request(TlsMessageType::SignRequest, c.slot, message)), kErrorMessage);
        EXPECT_EQ(log_count(std::string("[E][TlsCryptoServer] \x1b[0m") + c.reason), 1u);
    }
    EXPECT_EQ(log_count("[E][TlsCryptoServer] \x1b[0mSign error"), 2u);
    EXPECT_EQ(log_count("Sign done"), 1u);
    vexa_nwp::set_device_secret(own);
}

// A plain key whose slot's public key is another key's, or unreadable, is refused the same way; a slot
// with no public key at all has nothing to be checked against and signs.
TEST_F(TlsCryptoLink, APublicKeyThatIsNotThePrivateKeysRefusesTheSign) {
    KeyStoreImage image;
    image.add(Partition::Main, kTypePrivateKey, kSlotId, kKey0);
    image.add(Partition::Main, kTypePublicKey, kSlotId, public_point(kKey1));
    image.add(Partition::Main, kTypePrivateKey, kSlotId + 1, kKey1);
    Bytes short_point = public_point(kKey1);
    short_point.pop_back();
    image.add(Partition::Main, kTypePublicKey, kSlotId + 1, short_point);
    power_up(image);
    struct Case {
        uint8_t slot;
        const char* reason;
    };
    for (const Case& c : {Case{0, "Slot 0 private key does not match its public key"},
                          Case{1, "Slot 1 public key unreadable: status 0, 64 bytes"}}) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        EXPECT_EQ(exchange(request(TlsMessageType::SignRequest, c.slot, pattern(10, 1))), kErrorMessage);
        EXPECT_EQ(log_count(std::string("[E][TlsCryptoServer] \x1b[0m") + c.reason), 1u);
    }
    EXPECT_EQ(log_count("Sign done"), 0u);
}

// Certificates come back byte for byte up to the 800 bytes an answer holds; a missing one, one longer
// than an answer, a damaged one and a slot past 1 give the bare error message with "Get cert error".
TEST_F(TlsCryptoLink, CertificateAnswersAndTheirErrors) {
    KeyStoreImage image;
    const Bytes cert0 = pattern(800, 3);
    image.add(Partition::Main, kTypeCertificate, kSlotId, cert0);
    image.add(Partition::Main, kTypeCertificate, kSlotId + 1, pattern(801, 4));
    power_up(image);

    TlsMessage cert = request(TlsMessageType::CertRequest, 0);
    cert.pad = {1, 2, 3};
    auto answer = vexa_host::decode_tls_message(exchange(cert));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->type, static_cast<uint32_t>(TlsMessageType::CertResponse));
    EXPECT_EQ(answer->data, cert0);
    EXPECT_EQ(answer->key_slot, 0);
    EXPECT_EQ(answer->pad, cert.pad);

    for (uint8_t slot : {1, 2, 255}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(exchange(request(TlsMessageType::CertRequest, slot)), kErrorMessage);
    }
    EXPECT_EQ(log_count("[E][TlsCryptoServer] \x1b[0mGet cert error"), 3u);
}

TEST_F(TlsCryptoLink, MissingOrDamagedCertificateGivesTheErrorMessage) {
    KeyStoreImage image;
    const uint32_t at = image.add(Partition::Main, kTypeCertificate, kSlotId, pattern(300, 5));
    Bytes bytes = image.bytes();
    bytes[at + 28 + 100] ^= 0x01;
    power_up(bytes);
    EXPECT_EQ(exchange(request(TlsMessageType::CertRequest, 0)), kErrorMessage);
    EXPECT_EQ(exchange(request(TlsMessageType::CertRequest, 1)), kErrorMessage);
    EXPECT_EQ(log_count("Get cert error"), 2u);
}

// Slot 2 is refused before the key store is read; so is a missing key, a key record that is not a
// 32-byte P-256 scalar (a P-224 size must not sign on the other curve), each with "Sign error".
TEST_F(TlsCryptoLink, SignErrorsAnswerTheErrorMessage) {
    KeyStoreImage image;
    image.add(Partition::Main, kTypePrivateKey, kSlotId, pattern(28, 9));
    power_up(image);
    const size_t reads = crypto_board::Board::flash_reads();
    EXPECT_EQ(exchange(request(TlsMessageType::SignRequest, 2, pattern(10, 1))), kErrorMessage);
    EXPECT_EQ(crypto_board::Board::flash_reads(), reads);

    EXPECT_EQ(exchange(request(TlsMessageType::SignRequest, 0, pattern(10, 1))), kErrorMessage);
    EXPECT_EQ(exchange(request(TlsMessageType::SignRequest, 1, pattern(10, 1))), kErrorMessage);
    EXPECT_EQ(log_count("[E][TlsCryptoServer] \x1b[0mSign error"), 3u);
    EXPECT_EQ(log_count("Sign done"), 0u);
}

TEST_F(TlsCryptoLink, OversizedKeyRecordIsRefused) {
    KeyStoreImage image;
    image.add(Partition::Main, kTypePrivateKey, kSlotId, pattern(33, 9));
    power_up(image);
    EXPECT_EQ(exchange(request(TlsMessageType::SignRequest, 0, pattern(10, 1))), kErrorMessage);
    EXPECT_EQ(log_count("Sign error"), 1u);
}

// Types the device sends, and unknown ones, get no answer and no log line; malformed sizes are dropped
// with one Warn each. The server answers the next good request either way.
TEST_F(TlsCryptoLink, ForeignTypesAndMalformedSizesGetNoAnswer) {
    KeyStoreImage image;
    image.add(Partition::Main, kTypePrivateKey, kSlotId, kKey0);
    power_up(image);
    for (uint32_t type : {1u, 3u, 0xFFFFFFFFu, 4u, 0x80000000u}) {
        SCOPED_TRACE("type " + std::to_string(type));
        TlsMessage message = request(TlsMessageType::SignRequest, 0, pattern(20, 1));
        message.type = type;
        send(message);
        expect_no_answer();
    }
    EXPECT_EQ(log_count("[W][TlsCryptoServer]"), 0u);
    EXPECT_EQ(log_count("[E][TlsCryptoServer]"), 0u);

    const auto header = [](uint32_t data_size, size_t total) {
        Bytes out = {0,
                     0,
                     0,
                     0,
                     static_cast<uint8_t>(data_size),
                     static_cast<uint8_t>(data_size >> 8),
                     static_cast<uint8_t>(data_size >> 16),
                     static_cast<uint8_t>(data_size >> 24),
                     0,
                     0,
                     0,
                     0};
        out.resize(total, 0x5A);
        return out;
    };
    struct Case {
        const char* name;
        Bytes payload;
    };
    const std::vector<Case> cases = {
        {"one byte", Bytes{0}},
        {"eleven bytes", Bytes(11, 0)},
        {"data_size one more than sent", header(11, 22)},
        {"data_size one less than sent", header(9, 22)},
        {"data_size 801 with 801 bytes", header(801, 813)},
        {"data_size 0xFFFFFFFF", header(0xFFFFFFFF, 12)},
        {"data_size wraps 12 + data_size", header(0xFFFFFFF4, 12)},
        {"header alone for 800", header(800, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t warns = log_count("[W][TlsCryptoServer] \x1b[0mDropped request");
        send_raw(c.payload);
        expect_no_answer();
        EXPECT_EQ(log_count("[W][TlsCryptoServer] \x1b[0mDropped request"), warns + 1);
    }
    const auto answer =
        vexa_host::decode_tls_message(exchange(request(TlsMessageType::SignRequest, 0, pattern(5, 1))));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->type, static_cast<uint32_t>(TlsMessageType::SignResponse));
}

// While the server waits (here on the key-store lock, held by a writer), one request waits in the queue
// and the next is refused with a Warn at once: the receive thread is back long before the link's
// watchdog could end the system. Once the lock is free the two taken requests are signed and the
// refused one is answered Error, in the order they came.
TEST_F(TlsCryptoLink, BusyServerAnswersARequestErrorInItsTurnWithoutStallingTheLink) {
    KeyStoreImage image;
    image.add(Partition::Main, kTypePrivateKey, kSlotId, kKey0);
    power_up(image);
    vexa_sim::spawn("Holder", [] {
        VexaHalCryptoStorageLock lock;
        vexa_delay_ms(3000);
    });
    board_.run_for(10);
    for (int i = 0; i < 3; ++i)
        send(request(TlsMessageType::SignRequest, 0, pattern(8, static_cast<uint8_t>(i))));
    ASSERT_TRUE(
        board_.run_until([] { return log_count("[W][TlsCryptoServer] \x1b[0mServer busy") == 1; }, 2000));
    EXPECT_TRUE(raw_.empty());
    ASSERT_TRUE(board_.run_until([&] { return raw_.size() == 3; }, 5000));
    board_.run_for(500);
    ASSERT_EQ(raw_.size(), 3u);
    const TlsMessageType expected[] = {TlsMessageType::SignResponse, TlsMessageType::SignResponse,
                                       TlsMessageType::Error};
    for (size_t i = 0; i < raw_.size(); ++i) {
        const auto answer = vexa_host::decode_tls_message(raw_[i]);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->type, static_cast<uint32_t>(expected[i])) << i;
    }
    EXPECT_EQ(log_count("Stop condition reached"), 0u);
}

// A host that goes away with answers still owed (its ready line drops for good, so the link fails): the
// first answer stays on the wire, the second is not taken, and the server logs it and goes on instead of
// halting the device; the key store stays free for its other users.
struct LeavingCase {
    const char* name;
    TlsMessageType request;
};

class TlsCryptoHostLeaves : public TlsCryptoLink, public ::testing::WithParamInterface<LeavingCase> {};

TEST_P(TlsCryptoHostLeaves, OwedAnswerIsLoggedAndTheDeviceGoesOn) {
    KeyStoreImage image;
    image.add(Partition::Main, kTypePrivateKey, kSlotId, kKey0);
    image.add(Partition::Main, kTypeCertificate, kSlotId, pattern(700, 5));
    power_up(image);
    board_.host.transport.set_ready(false);
    const TlsMessage message = request(
        GetParam().request, 0, GetParam().request == TlsMessageType::SignRequest ? pattern(64, 1) : Bytes{});
    send(message);
    send(message);
    ASSERT_TRUE(board_.run_until(
        [] { return log_count("[E][TlsCryptoServer] \x1b[0mFailed to send data") == 1; }, 5000));
    EXPECT_TRUE(raw_.empty());
    EXPECT_TRUE(crypto_board::key_store_free());
    board_.run_for(2000);
    EXPECT_TRUE(crypto_board::key_store_free());
}

const LeavingCase kLeavingCases[] = {
    {"Sign", TlsMessageType::SignRequest},
    {"Certificate", TlsMessageType::CertRequest},
};

INSTANTIATE_TEST_SUITE_P(TlsCryptoLink, TlsCryptoHostLeaves, ::testing::ValuesIn(kLeavingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
