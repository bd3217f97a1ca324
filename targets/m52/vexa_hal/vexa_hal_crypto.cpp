/*
 * Drives the network processor's crypto accelerator through the SDK. AES, ECDSA and HMAC handles
 * are zeroed heap records around the SDK's config: an init function fills the config once, each
 * call adds its message, IV or signature, and deinit zeroes and frees the record. SHA needs no
 * handle. Each wrap command uses a temporary SDK record that is wiped after the command. Every
 * wrapped key, made here or loaded into a handle, uses CBC wrap mode with the build's fixed IV,
 * and processor errors pass through succeeded, which logs them and yields false.
 */
#include "vexa_hal_crypto.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "sl_si91x_crypto.h"

#define TAG "Crypto"

#ifndef VEXA_CRYPTO_WRAP_IV
#error "VEXA_CRYPTO_WRAP_IV (the build's 16-character wrap IV) must be defined"
#endif

struct VexaHalCryptoAes {
    sl_si91x_aes_config_t config;
};

struct VexaHalCryptoEcdsa {
    sl_si91x_ecdsa_config_t config;
};

struct VexaHalCryptoHmac {
    sl_si91x_hmac_config_t config;
};

namespace {

// Every stored wrapped key was made with this IV, so it never changes on a device.
constexpr char kWrapIv[] = VEXA_CRYPTO_WRAP_IV;
// sizeof counts the string's terminator: a 16-character IV gives 17, hence the minus one.
static_assert(sizeof(kWrapIv) - 1 == SL_SI91X_IV_SIZE, "the wrap IV is 16 characters");

constexpr uint16_t kMaxDataLength = SL_SI91X_MAX_DATA_SIZE_IN_BYTES;
constexpr size_t kEcdsaP224KeyLength = 28;
constexpr size_t kEcdsaP256KeyLength = 32;
// An uncompressed point is one prefix byte plus both coordinates: 1 + 2 × 28 = 57 for P-224 and 1
// + 2 × 32 = 65 for P-256.
constexpr size_t kEcdsaP224PublicKeyLength = 57;
constexpr size_t kEcdsaP256PublicKeyLength = 65;
constexpr size_t kWrappedEcdsaKeyLength = 32;

// The SDK's values, indexed by this layer's enums.
constexpr uint8_t kAesModes[] = {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR};
constexpr uint8_t kEcdsaShaModes[] = {SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384, SL_SI91X_ECDSA_SHA_512};
constexpr uint8_t kHmacModes[] = {SL_SI91X_HMAC_SHA_1, SL_SI91X_HMAC_SHA_256, SL_SI91X_HMAC_SHA_384,
                                  SL_SI91X_HMAC_SHA_512};
constexpr uint8_t kShaModes[] = {SL_SI91X_SHA_1, SL_SI91X_SHA_256, SL_SI91X_SHA_384, SL_SI91X_SHA_512,
                                 SL_SI91X_SHA_224};
// Indexed by VexaHalCryptoShaMode like kShaModes, so SHA-224's 28 sits last, at
// VexaHalCryptoShaModeSha244 = 4.
constexpr size_t kShaDigestLengths[] = {20, 32, 48, 64, 28};
// By SDK HMAC mode minus one.
constexpr size_t kHmacDigestLengths[] = {20, 32, 48, 64};

template <typename Table>
constexpr size_t count_of(const Table& table) {
    return sizeof(table) / sizeof(table[0]);
}

template <typename Handle>
Handle* allocate_handle(const char* failure) {
    // calloc zeroes the whole SDK record, so fields an init function does not set start at zero;
    // an exhausted heap crashes, so no init function ever returns null.
    auto* handle = static_cast<Handle*>(calloc(1, sizeof(Handle)));
    if (handle == nullptr) vexa_crash(failure);
    return handle;
}

template <typename Handle>
void free_handle(Handle* handle) {
    // A plain key may sit in the record: nothing of it stays behind in freed heap.
    memset(handle, 0, sizeof(*handle));
    // An AES handle's key sits in its own key_buffer and is wiped here; ECDSA and HMAC handles
    // hold only a pointer, so the caller's key bytes are untouched.
    free(handle);
}

// A processor error is logged with its status; the caller reports false and retries nothing.
bool succeeded(sl_status_t status, const char* failure_format) {
    if (status == SL_STATUS_OK) return true;
    vexa_log_print_format(VexaLogLevelError, TAG, failure_format, static_cast<unsigned long>(status));
    return false;
}

void set_wrap_iv(uint32_t* wrap_iv_mode, uint8_t* wrap_iv) {
    *wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(wrap_iv, kWrapIv, SL_SI91X_IV_SIZE);
}

bool aes_run(VexaHalCryptoAes* handle, uint8_t direction, uint8_t* iv, uint8_t* input, uint16_t input_length,
             uint8_t* output) {
    // For example input_length 32 passes, while 20, or anything above kMaxDataLength, crashes.
    vexa_assert(handle != nullptr && input != nullptr);
    vexa_assert(input_length % 16 == 0 && input_length <= kMaxDataLength);
    vexa_check(iv != nullptr || handle->config.aes_mode == SL_SI91X_AES_ECB);
    // The direction is set per call, so one handle both encrypts and decrypts; msg and iv stay
    // pointed at the last call's buffers until the next call.
    handle->config.encrypt_decrypt = direction;
    handle->config.msg = input;
    handle->config.msg_length = input_length;
    handle->config.iv = iv;
    return succeeded(sl_si91x_aes(&handle->config, output),
                     direction == SL_SI91X_AES_ENCRYPT ? "AES encryption failed, Error Code : 0x%08lX"
                                                       : "AES decryption failed, Error Code : 0x%08lX");
}

// The length the processor gives a padded HMAC key: 16-byte steps up to one block of the hash, whole
// blocks beyond.
size_t hmac_wrapped_length(uint32_t key_size, uint8_t sdk_mode) {
    // Worked lengths: SHA-256 with a 40-byte key gives block 64, step 16 and 48 bytes; a 100-byte
    // key gives step 64 and 128 bytes; SHA-512 with 130 bytes gives block 128 and 256 bytes.
    const size_t block = sdk_mode == SL_SI91X_HMAC_SHA_384 || sdk_mode == SL_SI91X_HMAC_SHA_512 ? 128 : 64;
    const size_t step = key_size <= block ? 16 : block;
    return (key_size + step - 1) / step * step;
}

// One wrap command on a fresh record: the wrapped length, or 0 when the processor refused (it is off
// once a radio test command has shut it down), which is logged; the caller reports it.
uint32_t wrap(uint32_t key_size, const uint8_t* key, uint8_t padding, uint8_t hmac_sha_mode,
              uint8_t* wrapped_key) {
    // A fresh zeroed record per call, so no earlier key or length carries into the command; the
    // key bytes copied in are wiped with the record before free.
    auto* record = static_cast<sl_si91x_wrap_config_t*>(calloc(1, sizeof(sl_si91x_wrap_config_t)));
    vexa_check(record != nullptr);
    record->key_type = SL_SI91X_TRANSPARENT_KEY;
    // padding and hmac_sha_mode are 1 and the SDK HMAC mode for an HMAC key, and 0 and 0 for a
    // plain wrap.
    record->padding = padding;
    record->hmac_sha_mode = hmac_sha_mode;
    record->key_size = key_size;
    set_wrap_iv(&record->wrap_iv_mode, record->wrap_iv);
    memcpy(record->key_buffer, key, key_size);
    const sl_status_t status = sl_si91x_wrap(record, wrapped_key);
    // The length is read from the record after the command and before the record is wiped; this is
    // what the caller receives as the wrapped length.
    const uint32_t wrapped_size = record->key_size;
    memset(record, 0, sizeof(*record));
    free(record);
    if (status != SL_STATUS_OK) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Failed to wrap key: 0x%08lX",
                              static_cast<unsigned long>(status));
        return 0;
    }
    return wrapped_size;
}

}  // namespace

