// The TLS crypto server: the link's receive thread only checks a request and copies it into the
// one-message queue; reading the key store, signing and answering all run on the server's thread.
#include "tls_crypto_server.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/record.h"
#include "intercom.h"
#include "vexa_hal_crypto.h"
#include "vexa_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = "TlsCryptoServer";
constexpr uint8_t kKeySlotMax = 1;
constexpr uint32_t kKeyIdBase = 0x10;
constexpr uint32_t kP256KeySize = 32;
constexpr uint32_t kP256PublicKeySize = 65;
constexpr size_t kSignatureCapacity = 80;

struct TlsCryptoServer {
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    VexaEventLoop* event_loop;
    VexaMessageQueue* command_queue;  // 1 x 812 bytes
    // Requests that found the queue full, each owed an Error after the answer to the one queued ahead of
    // it: refused_after_queued by the receive thread, then taken with that request by the server thread.
    // Both change with the queue, in the critical section, so no refusal lands behind the wrong request.
    uint32_t refused_after_queued;
    // The receive thread's copy of a request shorter than the queue's slot; only that thread uses it.
    TlsCryptoMessageGeneric received;
    // The request being served, turned into its answer in place.
    TlsCryptoMessageGeneric message;
};

// One answer, within the link's frame timeout: one the link does not take (the host gone, the link
// failed, the channel never announced) is logged and the server goes on with the next request.
void tls_crypto_server_send(TlsCryptoServer* server, const void* data, size_t size) {
    const size_t sent = intercom_tx(server->intercom_ch, data, size, INTERCOM_TX_TIMEOUT_MS);
    if (sent != size) {
        vexa_log_print_format(VexaLogLevelError, kTag, "Failed to send data: %u of %u bytes",
                              static_cast<unsigned>(sent), static_cast<unsigned>(size));
    }
}

void tls_crypto_server_send_error(TlsCryptoServer* server) {
    TlsCryptoErrorMessage error;
    memset(&error, 0, sizeof(error));
    error.type = TlsCryptoError;
    tls_crypto_server_send(server, &error, sizeof(error));
}

// The request's header stays as the host sent it (key slot and pad echoed); type and data change.
void tls_crypto_server_answer(TlsCryptoServer* server, TlsCryptoCmd type, const uint8_t* data, size_t size) {
    TlsCryptoMessageGeneric& message = server->message;
    message.header.type = type;
    message.header.data_size = static_cast<uint32_t>(size);
    memcpy(message.data, data, size);
    tls_crypto_server_send(server, &message, sizeof(message.header) + size);
}

// Whether the slot's stored public key (made with its private key by the generators) verifies the
// signature. A private key wrapped on another device, its store restored here, unwraps into another
// scalar that signs without an error: only this check tells the host before its handshake fails. A slot
// without a public key has nothing to check against and passes; one whose public key cannot be read
// fails.
bool tls_crypto_server_matches_public_key(uint8_t slot, uint8_t* message, uint16_t message_size,
                                          uint8_t* signature, size_t signature_length) {
    VexaHalCryptoScopedKey key(VexaHalCryptoPartitionMain);
    const VexaHalCryptoStatus status =
        vexa_hal_crypto_storage_read(key.get(), VexaHalCryptoKeyTypeEcdsaPub256, kKeyIdBase + slot);
    if (status == VexaHalCryptoStatusNotFound) return true;
    if (status != VexaHalCryptoStatusOk || key->header.size != kP256PublicKeySize) {
        vexa_log_print_format(VexaLogLevelError, kTag, "Slot %u public key unreadable: status %u, %u bytes",
                              unsigned{slot}, unsigned{status}, unsigned{key->header.size});
        return false;
    }
    VexaHalCryptoEcdsa* handle =
        vexa_hal_crypto_ecdsa_verify_init(VexaHalCryptoEcdsaModeSha256, key->data, kP256PublicKeySize);
    const bool verified = vexa_hal_crypto_ecdsa_verify(handle, message, message_size, signature,
                                                       static_cast<uint16_t>(signature_length));
    vexa_hal_crypto_ecdsa_deinit(handle);
    if (!verified) {
        vexa_log_print_format(
            VexaLogLevelError, kTag,
            "Slot %u private key does not match its public key (wrapped on another device?)", unsigned{slot});
    }
    return verified;
}

