#pragma once

// The TLS crypto server "TlsCryptoServer": on channel TlsCrypto the host asks for the certificate of a
// key slot and for ECDSA P-256 / SHA-256 signatures made with the slot's private key, which stays in the
// key store. One request at a time, answered in arrival order; an answer carries no private key.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t TlsCryptoCmd;
enum {
    TlsCryptoSignRequest = 0,   // host to device: the bytes to sign (hashed here with SHA-256)
    TlsCryptoSignResponse = 1,  // device to host: the DER signature
    TlsCryptoCertRequest = 2,   // host to device: no data
    TlsCryptoCertResponse = 3,  // device to host: the DER certificate
    TlsCryptoError = 0xFFFFFFFFu,
};

#define TLS_CRYPTO_DATA_SIZE_MAX 800u

// Every message, both ways, little-endian: this header, then data_size data bytes, as the whole payload
// of one link transfer.
typedef struct __attribute__((packed)) {
    TlsCryptoCmd type;
    uint32_t data_size;
    uint8_t key_slot;  // 0 or 1: key-store id 0x10 + slot
    uint8_t pad[3];    // not interpreted; echoed in answers
} TlsCryptoMessageHeader;

// The unit of the server's queue.
typedef struct __attribute__((packed)) {
    TlsCryptoMessageHeader header;
    uint8_t data[TLS_CRYPTO_DATA_SIZE_MAX];
} TlsCryptoMessageGeneric;

// The answer to anything that failed: type TlsCryptoError, every other byte 0.
typedef TlsCryptoMessageHeader TlsCryptoErrorMessage;

#ifdef __cplusplus
static_assert(sizeof(TlsCryptoMessageHeader) == 12, "the header is 12 bytes on the wire");
static_assert(sizeof(TlsCryptoMessageGeneric) == 812, "a queued message is 812 bytes");
#endif

// The service entry; never returns.
int32_t tls_crypto_server_init(void* arg);

#ifdef __cplusplus
}
#endif
