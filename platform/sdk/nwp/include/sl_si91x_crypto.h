/* The network processor's crypto accelerator, key wrapping and true random-number generator. Each call
 * is one command, made in the caller's thread, that returns when the processor has answered; records
 * point at the caller's buffers only for the call. Every call needs the processor up. */
#ifndef SL_SI91X_CRYPTO_H
#define SL_SI91X_CRYPTO_H

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Keys ---- */
#define SL_SI91X_TRANSPARENT_KEY 0u /* the key in the clear */
#define SL_SI91X_WRAPPED_KEY 1u     /* the key as the processor wrapped it */
#define SL_SI91X_WRAP_IV_CBC_MODE 1u
#define SL_SI91X_IV_SIZE 16u
#define SL_SI91X_KEY_BUFFER_SIZE 32u
#define SL_SI91X_MAX_DATA_SIZE_IN_BYTES 1400u

/* ---- AES ---- */
#define SL_SI91X_AES_CBC 1u
#define SL_SI91X_AES_ECB 2u
#define SL_SI91X_AES_CTR 3u
#define SL_SI91X_AES_ENCRYPT 1u
#define SL_SI91X_AES_DECRYPT 2u

typedef struct {
    uint32_t key_type;
    uint32_t key_size; /* 16, 24 or 32: the key's own length, also for a wrapped key */
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
    uint8_t key_buffer[SL_SI91X_KEY_BUFFER_SIZE]; /* a wrapped key of 24 or 32 bytes fills all 32 */
} sl_si91x_aes_key_config_b0_t;

typedef struct {
    sl_si91x_aes_key_config_b0_t b0;
} sl_si91x_aes_key_config_t;

typedef struct {
    uint8_t aes_mode;
    uint8_t encrypt_decrypt;
    uint16_t msg_length; /* a multiple of 16, at most 1400 */
    const uint8_t* msg;
    const uint8_t* iv; /* CBC and CTR (the initial counter block); NULL in ECB */
    sl_si91x_aes_key_config_t key_config;
} sl_si91x_aes_config_t;

/* Encrypts or decrypts msg_length bytes into output; each call starts from its own IV. */
sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output);

/* ---- ECDSA ---- */
#define SL_SI91X_ECDSA_GENERATE_SIGN 2u
#define SL_SI91X_ECDSA_VERIFY_SIGN 3u
#define SL_SI91X_ECC_SECP256R1 7u
#define SL_SI91X_ECC_SECP224R1 14u
#define SL_SI91X_ECDSA_SHA_256 1u
#define SL_SI91X_ECDSA_SHA_384 2u
#define SL_SI91X_ECDSA_SHA_512 3u

typedef struct {
    uint32_t key_type;
    uint32_t key_size;
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
    uint32_t reserved;
} sl_si91x_ecdsa_key_config_b0_t;

typedef struct {
    sl_si91x_ecdsa_key_config_b0_t b0;
} sl_si91x_ecdsa_key_config_t;

typedef struct {
    uint8_t ecdsa_operation;
    uint8_t curve_id;
    uint8_t sha_mode;
    uint8_t private_key_length; /* 28 (P-224) or 32 (P-256); 32 for a wrapped key of either curve */
    uint8_t public_key_length;  /* 57 or 65, an uncompressed point */
    uint8_t signature_length;   /* sign: the output's capacity in, the DER length out */
    uint16_t msg_length;
    const uint8_t* private_key;
    const uint8_t* public_key;
    const uint8_t* msg;
    const uint8_t* signature;
    sl_si91x_ecdsa_key_config_t key_config;
} sl_si91x_ecdsa_config_t;

/* Sign: the DER signature SEQUENCE{r, s} into output, deterministic for a key and message. Verify:
 * output[0] is 1 for a valid signature and 0 otherwise. The processor hashes the message itself. */
sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output);

/* ---- HMAC ---- */
#define SL_SI91X_HMAC_SHA_1 1u
#define SL_SI91X_HMAC_SHA_256 2u
#define SL_SI91X_HMAC_SHA_384 3u
#define SL_SI91X_HMAC_SHA_512 4u

typedef struct {
    uint32_t key_type;
    uint32_t key_size; /* for a wrapped key, its padded length */
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
    const uint8_t* key;
} sl_si91x_hmac_key_config_b0_t;

typedef struct {
    sl_si91x_hmac_key_config_b0_t B0;
} sl_si91x_hmac_key_config_t;

typedef struct {
    uint8_t hmac_mode;
    uint16_t msg_length;
    const uint8_t* msg;
    sl_si91x_hmac_key_config_t key_config;
} sl_si91x_hmac_config_t;

/* The digest (20, 32, 48 or 64 bytes by mode) into output. */
sl_status_t sl_si91x_hmac(sl_si91x_hmac_config_t* config, uint8_t* output);

/* ---- SHA ---- */
#define SL_SI91X_SHA_1 1u
#define SL_SI91X_SHA_256 2u
#define SL_SI91X_SHA_384 3u
#define SL_SI91X_SHA_512 4u
#define SL_SI91X_SHA_224 5u

sl_status_t sl_si91x_sha(uint8_t sha_mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest);

/* ---- Key wrapping ---- */
typedef struct {
    uint32_t key_type;     /* SL_SI91X_TRANSPARENT_KEY: a key in the clear goes in */
    uint8_t padding;       /* 1 pads an HMAC key for its mode and reports the padded length */
    uint8_t hmac_sha_mode; /* the SDK HMAC mode of a padded key, else 0 */
    uint8_t reserved[2];
    uint32_t key_size; /* 1 to 1400; with padding the wrapped length afterwards */
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
    uint8_t key_buffer[SL_SI91X_MAX_DATA_SIZE_IN_BYTES];
} sl_si91x_wrap_config_t;

/* Wraps the key into output: its length rounded up to 16 bytes without padding, the padded length with
 * it. Wrapped keys are bound to this device and to the wrap IV. */
sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output);

/* ---- True random-number generator ---- */
sl_status_t sl_si91x_trng_entropy(void);
/* key_length is in words and must be 4. */
sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length);
/* length bytes of random data into buffer. */
sl_status_t sl_si91x_trng_get_random_num(uint32_t* random_number, uint16_t length);

#ifdef __cplusplus
}
#endif

#endif