// The slot's private key signs the request's data. Only a 32-byte record is a P-256 key: any other size
// would sign on another curve or be refused by the accelerator layer. Each refusal logs its reason.
bool tls_crypto_server_sign_with_key(uint8_t slot, uint8_t* message, uint16_t message_size,
                                     uint8_t* signature, size_t* signature_length) {
    VexaHalCryptoScopedKey key(VexaHalCryptoPartitionMain);
    const VexaHalCryptoStatus status =
        vexa_hal_crypto_storage_read(key.get(), VexaHalCryptoKeyTypeEcdsaPriv256, kKeyIdBase + slot);
    if (status != VexaHalCryptoStatusOk) {
        vexa_log_print_format(VexaLogLevelError, kTag, "Slot %u private key unreadable: status %u",
                              unsigned{slot}, unsigned{status});
        return false;
    }
    if (key->header.size != kP256KeySize) {
        vexa_log_print_format(VexaLogLevelError, kTag, "Slot %u private key is %u bytes, not a P-256 key",
                              unsigned{slot}, unsigned{key->header.size});
        return false;
    }
    const bool wrapped = (key->header.flags & VexaHalCryptoKeyFlagWrap) != 0;
    VexaHalCryptoEcdsa* handle =
        vexa_hal_crypto_ecdsa_sign_init(VexaHalCryptoEcdsaModeSha256, key->data, kP256KeySize,
                                        wrapped ? VexaHalCryptoWrappingModeOn : VexaHalCryptoWrappingModeOff);
    const bool signed_ok =
        vexa_hal_crypto_ecdsa_sign(handle, message, message_size, signature, signature_length);
    vexa_hal_crypto_ecdsa_deinit(handle);
    if (!signed_ok) {
        vexa_log_print_format(VexaLogLevelError, kTag,
                              wrapped
                                  ? "Slot %u private key refused by the network processor (not wrapped here?)"
                                  : "Slot %u private key refused by the network processor",
                              unsigned{slot});
    }
    return signed_ok;
}

// The signature, made with the private key (released by then), is answered only once the slot's public
// key verifies it.
bool tls_crypto_server_sign_with_slot(TlsCryptoMessageGeneric& request, uint8_t* signature,
                                      size_t* signature_length) {
    const uint8_t slot = request.header.key_slot;
    const uint16_t message_size = static_cast<uint16_t>(request.header.data_size);
    return tls_crypto_server_sign_with_key(slot, request.data, message_size, signature, signature_length) &&
           tls_crypto_server_matches_public_key(slot, request.data, message_size, signature,
                                                *signature_length);
}

void tls_crypto_server_sign(TlsCryptoServer* server) {
    uint8_t signature[kSignatureCapacity];
    size_t signature_length = sizeof(signature);
    if (server->message.header.key_slot > kKeySlotMax ||
        !tls_crypto_server_sign_with_slot(server->message, signature, &signature_length)) {
        vexa_log_print_format(VexaLogLevelError, kTag, "Sign error");
        tls_crypto_server_send_error(server);
        return;
    }
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Sign done");
    tls_crypto_server_answer(server, TlsCryptoSignResponse, signature, signature_length);
}

