/* Symmetric and asymmetric cryptography on the network processor's accelerator: AES, ECDSA and HMAC
 * handles over the SDK's records, SHA, and key wrapping under the processor's device-bound key with the
 * build's fixed wrap IV. Every call runs in the caller's thread and waits for the processor; none is for
 * interrupts. A handle belongs to one thread at a time and may be reused for any number of calls; it
 * points at the caller's key, which must outlive it. Broken contracts crash ("vexa_check failed",
 * "vexa_assert failed", or the text given); processor errors are logged and return false. */
#ifndef VEXA_HAL_CRYPTO_H
#define VEXA_HAL_CRYPTO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t VexaHalCryptoWrappingMode;
enum {
    VexaHalCryptoWrappingModeOff = 0, /* the key in the clear */
    VexaHalCryptoWrappingModeOn = 1,  /* the key as the processor wrapped it */
};

typedef uint8_t VexaHalCryptoAesMode;
enum {
    VexaHalCryptoAesModeCBC = 0,
    VexaHalCryptoAesModeECB = 1,
    VexaHalCryptoAesModeCTR = 2,
};

typedef uint8_t VexaHalCryptoEcdsaMode;
enum {
    VexaHalCryptoEcdsaModeSha256 = 0,
    VexaHalCryptoEcdsaModeSha384 = 1,
    VexaHalCryptoEcdsaModeSha512 = 2,
};

typedef uint8_t VexaHalCryptoHmacShaMode;
enum {
    VexaHalCryptoHmacShaModeSha1 = 0,
    VexaHalCryptoHmacShaModeSha256 = 1,
    VexaHalCryptoHmacShaModeSha384 = 2,
    VexaHalCryptoHmacShaModeSha512 = 3,
};

typedef uint8_t VexaHalCryptoShaMode;
enum {
    VexaHalCryptoShaModeSha1 = 0,
    VexaHalCryptoShaModeSha256 = 1,
    VexaHalCryptoShaModeSha384 = 2,
    VexaHalCryptoShaModeSha512 = 3,
    VexaHalCryptoShaModeSha244 = 4, /* SHA-224 */
    VexaHalCryptoShaModeMAX = 5,
};

typedef struct VexaHalCryptoAes VexaHalCryptoAes;
typedef struct VexaHalCryptoEcdsa VexaHalCryptoEcdsa;
typedef struct VexaHalCryptoHmac VexaHalCryptoHmac;

/* ---- AES (CBC, ECB, CTR) ---- */

/* key_size 16, 24 or 32, else crashes with "Invalid key size". A wrapped key occupies 16 bytes for a
 * 16-byte key and 32 for a 24- or 32-byte one. */
VexaHalCryptoAes* vexa_hal_crypto_aes_init(VexaHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           VexaHalCryptoWrappingMode wrapping);
void vexa_hal_crypto_aes_deinit(VexaHalCryptoAes* handle);

/* input_length bytes into output. handle and input non-null and input_length a multiple of 16 up to
 * 1400 (vexa_assert); iv non-null except in ECB (vexa_check). */
bool vexa_hal_crypto_aes_encrypt(VexaHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output);
bool vexa_hal_crypto_aes_decrypt(VexaHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output);

/* ---- ECDSA over P-224 and P-256; the processor hashes the message with the handle's mode ---- */

/* A private key of 28 (P-224) or 32 (P-256) bytes, else crashes with "Invalid key size"; a wrapped key
 * of either curve is 32 bytes. */
VexaHalCryptoEcdsa* vexa_hal_crypto_ecdsa_sign_init(VexaHalCryptoEcdsaMode mode, uint8_t* private_key,
                                                    uint32_t key_length, VexaHalCryptoWrappingMode wrapping);
/* An uncompressed public point of 57 (P-224) or 65 (P-256) bytes, else crashes with "Invalid key size". */
VexaHalCryptoEcdsa* vexa_hal_crypto_ecdsa_verify_init(VexaHalCryptoEcdsaMode mode, uint8_t* public_key,
                                                      uint32_t key_length);
/* A null handle crashes (vexa_check). */
void vexa_hal_crypto_ecdsa_deinit(VexaHalCryptoEcdsa* handle);

/* The DER signature into output; *output_length gives its capacity (up to 255; 72 holds any P-256
 * signature) and receives its length. A signing handle and non-null pointers (vexa_check). */
bool vexa_hal_crypto_ecdsa_sign(VexaHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length);
/* True for a valid signature; an invalid one is not an error (false, logged at Debug). A verifying
 * handle and non-null pointers (vexa_check). */
bool vexa_hal_crypto_ecdsa_verify(VexaHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                  uint8_t* signature, uint16_t signature_length);

/* ---- HMAC with SHA-1 or SHA-2 ---- */

/* The key is referenced, not copied. For a wrapped key, key_size is its wrapped (padded) length. */
VexaHalCryptoHmac* vexa_hal_crypto_hmac_init(VexaHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             VexaHalCryptoWrappingMode wrapping);
/* A null handle crashes (vexa_check). */
void vexa_hal_crypto_hmac_deinit(VexaHalCryptoHmac* handle);
/* Non-null pointers and output_length the mode's digest length, 20, 32, 48 or 64 (vexa_check). */
bool vexa_hal_crypto_hmac_digest(VexaHalCryptoHmac* handle, uint8_t* input, uint16_t input_length,
                                 uint8_t* output, size_t output_length);

/* ---- Key wrapping; a processor that refuses (off after a radio test command) gives false, logged ---- */

/* Wraps an HMAC key padded for its mode. *wrapped_key_size gives wrapped_key's capacity and receives
 * the wrapped length: the key rounded up to 16 bytes, past 64 (SHA-1, SHA-256) or 128 (SHA-384,
 * SHA-512) bytes to a multiple of that block. A capacity below that length is refused before the
 * processor is asked, and a processor's refusal is refused too: false, *wrapped_key_size 0. Pointers
 * non-null (vexa_assert), key_size at most 1400 (vexa_check). */
bool vexa_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, VexaHalCryptoHmacShaMode mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size);
/* Wraps a key into wrapped_key, which holds key_size rounded up to 16 bytes; false when the processor
 * refused. Pointers non-null (vexa_assert), key_size at most 1400 (vexa_check). */
bool vexa_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key);

/* ---- SHA ---- */

/* mode at most VexaHalCryptoShaModeSha244, else crashes with "Invalid SHA mode"; msg and digest
 * non-null, msg_length non-zero and digest_length the mode's (20, 32, 48, 64, 28) (vexa_assert). */
bool vexa_hal_crypto_sha(VexaHalCryptoShaMode mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length);

#ifdef __cplusplus
}
#endif

#endif
