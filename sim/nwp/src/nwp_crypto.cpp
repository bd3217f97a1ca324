// The network processor's crypto accelerator, key wrap and TRNG, computed with mbedTLS. Each command
// runs in the caller's thread under the model's lock and in a host scope, so its memory comes from the
// host and never from the firmware heap. mbedTLS is the one the SDK set up (sl_mbedtls_init), whose
// hooks serve host scopes with the host's memory; its locks are the model's own (OwnLocks).
#include <cstring>
#include <string>

#include "mbedtls/aes.h"
#include "mbedtls/asn1.h"
#include "mbedtls/bignum.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/md.h"
#include "mbedtls/platform_util.h"
#include "mbedtls/sha1.h"
#include "mbedtls/sha256.h"
#include "mbedtls/sha512.h"
#include "mbedtls/threading.h"
#include "nwp_model_i.h"
#include "vexa_nwp_crypto.h"
#include "vexa_nwp_crypto_port.h"
#include "vexa_sim_context.h"

namespace vexa_nwp {
namespace {

constexpr size_t kBlock = 16;
constexpr size_t kMaxData = SL_SI91X_MAX_DATA_SIZE_IN_BYTES;
// The longest wrapped key: a 1400-byte SHA-384 or SHA-512 key padded to whole 128-byte blocks.
constexpr size_t kMaxWrapped = 1408;

// A new device's secret: fixed, so wrapped test vectors repeat; the board replaces it with the one kept
// in its state folder.
constexpr DeviceSecret kFactorySecret = {0x3a, 0x91, 0x5e, 0x07, 0xc2, 0x4d, 0xb8, 0x16, 0x7f, 0xe0, 0x29,
                                         0x93, 0x58, 0xab, 0x04, 0xd6, 0x61, 0x1c, 0xf5, 0x8e, 0x32, 0xa7,
                                         0x4b, 0xc9, 0x0d, 0x76, 0xe3, 0x5a, 0x98, 0x2f, 0xb1, 0x44};

// Crypto state of the model: it survives boots and deinits, as the device's own key does.
struct Crypto {
    DeviceSecret secret = kFactorySecret;
    TrngRecord trng;
    uint32_t aes_outputs_to_corrupt = 0;  // scripted faults, answered with status 0
    uint32_t verifications_to_reject = 0;
};

Crypto& crypto() {
    static Crypto instance;
    return instance;
}

// Blinding draws from the model's one random stream; the signatures themselves are deterministic.
int blinding_rng(void*, unsigned char* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(model().random());
    return 0;
}

// True (and one fewer left) while a scripted fault has calls left.
bool take_fault(uint32_t& left) {
    if (left == 0) return false;
    left--;
    return true;
}

// AES-256-CBC under the device secret: the wrap, and its inverse for a wrapped key in a record.
void secret_cbc(int direction, const uint8_t* wrap_iv, const uint8_t* in, size_t length, uint8_t* out) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    if (direction == MBEDTLS_AES_ENCRYPT)
        mbedtls_aes_setkey_enc(&aes, crypto().secret.data(), 256);
    else
        mbedtls_aes_setkey_dec(&aes, crypto().secret.data(), 256);
    uint8_t iv[kBlock];
    memcpy(iv, wrap_iv, kBlock);
    mbedtls_aes_crypt_cbc(&aes, direction, length, iv, in, out);
    mbedtls_aes_free(&aes);
}

sl_status_t unwrap(uint32_t wrap_iv_mode, const uint8_t* wrap_iv, const uint8_t* in, size_t length,
                   uint8_t* out) {
    if (wrap_iv_mode != SL_SI91X_WRAP_IV_CBC_MODE) return SL_STATUS_NOT_SUPPORTED;
    if (length == 0 || length % kBlock != 0 || length > kMaxWrapped) return SL_STATUS_INVALID_PARAMETER;
    secret_cbc(MBEDTLS_AES_DECRYPT, wrap_iv, in, length, out);
    return SL_STATUS_OK;
}

// Clears a key buffer on every way out.
template <size_t N>
struct KeyBuffer {
    uint8_t bytes[N]{};
    ~KeyBuffer() { mbedtls_platform_zeroize(bytes, N); }
};

sl_status_t aes_locked(const sl_si91x_aes_config_t& config, uint8_t* output) {
    const bool encrypt = config.encrypt_decrypt == SL_SI91X_AES_ENCRYPT;
    if (config.aes_mode < SL_SI91X_AES_CBC || config.aes_mode > SL_SI91X_AES_CTR)
        return SL_STATUS_INVALID_PARAMETER;
    if (!encrypt && config.encrypt_decrypt != SL_SI91X_AES_DECRYPT) return SL_STATUS_INVALID_PARAMETER;
    if (config.msg_length % kBlock != 0 || config.msg_length > kMaxData) return SL_STATUS_INVALID_PARAMETER;
    if (config.aes_mode != SL_SI91X_AES_ECB && config.iv == nullptr) return SL_STATUS_NULL_POINTER;
    if (config.msg_length != 0 && (config.msg == nullptr || output == nullptr)) return SL_STATUS_NULL_POINTER;
    const sl_si91x_aes_key_config_b0_t& b0 = config.key_config.b0;
    if (b0.key_size != 16 && b0.key_size != 24 && b0.key_size != 32) return SL_STATUS_INVALID_PARAMETER;
    KeyBuffer<SL_SI91X_KEY_BUFFER_SIZE> key;
    if (b0.key_type == SL_SI91X_WRAPPED_KEY) {
        const sl_status_t status =
            unwrap(b0.wrap_iv_mode, b0.wrap_iv, b0.key_buffer, b0.key_size == 16 ? 16 : 32, key.bytes);
        if (status != SL_STATUS_OK) return status;
    } else if (b0.key_type == SL_SI91X_TRANSPARENT_KEY) {
        memcpy(key.bytes, b0.key_buffer, b0.key_size);
    } else {
        return SL_STATUS_INVALID_PARAMETER;
    }
    if (config.msg_length == 0) return SL_STATUS_OK;

    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    const unsigned bits = b0.key_size * 8;
    // CTR runs the cipher forwards in both directions.
    if (encrypt || config.aes_mode == SL_SI91X_AES_CTR)
        mbedtls_aes_setkey_enc(&aes, key.bytes, bits);
    else
        mbedtls_aes_setkey_dec(&aes, key.bytes, bits);
    const int direction = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    uint8_t iv[kBlock] = {};
    if (config.iv != nullptr) memcpy(iv, config.iv, kBlock);
    switch (config.aes_mode) {
        case SL_SI91X_AES_CBC:
            mbedtls_aes_crypt_cbc(&aes, direction, config.msg_length, iv, config.msg, output);
            break;
        case SL_SI91X_AES_ECB:
            for (size_t offset = 0; offset < config.msg_length; offset += kBlock)
                mbedtls_aes_crypt_ecb(&aes, direction, config.msg + offset, output + offset);
            break;
        default: {
            size_t offset = 0;
            uint8_t stream_block[kBlock];
            mbedtls_aes_crypt_ctr(&aes, config.msg_length, &offset, iv, stream_block, config.msg, output);
            mbedtls_platform_zeroize(stream_block, sizeof(stream_block));
            break;
        }
    }
    mbedtls_aes_free(&aes);
    return SL_STATUS_OK;
}

// The hash of an SDK mode numbered from 1 in table order, or nullptr for a mode outside it.
template <size_t N>
const mbedtls_md_info_t* md_of(uint8_t mode, const mbedtls_md_type_t (&table)[N]) {
    return mode >= 1 && mode <= N ? mbedtls_md_info_from_type(table[mode - 1]) : nullptr;
}

constexpr mbedtls_md_type_t kEcdsaHashes[] = {MBEDTLS_MD_SHA256, MBEDTLS_MD_SHA384, MBEDTLS_MD_SHA512};
constexpr mbedtls_md_type_t kHmacHashes[] = {MBEDTLS_MD_SHA1, MBEDTLS_MD_SHA256, MBEDTLS_MD_SHA384,
                                             MBEDTLS_MD_SHA512};

// One INTEGER of a DER signature: big-endian, minimal, with a zero byte where the top bit is set.
size_t der_integer(const mbedtls_mpi& value, uint8_t* out) {
    uint8_t bytes[MBEDTLS_ECP_MAX_BYTES + 1] = {};
    const size_t size = mbedtls_mpi_size(&value);
    mbedtls_mpi_write_binary(&value, bytes + 1, size);
    const bool pad = size == 0 || (bytes[1] & 0x80);
    const size_t length = size + (pad ? 1 : 0);
    out[0] = MBEDTLS_ASN1_INTEGER;
    out[1] = static_cast<uint8_t>(length);
    memcpy(out + 2, pad ? bytes : bytes + 1, length);
    return length + 2;
}

// SEQUENCE{r, s}, read strictly: anything left over or missing makes the signature invalid.
bool der_signature(const uint8_t* signature, size_t length, mbedtls_mpi* r, mbedtls_mpi* s) {
    unsigned char* p = const_cast<unsigned char*>(signature);
    const unsigned char* end = signature + length;
    size_t sequence = 0;
    if (mbedtls_asn1_get_tag(&p, end, &sequence, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
        return false;
    if (p + sequence != end) return false;
    if (mbedtls_asn1_get_mpi(&p, end, r) != 0 || mbedtls_asn1_get_mpi(&p, end, s) != 0) return false;
    return p == end;
}

// A curve is loaded once: its group keeps the generator's precomputed table across commands, which
// halves the cost of a signature. Used under the model's lock only.
mbedtls_ecp_group& curve(mbedtls_ecp_group_id id) {
    static mbedtls_ecp_group p224, p256;
    static bool loaded = [] {
        mbedtls_ecp_group_init(&p224);
        mbedtls_ecp_group_init(&p256);
        mbedtls_ecp_group_load(&p224, MBEDTLS_ECP_DP_SECP224R1);
        mbedtls_ecp_group_load(&p256, MBEDTLS_ECP_DP_SECP256R1);
        return true;
    }();
    (void)loaded;
    return id == MBEDTLS_ECP_DP_SECP224R1 ? p224 : p256;
}

struct Ecdsa {
    mbedtls_ecp_group& group;
    mbedtls_mpi d, r, s;
    mbedtls_ecp_point q;
    explicit Ecdsa(mbedtls_ecp_group_id id) : group(curve(id)) {
        mbedtls_mpi_init(&d);
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
        mbedtls_ecp_point_init(&q);
    }
    ~Ecdsa() {
        mbedtls_mpi_free(&d);
        mbedtls_mpi_free(&r);
        mbedtls_mpi_free(&s);
        mbedtls_ecp_point_free(&q);
    }
};

sl_status_t ecdsa_locked(sl_si91x_ecdsa_config_t& config, uint8_t* output) {
    const bool sign = config.ecdsa_operation == SL_SI91X_ECDSA_GENERATE_SIGN;
    if (!sign && config.ecdsa_operation != SL_SI91X_ECDSA_VERIFY_SIGN) return SL_STATUS_INVALID_PARAMETER;
    if (config.curve_id != SL_SI91X_ECC_SECP224R1 && config.curve_id != SL_SI91X_ECC_SECP256R1)
        return SL_STATUS_INVALID_PARAMETER;
    const bool p224 = config.curve_id == SL_SI91X_ECC_SECP224R1;
    const size_t scalar_length = p224 ? 28 : 32;
    Ecdsa ec(p224 ? MBEDTLS_ECP_DP_SECP224R1 : MBEDTLS_ECP_DP_SECP256R1);
    const mbedtls_md_info_t* md = md_of(config.sha_mode, kEcdsaHashes);
    if (md == nullptr) return SL_STATUS_INVALID_PARAMETER;
    if (output == nullptr || (config.msg == nullptr && config.msg_length != 0)) return SL_STATUS_NULL_POINTER;
    uint8_t hash[MBEDTLS_MD_MAX_SIZE];
    mbedtls_md(md, config.msg, config.msg_length, hash);

    if (sign) {
        if (config.private_key == nullptr) return SL_STATUS_NULL_POINTER;
        KeyBuffer<32> key;
        if (config.key_config.b0.key_type == SL_SI91X_WRAPPED_KEY) {
            // A wrapped key of either curve is 32 bytes; P-224 uses the first 28 of the unwrapped ones.
            if (config.private_key_length != 32) return SL_STATUS_INVALID_PARAMETER;
            const sl_status_t status = unwrap(config.key_config.b0.wrap_iv_mode, config.key_config.b0.wrap_iv,
                                              config.private_key, 32, key.bytes);
            if (status != SL_STATUS_OK) return status;
        } else if (config.key_config.b0.key_type == SL_SI91X_TRANSPARENT_KEY) {
            if (config.private_key_length != scalar_length) return SL_STATUS_INVALID_PARAMETER;
            memcpy(key.bytes, config.private_key, scalar_length);
        } else {
            return SL_STATUS_INVALID_PARAMETER;
        }
        mbedtls_mpi_read_binary(&ec.d, key.bytes, scalar_length);
        if (mbedtls_ecp_check_privkey(&ec.group, &ec.d) != 0) return SL_STATUS_INVALID_PARAMETER;
        if (mbedtls_ecdsa_sign_det_ext(&ec.group, &ec.r, &ec.s, &ec.d, hash, mbedtls_md_get_size(md),
                                       mbedtls_md_get_type(md), blinding_rng, nullptr) != 0)
            return SL_STATUS_FAIL;
        uint8_t der[2 + 2 * (3 + MBEDTLS_ECP_MAX_BYTES)];
        size_t length = der_integer(ec.r, der + 2);
        length += der_integer(ec.s, der + 2 + length);
        der[0] = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
        der[1] = static_cast<uint8_t>(length);
        length += 2;
        if (length > config.signature_length) return SL_STATUS_INVALID_PARAMETER;
        memcpy(output, der, length);
        // The SDK reports the signature's length in the caller's record.
        config.signature_length = static_cast<uint8_t>(length);
        return SL_STATUS_OK;
    }

    if (config.public_key == nullptr || (config.signature == nullptr && config.signature_length != 0))
        return SL_STATUS_NULL_POINTER;
    if (config.public_key_length != 2 * scalar_length + 1) return SL_STATUS_INVALID_PARAMETER;
    if (mbedtls_ecp_point_read_binary(&ec.group, &ec.q, config.public_key, config.public_key_length) != 0 ||
        mbedtls_ecp_check_pubkey(&ec.group, &ec.q) != 0)
        return SL_STATUS_INVALID_PARAMETER;
    const bool valid =
        der_signature(config.signature, config.signature_length, &ec.r, &ec.s) &&
        mbedtls_ecdsa_verify(&ec.group, hash, mbedtls_md_get_size(md), &ec.q, &ec.r, &ec.s) == 0;
    const bool rejected = take_fault(crypto().verifications_to_reject);
    output[0] = valid && !rejected ? 1 : 0;
    return SL_STATUS_OK;
}

sl_status_t hmac_locked(const sl_si91x_hmac_config_t& config, uint8_t* output) {
    const mbedtls_md_info_t* md = md_of(config.hmac_mode, kHmacHashes);
    if (md == nullptr) return SL_STATUS_INVALID_PARAMETER;
    const sl_si91x_hmac_key_config_b0_t& b0 = config.key_config.B0;
    if (output == nullptr || (config.msg == nullptr && config.msg_length != 0) ||
        (b0.key == nullptr && b0.key_size != 0))
        return SL_STATUS_NULL_POINTER;
    KeyBuffer<kMaxWrapped> unwrapped;
    const uint8_t* key = b0.key;
    if (b0.key_type == SL_SI91X_WRAPPED_KEY) {
        // key_size is the padded length; the zero padding leaves HMAC unchanged up to the block size.
        const sl_status_t status = unwrap(b0.wrap_iv_mode, b0.wrap_iv, b0.key, b0.key_size, unwrapped.bytes);
        if (status != SL_STATUS_OK) return status;
        key = unwrapped.bytes;
    } else if (b0.key_type != SL_SI91X_TRANSPARENT_KEY) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    if (mbedtls_md_hmac(md, key, b0.key_size, config.msg, config.msg_length, output) != 0)
        return SL_STATUS_FAIL;
    return SL_STATUS_OK;
}

sl_status_t sha_locked(uint8_t mode, const uint8_t* msg, uint16_t length, uint8_t* digest) {
    if (mode < SL_SI91X_SHA_1 || mode > SL_SI91X_SHA_224) return SL_STATUS_INVALID_PARAMETER;
    if (digest == nullptr || (msg == nullptr && length != 0)) return SL_STATUS_NULL_POINTER;
    switch (mode) {
        case SL_SI91X_SHA_1:
            mbedtls_sha1_ret(msg, length, digest);
            break;
        case SL_SI91X_SHA_256:
        case SL_SI91X_SHA_224:
            mbedtls_sha256_ret(msg, length, digest, mode == SL_SI91X_SHA_224);
            break;
        default:
            mbedtls_sha512_ret(msg, length, digest, mode == SL_SI91X_SHA_384);
            break;
    }
    return SL_STATUS_OK;
}

sl_status_t wrap_locked(sl_si91x_wrap_config_t& config, uint8_t* output) {
    if (config.key_type != SL_SI91X_TRANSPARENT_KEY || config.padding > 1) return SL_STATUS_INVALID_PARAMETER;
    if (config.key_size == 0 || config.key_size > kMaxData) return SL_STATUS_INVALID_PARAMETER;
    if (config.wrap_iv_mode != SL_SI91X_WRAP_IV_CBC_MODE) return SL_STATUS_NOT_SUPPORTED;
    if (output == nullptr) return SL_STATUS_NULL_POINTER;
    size_t length = (config.key_size + kBlock - 1) / kBlock * kBlock;
    if (config.padding == 1) {
        if (md_of(config.hmac_sha_mode, kHmacHashes) == nullptr) return SL_STATUS_INVALID_PARAMETER;
        const size_t block =
            config.hmac_sha_mode == SL_SI91X_HMAC_SHA_384 || config.hmac_sha_mode == SL_SI91X_HMAC_SHA_512
                ? 128
                : 64;
        if (config.key_size > block) length = (config.key_size + block - 1) / block * block;
    }
    KeyBuffer<kMaxWrapped> padded;
    memcpy(padded.bytes, config.key_buffer, config.key_size);
    secret_cbc(MBEDTLS_AES_ENCRYPT, config.wrap_iv, padded.bytes, length, output);
    if (config.padding == 1) config.key_size = static_cast<uint32_t>(length);
    return SL_STATUS_OK;
}

// The P-256 scalar of a key wrapped under this device's secret, loaded into ec.
sl_status_t load_wrapped_p256(const uint8_t wrapped[32], const uint8_t wrap_iv[16], Ecdsa& ec) {
    KeyBuffer<32> key;
    const sl_status_t status = unwrap(SL_SI91X_WRAP_IV_CBC_MODE, wrap_iv, wrapped, 32, key.bytes);
    if (status != SL_STATUS_OK) return status;
    mbedtls_mpi_read_binary(&ec.d, key.bytes, 32);
    return mbedtls_ecp_check_privkey(&ec.group, &ec.d) == 0 ? SL_STATUS_OK : SL_STATUS_INVALID_PARAMETER;
}

sl_status_t sign_hash_locked(const uint8_t wrapped[32], const uint8_t wrap_iv[16], const uint8_t* hash,
                             size_t hash_length, uint8_t raw_signature[64]) {
    Ecdsa ec(MBEDTLS_ECP_DP_SECP256R1);
    const sl_status_t status = load_wrapped_p256(wrapped, wrap_iv, ec);
    if (status != SL_STATUS_OK) return status;
    const mbedtls_md_type_t md = hash_length == 64   ? MBEDTLS_MD_SHA512
                                 : hash_length == 48 ? MBEDTLS_MD_SHA384
                                                     : MBEDTLS_MD_SHA256;
    if (mbedtls_ecdsa_sign_det_ext(&ec.group, &ec.r, &ec.s, &ec.d, hash, hash_length, md, blinding_rng,
                                   nullptr) != 0)
        return SL_STATUS_FAIL;
    mbedtls_mpi_write_binary(&ec.r, raw_signature, 32);
    mbedtls_mpi_write_binary(&ec.s, raw_signature + 32, 32);
    return SL_STATUS_OK;
}

sl_status_t public_point_locked(const uint8_t wrapped[32], const uint8_t wrap_iv[16], uint8_t point[65]) {
    Ecdsa ec(MBEDTLS_ECP_DP_SECP256R1);
    const sl_status_t status = load_wrapped_p256(wrapped, wrap_iv, ec);
    if (status != SL_STATUS_OK) return status;
    if (mbedtls_ecp_mul(&ec.group, &ec.q, &ec.d, &ec.group.G, blinding_rng, nullptr) != 0)
        return SL_STATUS_FAIL;
    size_t length = 0;
    mbedtls_ecp_point_write_binary(&ec.group, &ec.q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, point, 65);
    return SL_STATUS_OK;
}

}  // namespace

DeviceSecret device_secret() {
    Lock lock(model_lock());
    return crypto().secret;
}

void set_device_secret(const DeviceSecret& secret) {
    Lock lock(model_lock());
    crypto().secret = secret;
}

bool load_device_secret(const std::string& path, const DeviceSecret& fresh, std::string& error) {
    DeviceSecret secret = fresh;
    if (!keep_in_state_file(path, secret, "device secret", error)) return false;
    set_device_secret(secret);
    return true;
}

void corrupt_next_aes_outputs(uint32_t count) {
    Lock lock(model_lock());
    crypto().aes_outputs_to_corrupt = count;
}

void reject_next_ecdsa_verifications(uint32_t count) {
    Lock lock(model_lock());
    crypto().verifications_to_reject = count;
}

TrngRecord trng_record() {
    Lock lock(model_lock());
    return crypto().trng;
}

// ---- The port ----

namespace {

// mbedTLS's locks inside one command's work: the work runs under the model's lock, on contexts of its
// own that it frees before it ends, so each of their locks is free to take. So the processor's answers
// do not depend on the threading the application core gave mbedTLS: before sl_mbedtls_init the
// default lock fails every DRBG draw, a deterministic signature's nonce and a verification's blinding.
class OwnLocks {
public:
    OwnLocks()
        : init_(mbedtls_mutex_init),
          free_(mbedtls_mutex_free),
          lock_(mbedtls_mutex_lock),
          unlock_(mbedtls_mutex_unlock) {
        mbedtls_mutex_init = [](mbedtls_threading_mutex_t* mutex) { mutex->valid = 1; };
        mbedtls_mutex_free = [](mbedtls_threading_mutex_t* mutex) { mutex->valid = 0; };
        mbedtls_mutex_lock = [](mbedtls_threading_mutex_t*) { return 0; };
        mbedtls_mutex_unlock = [](mbedtls_threading_mutex_t*) { return 0; };
    }
    ~OwnLocks() {
        mbedtls_mutex_init = init_;
        mbedtls_mutex_free = free_;
        mbedtls_mutex_lock = lock_;
        mbedtls_mutex_unlock = unlock_;
    }
    OwnLocks(const OwnLocks&) = delete;
    OwnLocks& operator=(const OwnLocks&) = delete;

private:
    void (*init_)(mbedtls_threading_mutex_t*);
    void (*free_)(mbedtls_threading_mutex_t*);
    int (*lock_)(mbedtls_threading_mutex_t*);
    int (*unlock_)(mbedtls_threading_mutex_t*);
};

// One command's work, in host scope under the model's lock.
template <typename Body>
sl_status_t locked(Body body) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    OwnLocks own_locks;
    return body();
}

}  // namespace

sl_status_t crypto_aes(const sl_si91x_aes_config_t& config, uint8_t* output) {
    return locked([&] {
        const sl_status_t status = aes_locked(config, output);
        if (status == SL_STATUS_OK && config.msg_length != 0 && take_fault(crypto().aes_outputs_to_corrupt)) {
            for (uint16_t i = 0; i < config.msg_length; i++) output[i] = static_cast<uint8_t>(~output[i]);
        }
        return status;
    });
}

sl_status_t crypto_ecdsa(sl_si91x_ecdsa_config_t& config, uint8_t* output) {
    return locked([&] { return ecdsa_locked(config, output); });
}

sl_status_t crypto_hmac(const sl_si91x_hmac_config_t& config, uint8_t* output) {
    return locked([&] { return hmac_locked(config, output); });
}

sl_status_t crypto_sha(uint8_t mode, const uint8_t* msg, uint16_t length, uint8_t* digest) {
    return locked([&] { return sha_locked(mode, msg, length, digest); });
}

sl_status_t crypto_wrap(sl_si91x_wrap_config_t& config, uint8_t* output) {
    return locked([&] { return wrap_locked(config, output); });
}

sl_status_t sign_hash_with_wrapped_p256(const uint8_t wrapped[32], const uint8_t wrap_iv[16],
                                        const uint8_t* hash, size_t hash_length, uint8_t raw_signature[64]) {
    return locked([&] { return sign_hash_locked(wrapped, wrap_iv, hash, hash_length, raw_signature); });
}

sl_status_t public_of_wrapped_p256(const uint8_t wrapped[32], const uint8_t wrap_iv[16], uint8_t point[65]) {
    return locked([&] { return public_point_locked(wrapped, wrap_iv, point); });
}

void trng_entropy() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    ++crypto().trng.entropy_calls;
}

void trng_program_key(const uint32_t key[4]) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    crypto().trng.key_programmed = true;
    memcpy(crypto().trng.key.data(), key, sizeof(crypto().trng.key));
}

void trng_random(uint8_t* out, size_t length) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    TrngRecord& record = crypto().trng;
    ++record.random_calls;
    if (!record.key_programmed) ++record.random_calls_before_key;
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(model().random());
}

}  // namespace vexa_nwp