void tls_crypto_server_get_cert(TlsCryptoServer* server) {
    if (server->message.header.key_slot <= kKeySlotMax) {
        VexaHalCryptoScopedKey key(VexaHalCryptoPartitionMain);
        // The key store holds records of up to 996 bytes; one that does not fit the answer is an error,
        // not a cut certificate.
        if (vexa_hal_crypto_storage_read(key.get(), VexaHalCryptoKeyTypeCrtDerEcdsa256,
                                         kKeyIdBase + server->message.header.key_slot) ==
                VexaHalCryptoStatusOk &&
            key->header.size <= TLS_CRYPTO_DATA_SIZE_MAX) {
            tls_crypto_server_answer(server, TlsCryptoCertResponse, key->data, key->header.size);
            return;
        }
    }
    vexa_log_print_format(VexaLogLevelError, kTag, "Get cert error");
    tls_crypto_server_send_error(server);
}

void tls_crypto_server_queue_callback(VexaEventLoopObject, void* context) {
    TlsCryptoServer* server = static_cast<TlsCryptoServer*>(context);
    uint32_t refused = 0;
    {
        VexaCriticalGuard guard;
        if (vexa_message_queue_get(server->command_queue, &server->message, 0) != VexaStatusOk) return;
        refused = server->refused_after_queued;
        server->refused_after_queued = 0;
    }
    switch (server->message.header.type) {
        case TlsCryptoSignRequest:
            tls_crypto_server_sign(server);
            break;
        case TlsCryptoCertRequest:
            tls_crypto_server_get_cert(server);
            break;
        default:
            break;
    }
    for (; refused > 0; --refused) tls_crypto_server_send_error(server);
}

// Runs on the link's receive thread, which must return well within the watchdog's 900 ms.
void tls_crypto_server_rx_callback(const void* data, size_t size, void* context) {
    TlsCryptoServer* server = static_cast<TlsCryptoServer*>(context);
    TlsCryptoMessageHeader header;
    if (size < sizeof(header)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Dropped request of %u bytes",
                              static_cast<unsigned>(size));
        return;
    }
    memcpy(&header, data, sizeof(header));
    if (header.data_size > TLS_CRYPTO_DATA_SIZE_MAX || size != sizeof(header) + header.data_size) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Dropped request of %u bytes with data_size %lu",
                              static_cast<unsigned>(size), static_cast<unsigned long>(header.data_size));
        return;
    }
    memset(&server->received, 0, sizeof(server->received));
    memcpy(&server->received, data, size);
    // The host waits for each answer before it asks again, so the queue is full only for a host that
    // does not: it is answered Error, in its turn, instead of holding this thread.
    // A request of another type gets no answer when served, so none when refused either.
    const bool answered = header.type == TlsCryptoSignRequest || header.type == TlsCryptoCertRequest;
    bool queued;
    {
        VexaCriticalGuard guard;
        queued = vexa_message_queue_put(server->command_queue, &server->received, 0) == VexaStatusOk;
        if (!queued && answered) ++server->refused_after_queued;
    }
    if (!queued) {
        vexa_log_print_format(VexaLogLevelWarn, kTag,
                              answered ? "Server busy, request of type %lu answered with Error"
                                       : "Server busy, request of type %lu dropped",
                              static_cast<unsigned long>(header.type));
    }
}

}  // namespace

extern "C" int32_t tls_crypto_server_init(void*) {
    TlsCryptoServer* server = static_cast<TlsCryptoServer*>(calloc(1, sizeof(TlsCryptoServer)));
    vexa_check(server != nullptr);
    server->event_loop = vexa_event_loop_alloc();
    server->command_queue = vexa_message_queue_alloc(1, sizeof(TlsCryptoMessageGeneric));
    vexa_event_loop_subscribe_message_queue(server->event_loop, server->command_queue, VexaEventLoopEventIn,
                                            tls_crypto_server_queue_callback, server);
    // The channel is announced only once the network processor's start has been tried: the host takes
    // the announcement as the sign that requests can be served, and every one needs the processor.
    vexa_record_open("wifi");
    server->intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    server->intercom_ch = intercom_channel_open(server->intercom, IntercomChannelIdTlsCrypto,
                                                tls_crypto_server_rx_callback, server);
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Start");
    for (;;) vexa_event_loop_run(server->event_loop);
}
