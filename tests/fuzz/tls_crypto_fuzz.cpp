// Channel TlsCrypto: host frames into the TLS crypto server as the link hands them over, with the
// network processor up and a key store holding slot 0's key and certificate (slot 1 empty). The input is
// a sequence of frames, each a length byte and its bytes.
//
// Each well-formed sign or certificate request must be answered exactly once, in order, and every
// answer must decode with the host library's codec (written apart): a signature that slot 0's public key
// verifies, the stored certificate byte for byte with the request's slot and pad, or the bare error
// message. Anything else gets no answer.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "fuzz_board.h"
#include "fuzz_link.h"
#include "intercom_host_tls.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/sha256.h"
#include "sl_mbedtls.h"
#include "sl_wifi.h"
#include "tls_crypto_server.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"
#include "vexa_storage.h"
#include "wifi_config.h"

namespace {

using vexa_host::TlsMessage;
using vexa_host::TlsMessageType;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAnswerWithinMs = 2000;
constexpr char kBusyLine[] = "answered with Error";

Bytes g_key;
Bytes g_point;
Bytes g_cert;
mbedtls_ecdsa_context g_verifier;

Bytes pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
    return out;
}

void early() {
    SystemInit();
    sl_mbedtls_init();
}

// Slot 0's key pair on the host, the verifier made from its public half.
void make_key() {
    g_key = pattern(32, 0x11);
    g_cert = pattern(600, 0x42);
    mbedtls_ecdsa_init(&g_verifier);
    mbedtls_ecp_group_load(&g_verifier.grp, MBEDTLS_ECP_DP_SECP256R1);
    mbedtls_mpi d;
    mbedtls_mpi_init(&d);
    mbedtls_mpi_read_binary(&d, g_key.data(), g_key.size());
    mbedtls_ecp_mul(&g_verifier.grp, &g_verifier.Q, &d, &g_verifier.grp.G, nullptr, nullptr);
    mbedtls_mpi_free(&d);
}

void bring_up() {
    make_key();
    vexa_storage::KeyStoreImage image;
    image.add(vexa_storage::Partition::Main, 8, 0x10, g_key);
    image.add(vexa_storage::Partition::Main, 12, 0x10, g_cert);
    vexa_storage::Images images = vexa_storage::Storage::erased();
    images.nwp_flash = image.bytes();
    vexa_storage::Storage::restore(images);
    vexa_sim::run_task([] {
        if (sl_wifi_init(&wifi_config_client, nullptr, sl_wifi_default_event_handler) != SL_STATUS_OK)
            fuzz::fail("the network processor did not start");
        vexa_record_create("wifi", nullptr);
        fuzz::link_start();
        vexa_thread_start(
            vexa_thread_alloc_service("TlsCryptoServer", 1024, tls_crypto_server_init, nullptr));
    });
    vexa_sim::run_for(10);
}

bool verified(const Bytes& message, const Bytes& signature) {
    uint8_t hash[32];
    return mbedtls_sha256_ret(message.data(), message.size(), hash, 0) == 0 &&
           mbedtls_ecdsa_read_signature(&g_verifier, hash, sizeof(hash), signature.data(),
                                        signature.size()) == 0;
}

// The answer a request must get, from the host's own reading of it; nullopt for none.
std::optional<TlsMessage> expected_answer(std::span<const uint8_t> frame) {
    const std::optional<TlsMessage> request = vexa_host::decode_tls_message(frame);
    if (!request || request->data.size() > vexa_host::kTlsDataMax) return std::nullopt;
    const bool sign = request->type == static_cast<uint32_t>(TlsMessageType::SignRequest);
    const bool cert = request->type == static_cast<uint32_t>(TlsMessageType::CertRequest);
    if (!sign && !cert) return std::nullopt;
    TlsMessage answer;
    answer.type = static_cast<uint32_t>(TlsMessageType::Error);
    if (request->key_slot != 0) return answer;
    answer = *request;
    answer.type = static_cast<uint32_t>(sign ? TlsMessageType::SignResponse : TlsMessageType::CertResponse);
    answer.data = sign ? request->data : g_cert;  // for a signature: the signed bytes, checked below
    return answer;
}

// The error message: a header alone, slot and pad zero.
bool is_bare_error(const Bytes& raw) {
    const std::optional<TlsMessage> answer = vexa_host::decode_tls_message(raw);
    return answer && answer->type == static_cast<uint32_t>(TlsMessageType::Error) &&
           raw.size() == vexa_host::kTlsHeaderSize && answer->key_slot == 0 &&
           answer->pad == std::array<uint8_t, 3>{};
}

void check(const TlsMessage& expected, const Bytes& raw) {
    const std::optional<TlsMessage> answer = vexa_host::decode_tls_message(raw);
    if (!answer) fuzz::fail("the server sent an answer the host cannot decode");
    if (answer->type != expected.type) fuzz::fail("an answer of the wrong type");
    if (expected.type == static_cast<uint32_t>(TlsMessageType::Error)) {
        if (!is_bare_error(raw)) fuzz::fail("the error message is not a bare header");
        return;
    }
    if (answer->key_slot != expected.key_slot || answer->pad != expected.pad)
        fuzz::fail("an answer does not echo the request's slot and pad");
    if (expected.type == static_cast<uint32_t>(TlsMessageType::CertResponse)) {
        if (answer->data != g_cert) fuzz::fail("the certificate differs from the stored one");
    } else if (!verified(expected.data, answer->data)) {
        fuzz::fail("a signature does not verify with slot 0's public key");
    }
}

size_t busy_answers(const std::string& log) {
    size_t count = 0;
    for (size_t at = log.find(kBusyLine); at != std::string::npos; at = log.find(kBusyLine, at + 1)) ++count;
    return count;
}

}  // namespace

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    std::vector<TlsMessage> expected;
    fuzz::for_each_message({data, size}, [&](std::span<const uint8_t> frame) {
        if (!fuzz::link_deliver(IntercomChannelIdTlsCrypto, frame))
            fuzz::fail("channel TlsCrypto is not open");
        if (std::optional<TlsMessage> answer = expected_answer(frame)) expected.push_back(std::move(*answer));
    });
    std::vector<Bytes> sent;
    for (uint32_t waited = 0; waited < kAnswerWithinMs && sent.size() < expected.size(); waited += 10) {
        vexa_delay_ms(10);
        for (Bytes& raw : fuzz::link_take_sent(IntercomChannelIdTlsCrypto)) sent.push_back(std::move(raw));
    }
    vexa_delay_ms(20);
    for (Bytes& raw : fuzz::link_take_sent(IntercomChannelIdTlsCrypto)) sent.push_back(std::move(raw));
    if (sent.size() != expected.size()) fuzz::fail("not every well-formed request got exactly one answer");
    // A request that finds the server's queue full is answered with the bare error in its turn, and the
    // server says so; only that many answers may be the error in place of their own.
    size_t busy = busy_answers(fuzz::take_log());
    for (size_t i = 0; i < sent.size(); ++i) {
        if (busy > 0 && expected[i].type != static_cast<uint32_t>(TlsMessageType::Error) &&
            is_bare_error(sent[i])) {
            --busy;
            continue;
        }
        check(expected[i], sent[i]);
    }
    return 0;
}