extern "C" {

VexaHalCryptoAes* vexa_hal_crypto_aes_init(VexaHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           VexaHalCryptoWrappingMode wrapping) {
    // The mode indexes kAesModes, so it is bounds-checked first; an out-of-range value crashes
    // with vexa_check.
    vexa_check(mode < count_of(kAesModes));
    auto* handle = allocate_handle<VexaHalCryptoAes>("Failed to allocate memory for AES handle");
    sl_si91x_aes_config_t& config = handle->config;
    config.aes_mode = kAesModes[mode];
    config.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
    if (key_size != 16 && key_size != 24 && key_size != 32) vexa_crash("Invalid key size");
    sl_si91x_aes_key_config_b0_t& b0 = config.key_config.b0;
    b0.key_size = static_cast<uint32_t>(key_size);
    b0.key_slot = 0;
    set_wrap_iv(&b0.wrap_iv_mode, b0.wrap_iv);
    if (wrapping == VexaHalCryptoWrappingModeOn) {
        // Wrapping works in 16-byte blocks: a wrapped 192-bit key occupies 32 bytes.
        b0.key_type = SL_SI91X_WRAPPED_KEY;
        // The caller's buffer must therefore hold 32 bytes for a wrapped 24-byte key; either way
        // the bytes are copied, so the key buffer need not outlive an AES handle.
        memcpy(b0.key_buffer, key, key_size == 16 ? 16 : 32);
    } else {
        b0.key_type = SL_SI91X_TRANSPARENT_KEY;
        memcpy(b0.key_buffer, key, key_size);
    }
    return handle;
}

void vexa_hal_crypto_aes_deinit(VexaHalCryptoAes* handle) {
    vexa_check(handle != nullptr);
    free_handle(handle);
}

bool vexa_hal_crypto_aes_encrypt(VexaHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return aes_run(handle, SL_SI91X_AES_ENCRYPT, iv, input, input_length, output);
}

bool vexa_hal_crypto_aes_decrypt(VexaHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return aes_run(handle, SL_SI91X_AES_DECRYPT, iv, input, input_length, output);
}

VexaHalCryptoEcdsa* vexa_hal_crypto_ecdsa_sign_init(VexaHalCryptoEcdsaMode mode, uint8_t* private_key,
                                                    uint32_t key_length, VexaHalCryptoWrappingMode wrapping) {
    vexa_check(mode < count_of(kEcdsaShaModes));
    if (key_length != kEcdsaP224KeyLength && key_length != kEcdsaP256KeyLength)
        vexa_crash("Invalid key size");
    auto* handle = allocate_handle<VexaHalCryptoEcdsa>("Failed to allocate memory for ECDSA handle");
    sl_si91x_ecdsa_config_t& config = handle->config;
    config.ecdsa_operation = SL_SI91X_ECDSA_GENERATE_SIGN;
    config.curve_id = key_length == kEcdsaP224KeyLength ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1;
    config.sha_mode = kEcdsaShaModes[mode];
    // Referenced, not copied, so the private key buffer must stay valid until deinit.
    config.private_key = private_key;
    config.private_key_length = static_cast<uint8_t>(key_length);
    if (wrapping == VexaHalCryptoWrappingModeOn) {
        // A wrapped P-224 key is 32 bytes, like a P-256 one.
        config.key_config.b0.key_type = SL_SI91X_WRAPPED_KEY;
        set_wrap_iv(&config.key_config.b0.wrap_iv_mode, config.key_config.b0.wrap_iv);
        // The caller's key_length chose only the curve here; the processor is given the wrapped
        // length.
        config.private_key_length = kWrappedEcdsaKeyLength;
    }
    return handle;
}

VexaHalCryptoEcdsa* vexa_hal_crypto_ecdsa_verify_init(VexaHalCryptoEcdsaMode mode, uint8_t* public_key,
                                                      uint32_t key_length) {
    vexa_check(mode < count_of(kEcdsaShaModes));
    if (key_length != kEcdsaP224PublicKeyLength && key_length != kEcdsaP256PublicKeyLength)
        vexa_crash("Invalid key size");
    auto* handle = allocate_handle<VexaHalCryptoEcdsa>("Failed to allocate memory for ECDSA handle");
    sl_si91x_ecdsa_config_t& config = handle->config;
    config.ecdsa_operation = SL_SI91X_ECDSA_VERIFY_SIGN;
    config.curve_id =
        key_length == kEcdsaP224PublicKeyLength ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1;
    config.sha_mode = kEcdsaShaModes[mode];
    // Referenced, so the public key buffer must outlive the handle.
    config.public_key = public_key;
    config.public_key_length = static_cast<uint8_t>(key_length);
    return handle;
}

void vexa_hal_crypto_ecdsa_deinit(VexaHalCryptoEcdsa* handle) {
    vexa_check(handle != nullptr);
    free_handle(handle);
}

bool vexa_hal_crypto_ecdsa_sign(VexaHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length) {
    vexa_check(handle != nullptr && input != nullptr && output != nullptr && output_length != nullptr);
    vexa_check(handle->config.ecdsa_operation == SL_SI91X_ECDSA_GENERATE_SIGN);
    sl_si91x_ecdsa_config_t& config = handle->config;
    config.msg = input;
    config.msg_length = input_length;
    // signature_length carries the capacity into the command and is read back as the signature's
    // length on success; on failure *output_length keeps the capacity.
    config.signature_length = static_cast<uint8_t>(*output_length);
    if (!succeeded(sl_si91x_ecdsa(&config, output), "Failed to sign data, Error Code : 0x%08lX"))
        return false;
    *output_length = config.signature_length;
    return true;
}

bool vexa_hal_crypto_ecdsa_verify(VexaHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                  uint8_t* signature, uint16_t signature_length) {
    vexa_check(handle != nullptr && input != nullptr && signature != nullptr);
    vexa_check(handle->config.ecdsa_operation == SL_SI91X_ECDSA_VERIFY_SIGN);
    sl_si91x_ecdsa_config_t& config = handle->config;
    config.msg = input;
    config.msg_length = input_length;
    config.signature = signature;
    config.signature_length = static_cast<uint8_t>(signature_length);
    uint8_t result = 0;
    if (!succeeded(sl_si91x_ecdsa(&config, &result), "Failed to verify data, Error Code : 0x%08lX"))
        return false;
    // A processor success with any result other than 1 is a bad signature, logged only at Debug
    // because it is an expected answer, not a processor error.
    if (result != 1) {
        vexa_log_print_format(VexaLogLevelDebug, TAG, "Failed to verify data");
        return false;
    }
    return true;
}

VexaHalCryptoHmac* vexa_hal_crypto_hmac_init(VexaHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             VexaHalCryptoWrappingMode wrapping) {
    vexa_check(mode < count_of(kHmacModes));
    auto* handle = allocate_handle<VexaHalCryptoHmac>("Failed to allocate memory for HMAC handle");
    sl_si91x_hmac_config_t& config = handle->config;
    config.hmac_mode = kHmacModes[mode];
    sl_si91x_hmac_key_config_b0_t& b0 = config.key_config.B0;
    b0.key_size = static_cast<uint32_t>(key_size);
    // The pointer and size are kept as given; for a wrapped key key_size must be the padded length
    // that vexa_hal_crypto_hmac_wrap_key returned.
    b0.key = key;
    if (wrapping == VexaHalCryptoWrappingModeOn) {
        b0.key_type = SL_SI91X_WRAPPED_KEY;
        set_wrap_iv(&b0.wrap_iv_mode, b0.wrap_iv);
    } else {
        b0.key_type = SL_SI91X_TRANSPARENT_KEY;
    }
    return handle;
}

void vexa_hal_crypto_hmac_deinit(VexaHalCryptoHmac* handle) {
    vexa_check(handle != nullptr);
    free_handle(handle);
}

bool vexa_hal_crypto_hmac_digest(VexaHalCryptoHmac* handle, uint8_t* input, uint16_t input_length,
                                 uint8_t* output, size_t output_length) {
    vexa_check(handle != nullptr && input != nullptr && output != nullptr);
    sl_si91x_hmac_config_t& config = handle->config;
    // The expected length is looked up from the SDK value stored at init, minus one, so the
    // table's order must follow the SDK's numbering of kHmacModes; a wrong output_length crashes
    // before the processor is asked.
    vexa_check(output_length == kHmacDigestLengths[config.hmac_mode - 1]);
    config.msg = input;
    config.msg_length = input_length;
    return succeeded(sl_si91x_hmac(&config, output), "Failed to compute HMAC, , Error Code : 0x%08lX");
}

bool vexa_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, VexaHalCryptoHmacShaMode mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size) {
    vexa_assert(key != nullptr && wrapped_key != nullptr && wrapped_key_size != nullptr);
    vexa_check(key_size <= kMaxDataLength);
    vexa_check(mode < count_of(kHmacModes));
    // The processor writes the whole padded key, whatever the caller's buffer holds.
    const size_t needed = hmac_wrapped_length(key_size, kHmacModes[mode]);
    // Example: a 40-byte SHA-256 key needs 48 bytes, so a 32-byte buffer is refused here and
    // *wrapped_key_size becomes 0.
    if (needed > *wrapped_key_size) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Wrapped key needs %lu bytes, buffer holds %lu",
                              static_cast<unsigned long>(needed),
                              static_cast<unsigned long>(*wrapped_key_size));
        *wrapped_key_size = 0;
        return false;
    }
    *wrapped_key_size = wrap(key_size, key, 1, kHmacModes[mode], wrapped_key);
    return *wrapped_key_size != 0;
}

bool vexa_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key) {
    vexa_assert(key != nullptr && wrapped_key != nullptr);
    vexa_check(key_size <= kMaxDataLength);
    // padding 0 with no HMAC mode asks for a plain wrap; any returned length other than key_size
    // crashes with Invalid key size.
    const uint32_t wrapped_size = wrap(key_size, key, 0, 0, wrapped_key);
    if (wrapped_size == 0) return false;
    if (wrapped_size != key_size) vexa_crash("Invalid key size");
    return true;
}

bool vexa_hal_crypto_sha(VexaHalCryptoShaMode mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length) {
    if (mode >= count_of(kShaModes)) vexa_crash("Invalid SHA mode");
    // A zero-length message is refused, as is a digest length other than the mode's, for example
    // 30 for SHA-256.
    vexa_assert(msg != nullptr && digest != nullptr && msg_length != 0);
    vexa_assert(digest_length == kShaDigestLengths[mode]);
    return succeeded(sl_si91x_sha(kShaModes[mode], msg, msg_length, digest), "Failed, Error Code : 0x%08lX");
}

}  // extern "C"
