// The stack's crypto layer on mbedTLS: hashes, MACs, key derivation and AES-CCM directly, and all P-256
// work (keys, ECDSA, ECDH, the SPAKE2+ group operations) on mbedTLS's ECP and MPI. Points from a peer
// are checked to lie on the curve before anything is computed with them.
#include "matter/CHIPCryptoPAL.h"

#include <string.h>

#include <initializer_list>
#include <new>

#include "core/check.h"
#include "core/kernel.h"
#include "core/mutex.h"
#include "matter/CodeUtils.h"
#include "matter/Logging.h"
#include "mbedtls/ccm.h"
#include "mbedtls/ecdh.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/ecp.h"
#include "mbedtls/error.h"
#include "mbedtls/hkdf.h"
#include "mbedtls/hmac_drbg.h"
#include "mbedtls/md.h"
#include "mbedtls/pk.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/platform_util.h"
#include "mbedtls/sha256.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "vexa_chip_cpu.h"
#include "vexa_hal_random.h"

namespace chip {
namespace Crypto {
namespace {

constexpr size_t kTagLengths[] = {8, 12, 16};
// A 32-bit word of the chip's generator is taken to carry at least 8 bits of min-entropy: four equal
// words in a row then happen by chance once in 2^24 runs of a healthy source, so they mean it is stuck.
constexpr uint32_t kRepetitionCutoff = 4;
// Requests between two reseeds from the chip's generator.
constexpr int kReseedInterval = 1024;
constexpr char kDrbgPersonalisation[] = "device DRBG";
constexpr char kCsrSubject[] = "O=CSR";

// Every library result passes here: 0 and the positive lengths some calls return are not errors.
int LogMbedTLSError(int result) {
    if (result < 0) {
        char text[128];
        mbedtls_strerror(result, text, sizeof(text));
        ChipLogError(Crypto, "mbedTLS error: %s", text);
    }
    return result;
}

// ---- Random bytes ----

struct Drbg {
    VexaMutex* mutex;
    mbedtls_hmac_drbg_context context;
    bool initialised;
    bool seeded;
    // The repetition-count test runs over the source's whole output, across fills.
    uint32_t lastWord;
    uint32_t repetitions;
};

Drbg sDrbg;

int HealthTestedEntropy(void* context, unsigned char* out, size_t length) {
    auto* drbg = static_cast<Drbg*>(context);
    vexa_hal_random_fill_buf(out, static_cast<uint32_t>(length));
    for (size_t offset = 0; offset + sizeof(uint32_t) <= length; offset += sizeof(uint32_t)) {
        uint32_t word;
        memcpy(&word, out + offset, sizeof(word));
        if (drbg->repetitions != 0 && word == drbg->lastWord) {
            if (++drbg->repetitions >= kRepetitionCutoff) {
                mbedtls_platform_zeroize(out, length);
                ChipLogError(Crypto, "Random source failed its repetition test");
                return MBEDTLS_ERR_HMAC_DRBG_ENTROPY_SOURCE_FAILED;
            }
        } else {
            drbg->lastWord = word;
            drbg->repetitions = 1;
        }
    }
    return 0;
}

VexaMutex* DrbgMutex() {
    if (sDrbg.mutex == nullptr) {
        // The first callers may race; with the scheduler held only one of them creates the lock.
        const int32_t lock = vexa_kernel_lock();
        if (sDrbg.mutex == nullptr) sDrbg.mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
        vexa_kernel_restore_lock(lock);
    }
    return sDrbg.mutex;
}

// Seeds on first use; a seed refused by the health test is tried again by the next request.
int DrbgGenerate(uint8_t* out, size_t length) {
    if (!sDrbg.initialised) {
        mbedtls_hmac_drbg_init(&sDrbg.context);
        sDrbg.initialised = true;
    }
    if (!sDrbg.seeded) {
        const int result = LogMbedTLSError(mbedtls_hmac_drbg_seed(
            &sDrbg.context, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), HealthTestedEntropy, &sDrbg,
            reinterpret_cast<const unsigned char*>(kDrbgPersonalisation), sizeof(kDrbgPersonalisation) - 1));
        if (result != 0) return result;
        mbedtls_hmac_drbg_set_reseed_interval(&sDrbg.context, kReseedInterval);
        sDrbg.seeded = true;
    }
    for (size_t done = 0; done < length;) {
        const size_t chunk =
            length - done < MBEDTLS_HMAC_DRBG_MAX_REQUEST ? length - done : MBEDTLS_HMAC_DRBG_MAX_REQUEST;
        const int result = LogMbedTLSError(mbedtls_hmac_drbg_random(&sDrbg.context, out + done, chunk));
        if (result != 0) return result;
        done += chunk;
    }
    return 0;
}

// mbedTLS's random callback for key generation, signing and blinding.
int CryptoRng(void*, unsigned char* out, size_t length) {
    if (length == 0) return 0;
    return DRBG_get_bytes(out, length).IsSuccess() ? 0 : MBEDTLS_ERR_ECP_RANDOM_FAILED;
}

// ---- P-256 helpers ----

// A key pair's scalar and public point as the library holds them, for the length of one call.
class Ecp {
public:
    Ecp() {
        mbedtls_ecp_group_init(&grp);
        mbedtls_mpi_init(&d);
        mbedtls_ecp_point_init(&Q);
        loaded = LogMbedTLSError(mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1)) == 0;
    }
    ~Ecp() {
        mbedtls_ecp_point_free(&Q);
        mbedtls_mpi_free(&d);
        mbedtls_ecp_group_free(&grp);
    }
    Ecp(const Ecp&) = delete;
    Ecp& operator=(const Ecp&) = delete;

    // A peer's or our own public key, only when it is a point of the curve.
    bool LoadPublic(const uint8_t* point) {
        return loaded &&
               LogMbedTLSError(mbedtls_ecp_point_read_binary(&grp, &Q, point, kP256_PublicKey_Length)) == 0 &&
               LogMbedTLSError(mbedtls_ecp_check_pubkey(&grp, &Q)) == 0;
    }
    bool LoadPrivate(const uint8_t* scalar) {
        return loaded && LogMbedTLSError(mbedtls_mpi_read_binary(&d, scalar, kP256_PrivateKey_Length)) == 0 &&
               LogMbedTLSError(mbedtls_ecp_check_privkey(&grp, &d)) == 0;
    }

    mbedtls_ecp_group grp;
    mbedtls_mpi d;
    mbedtls_ecp_point Q;
    bool loaded;
};

// The context of a key pair: scalar, then X and Y.
constexpr size_t kScalarOffset = 0;
constexpr size_t kPointXYOffset = kP256_PrivateKey_Length;

bool WritePoint(const mbedtls_ecp_group& grp, const mbedtls_ecp_point& point, uint8_t* out) {
    size_t written = 0;
    return LogMbedTLSError(mbedtls_ecp_point_write_binary(&grp, &point, MBEDTLS_ECP_PF_UNCOMPRESSED, &written,
                                                          out, kP256_PublicKey_Length)) == 0 &&
           written == kP256_PublicKey_Length;
}

// ---- SPAKE2+ ----

struct Spake2pContext {
    mbedtls_ecp_group curve;
    mbedtls_ecp_point M, N, X, Y, L, Z, V;
    mbedtls_mpi w0, w1, xy, tempbn;
};
static_assert(sizeof(Spake2pContext) <= 1024, "the SPAKE2+ context must fit its opaque storage");

// FELoad and ComputeL: exactly 32 bytes, or a longer value reduced modulo the order.
CHIP_ERROR LoadScalarModOrder(const mbedtls_ecp_group& curve, const uint8_t* in, size_t in_len,
                              mbedtls_mpi* fe) {
    VerifyOrReturnError(in != nullptr && in_len >= kP256_FE_Length, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(LogMbedTLSError(mbedtls_mpi_read_binary(fe, in, in_len)) == 0, CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(LogMbedTLSError(mbedtls_mpi_mod_mpi(fe, fe, &curve.N)) == 0, CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

}  // namespace

// ---- Free functions ----

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer) {
    VerifyOrReturnError(data != nullptr && out_buffer != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    const int result = LogMbedTLSError(mbedtls_sha256_ret(data, data_length, out_buffer, 0));
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length) {
    VerifyOrReturnError(out_buffer != nullptr && out_length != 0, CHIP_ERROR_INVALID_ARGUMENT);
    VexaMutex* mutex = DrbgMutex();
    vexa_check(vexa_mutex_acquire(mutex, VexaWaitForever) == VexaStatusOk);
    const int result = DrbgGenerate(out_buffer, out_length);
    vexa_check(vexa_mutex_release(mutex) == VexaStatusOk);
    if (result != 0) {
        ClearSecretData(out_buffer, out_length);
        return CHIP_ERROR_INTERNAL;
    }
    return CHIP_NO_ERROR;
}

void ClearSecretData(uint8_t* buf, size_t len) {
    mbedtls_platform_zeroize(buf, len);
}

bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n) {
    const auto* left = static_cast<const uint8_t*>(a);
    const auto* right = static_cast<const uint8_t*>(b);
    uint8_t difference = 0;
    for (size_t i = 0; i < n; ++i) difference |= left[i] ^ right[i];
    return difference == 0;
}

namespace {

// Checks shared by both directions of AES-CCM.
CHIP_ERROR CheckCcmArguments(const uint8_t* input, size_t length, const uint8_t* output, const uint8_t* aad,
                             size_t aad_length, const uint8_t* nonce, size_t nonce_length, const uint8_t* tag,
                             size_t tag_length) {
    VerifyOrReturnError(length == 0 || (input != nullptr && output != nullptr), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(nonce != nullptr && nonce_length != 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(tag != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(aad_length == 0 || aad != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    for (size_t allowed : kTagLengths) {
        if (tag_length == allowed) return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_INVALID_ARGUMENT;
}

enum class CcmDirection { Encrypt, Decrypt };

CHIP_ERROR AesCcm(CcmDirection direction, const uint8_t* input, size_t length, const uint8_t* aad,
                  size_t aad_length, const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length,
                  uint8_t* output, uint8_t* tag, size_t tag_length) {
    // The library is handed a valid pointer even for empty data and empty additional data.
    static const uint8_t kNothing[1] = {0};
    uint8_t scratch[1];
    const uint8_t* in = length == 0 ? kNothing : input;
    uint8_t* out = length == 0 ? scratch : output;
    const uint8_t* add = aad_length == 0 ? kNothing : aad;

    mbedtls_ccm_context context;
    mbedtls_ccm_init(&context);
    int result = LogMbedTLSError(mbedtls_ccm_setkey(&context, MBEDTLS_CIPHER_ID_AES, key.Bytes(), 128));
    if (result == 0) {
        result = direction == CcmDirection::Encrypt
                     ? mbedtls_ccm_encrypt_and_tag(&context, length, nonce, nonce_length, add, aad_length, in,
                                                   out, tag, tag_length)
                     : mbedtls_ccm_auth_decrypt(&context, length, nonce, nonce_length, add, aad_length, in,
                                                out, tag, tag_length);
        LogMbedTLSError(result);
    }
    mbedtls_ccm_free(&context);
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

}  // namespace

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad,
                           size_t aad_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* ciphertext, uint8_t* tag, size_t tag_length) {
    ReturnErrorOnFailure(CheckCcmArguments(plaintext, plaintext_length, ciphertext, aad, aad_length, nonce,
                                           nonce_length, tag, tag_length));
    return AesCcm(CcmDirection::Encrypt, plaintext, plaintext_length, aad, aad_length, key, nonce,
                  nonce_length, ciphertext, tag, tag_length);
}

CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad,
                           size_t aad_length, const uint8_t* tag, size_t tag_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length,
                           uint8_t* plaintext) {
    ReturnErrorOnFailure(CheckCcmArguments(ciphertext, ciphertext_length, plaintext, aad, aad_length, nonce,
                                           nonce_length, tag, tag_length));
    return AesCcm(CcmDirection::Decrypt, ciphertext, ciphertext_length, aad, aad_length, key, nonce,
                  nonce_length, plaintext, const_cast<uint8_t*>(tag), tag_length);
}

// ---- SHA-256 stream ----

namespace {
static_assert(sizeof(mbedtls_sha256_context) <= 120, "the SHA-256 context must fit its opaque storage");
}  // namespace

#define SHA256_CONTEXT reinterpret_cast<mbedtls_sha256_context*>(mContext.mOpaque)

Hash_SHA256_stream::Hash_SHA256_stream() {
    Clear();
    mbedtls_sha256_init(SHA256_CONTEXT);
}

Hash_SHA256_stream::~Hash_SHA256_stream() {
    mbedtls_sha256_free(SHA256_CONTEXT);
    Clear();
}

CHIP_ERROR Hash_SHA256_stream::Begin() {
    return LogMbedTLSError(mbedtls_sha256_starts_ret(SHA256_CONTEXT, 0)) == 0 ? CHIP_NO_ERROR
                                                                              : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Hash_SHA256_stream::AddData(const ByteSpan data) {
    if (data.empty()) return CHIP_NO_ERROR;
    return LogMbedTLSError(mbedtls_sha256_update_ret(SHA256_CONTEXT, data.data(), data.size())) == 0
               ? CHIP_NO_ERROR
               : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Hash_SHA256_stream::GetDigest(MutableByteSpan& out_buffer) {
    // Finishing consumes the state: a copy is finished instead and the stream stays as it was.
    Context saved = mContext;
    const CHIP_ERROR err = Finish(out_buffer);
    mContext = saved;
    ClearSecretData(saved.mOpaque, sizeof(saved.mOpaque));
    return err;
}

CHIP_ERROR Hash_SHA256_stream::Finish(MutableByteSpan& out_buffer) {
    VerifyOrReturnError(out_buffer.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    VerifyOrReturnError(LogMbedTLSError(mbedtls_sha256_finish_ret(SHA256_CONTEXT, out_buffer.data())) == 0,
                        CHIP_ERROR_INTERNAL);
    out_buffer.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

void Hash_SHA256_stream::Clear() {
    mbedtls_platform_zeroize(mContext.mOpaque, sizeof(mContext.mOpaque));
}

#undef SHA256_CONTEXT

// ---- HKDF, HMAC, PBKDF2 ----

CHIP_ERROR HKDF_sha::HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                                 size_t salt_length, const uint8_t* info, size_t info_length,
                                 uint8_t* out_buffer, size_t out_length) {
    VerifyOrReturnError(secret != nullptr && secret_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(salt_length == 0 || salt != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(info != nullptr && info_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_buffer != nullptr && out_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    vexa_chip_cpu_work(VexaChipCpuHkdf, 1);
    const int result =
        LogMbedTLSError(mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), salt, salt_length, secret,
                                     secret_length, info, info_length, out_buffer, out_length));
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR HMAC_sha::HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message,
                                 size_t message_length, uint8_t* out_buffer, size_t out_length) {
    VerifyOrReturnError(key != nullptr && key_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(message != nullptr && message_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_buffer != nullptr && out_length >= kSHA256_Hash_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    const int result = LogMbedTLSError(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key,
                                                       key_length, message, message_length, out_buffer));
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR HMAC_sha::HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message, size_t message_length,
                                 uint8_t* out_buffer, size_t out_length) {
    return HMAC_SHA256(key.Bytes(), kAES_CCM128_Key_Length, message, message_length, out_buffer, out_length);
}

CHIP_ERROR PBKDF2_sha256::pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt,
                                        size_t slen, unsigned int iteration_count, uint32_t key_length,
                                        uint8_t* output) {
    VerifyOrReturnError(password != nullptr && plen > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(
        salt != nullptr && slen >= kSpake2p_Min_PBKDF_Salt_Length && slen <= kSpake2p_Max_PBKDF_Salt_Length,
        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(output != nullptr && key_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    // Each 32-byte block of the key takes the iterations.
    vexa_chip_cpu_work(VexaChipCpuPbkdf2Iteration, iteration_count * ((key_length + 31) / 32));

    mbedtls_md_context_t context;
    mbedtls_md_init(&context);
    int result = LogMbedTLSError(mbedtls_md_setup(&context, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1));
    if (result == 0) {
        result = LogMbedTLSError(mbedtls_pkcs5_pbkdf2_hmac(&context, password, plen, salt, slen,
                                                           iteration_count, key_length, output));
    }
    mbedtls_md_free(&context);
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// ---- P-256 public key ----

CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                                       const P256ECDSASignature& signature) const {
    VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
    return ECDSA_validate_hash_signature(digest, sizeof(digest), signature);
}

CHIP_ERROR P256PublicKey::ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                                        const P256ECDSASignature& signature) const {
    VerifyOrReturnError(hash != nullptr && hash_length == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(signature.Length() == kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INVALID_ARGUMENT);

    vexa_chip_cpu_work(VexaChipCpuP256Verify, 1);
    Ecp ecp;
    VerifyOrReturnError(ecp.LoadPublic(mBytes), CHIP_ERROR_INVALID_SIGNATURE);
    mbedtls_mpi r;
    mbedtls_mpi s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    int result = mbedtls_mpi_read_binary(&r, signature.ConstBytes(), kP256_FE_Length);
    if (result == 0)
        result = mbedtls_mpi_read_binary(&s, signature.ConstBytes() + kP256_FE_Length, kP256_FE_Length);
    if (result == 0) result = mbedtls_ecdsa_verify(&ecp.grp, hash, hash_length, &ecp.Q, &r, &s);
    mbedtls_mpi_free(&s);
    mbedtls_mpi_free(&r);
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_SIGNATURE;
}

// ---- P-256 key pair ----

P256Keypair::~P256Keypair() {
    Clear();
}

void P256Keypair::Clear() {
    if (mInitialized) {
        ClearSecretData(mKeypair.mBytes, kP256_PrivateKey_Length + 2 * kP256_FE_Length);
        mInitialized = false;
    }
}

CHIP_ERROR P256Keypair::Initialize(ECPKeyTarget key_target) {
    (void)key_target;
    Clear();
    vexa_chip_cpu_work(VexaChipCpuP256Keygen, 1);
    Ecp ecp;
    VerifyOrReturnError(ecp.loaded, CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(
        LogMbedTLSError(mbedtls_ecp_gen_keypair(&ecp.grp, &ecp.d, &ecp.Q, CryptoRng, nullptr)) == 0,
        CHIP_ERROR_INTERNAL);
    uint8_t point[kP256_PublicKey_Length];
    VerifyOrReturnError(WritePoint(ecp.grp, ecp.Q, point), CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(LogMbedTLSError(mbedtls_mpi_write_binary(&ecp.d, mKeypair.mBytes + kScalarOffset,
                                                                 kP256_PrivateKey_Length)) == 0,
                        CHIP_ERROR_INTERNAL);
    memcpy(mKeypair.mBytes + kPointXYOffset, point + 1, 2 * kP256_FE_Length);
    memcpy(mPublicKey.Bytes(), point, sizeof(point));
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::ECDSA_sign_msg(const uint8_t* msg, size_t msg_length,
                                       P256ECDSASignature& out_signature) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_WELL_UNINITIALIZED);
    VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));

    vexa_chip_cpu_work(VexaChipCpuP256Sign, 1);
    Ecp ecp;
    VerifyOrReturnError(ecp.LoadPrivate(mKeypair.mBytes + kScalarOffset), CHIP_ERROR_INTERNAL);
    mbedtls_mpi r;
    mbedtls_mpi s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    int result = LogMbedTLSError(
        mbedtls_ecdsa_sign(&ecp.grp, &r, &s, &ecp.d, digest, sizeof(digest), CryptoRng, nullptr));
    if (result == 0)
        result = LogMbedTLSError(mbedtls_mpi_write_binary(&r, out_signature.Bytes(), kP256_FE_Length));
    if (result == 0) {
        result = LogMbedTLSError(
            mbedtls_mpi_write_binary(&s, out_signature.Bytes() + kP256_FE_Length, kP256_FE_Length));
    }
    mbedtls_mpi_free(&s);
    mbedtls_mpi_free(&r);
    VerifyOrReturnError(result == 0, CHIP_ERROR_INTERNAL);
    return out_signature.SetLength(kP256_ECDSA_Signature_Length_Raw);
}

CHIP_ERROR P256Keypair::ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                           P256ECDHDerivedSecret& out_secret) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_WELL_UNINITIALIZED);
    const size_t wanted = out_secret.Length() == 0 ? kMax_ECDH_Secret_Length : out_secret.Length();

    vexa_chip_cpu_work(VexaChipCpuP256Ecdh, 1);
    Ecp ecp;
    VerifyOrReturnError(ecp.LoadPrivate(mKeypair.mBytes + kScalarOffset), CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(ecp.LoadPublic(remote_public_key.ConstBytes()), CHIP_ERROR_INTERNAL);
    mbedtls_mpi shared;
    mbedtls_mpi_init(&shared);
    int result =
        LogMbedTLSError(mbedtls_ecdh_compute_shared(&ecp.grp, &shared, &ecp.Q, &ecp.d, CryptoRng, nullptr));
    if (result == 0) {
        result =
            LogMbedTLSError(mbedtls_mpi_write_binary(&shared, out_secret.Bytes(), kMax_ECDH_Secret_Length));
    }
    mbedtls_mpi_free(&shared);
    VerifyOrReturnError(result == 0, CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(wanted <= kMax_ECDH_Secret_Length, CHIP_ERROR_INVALID_ARGUMENT);
    return out_secret.SetLength(wanted);
}

CHIP_ERROR P256Keypair::Serialize(P256SerializedKeypair& output) const {
    // An empty pair has no key to give: zero bytes would pass for one and be sealed and stored.
    VerifyOrReturnError(mInitialized, CHIP_ERROR_WELL_UNINITIALIZED);
    const size_t length = output.Length() == 0 ? output.Capacity() : output.Length();
    VerifyOrReturnError(length == kP256_SerializedKeypair_Length, CHIP_ERROR_INTERNAL);
    uint8_t scalar[kP256_PrivateKey_Length];
    memcpy(scalar, mKeypair.mBytes + kScalarOffset, sizeof(scalar));
    memcpy(output.Bytes(), mPublicKey.ConstBytes(), kP256_PublicKey_Length);
    memcpy(output.Bytes() + kP256_PublicKey_Length, scalar, sizeof(scalar));
    ClearSecretData(scalar, sizeof(scalar));
    return output.SetLength(kP256_SerializedKeypair_Length);
}

CHIP_ERROR P256Keypair::Deserialize(P256SerializedKeypair& input) {
    Clear();
    VerifyOrReturnError(input.Length() == kP256_SerializedKeypair_Length, CHIP_ERROR_INVALID_ARGUMENT);
    const uint8_t* publicKey = input.ConstBytes();
    const uint8_t* scalar = input.ConstBytes() + kP256_PublicKey_Length;

    // The stored public key must be the one of the stored scalar, so a damaged record is refused.
    vexa_chip_cpu_work(VexaChipCpuP256Keygen, 1);
    Ecp ecp;
    VerifyOrReturnError(ecp.LoadPrivate(scalar), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(
        LogMbedTLSError(mbedtls_ecp_mul(&ecp.grp, &ecp.Q, &ecp.d, &ecp.grp.G, CryptoRng, nullptr)) == 0,
        CHIP_ERROR_INTERNAL);
    uint8_t derived[kP256_PublicKey_Length];
    VerifyOrReturnError(WritePoint(ecp.grp, ecp.Q, derived), CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(IsBufferContentEqualConstantTime(derived, publicKey, sizeof(derived)),
                        CHIP_ERROR_INVALID_ARGUMENT);

    memcpy(mKeypair.mBytes + kScalarOffset, scalar, kP256_PrivateKey_Length);
    memcpy(mKeypair.mBytes + kPointXYOffset, publicKey + 1, 2 * kP256_FE_Length);
    memcpy(mPublicKey.Bytes(), publicKey, kP256_PublicKey_Length);
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const {
    VerifyOrDie(csr != nullptr || csr_length == 0);
    MutableByteSpan span(csr, csr_length);
    const CHIP_ERROR err = GenerateCertificateSigningRequest(this, span);
    csr_length = err.IsSuccess() ? span.size() : 0;
    if (err.IsSuccess()) ChipLogByteSpan(Crypto, span);
    return err;
}

CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair, MutableByteSpan& csr_span) {
    VerifyOrReturnError(keypair != nullptr && keypair->mInitialized, CHIP_ERROR_WELL_UNINITIALIZED);
    VerifyOrReturnError(csr_span.data() != nullptr && !csr_span.empty(), CHIP_ERROR_BUFFER_TOO_SMALL);
    // The writer hashes through PSA, which starts once; later calls return at once.
    VerifyOrReturnError(psa_crypto_init() == PSA_SUCCESS, CHIP_ERROR_INTERNAL);

    mbedtls_pk_context key;
    mbedtls_x509write_csr request;
    mbedtls_pk_init(&key);
    mbedtls_x509write_csr_init(&request);
    int result = LogMbedTLSError(mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)));
    if (result == 0) {
        mbedtls_ecp_keypair* ec = mbedtls_pk_ec(key);
        result = LogMbedTLSError(mbedtls_ecp_group_load(&ec->grp, MBEDTLS_ECP_DP_SECP256R1));
        if (result == 0) {
            result = LogMbedTLSError(mbedtls_mpi_read_binary(&ec->d, keypair->mKeypair.mBytes + kScalarOffset,
                                                             kP256_PrivateKey_Length));
        }
        if (result == 0) {
            result = LogMbedTLSError(mbedtls_ecp_point_read_binary(
                &ec->grp, &ec->Q, keypair->mPublicKey.ConstBytes(), kP256_PublicKey_Length));
        }
    }
    if (result == 0) {
        mbedtls_x509write_csr_set_md_alg(&request, MBEDTLS_MD_SHA256);
        mbedtls_x509write_csr_set_key(&request, &key);
        result = LogMbedTLSError(mbedtls_x509write_csr_set_subject_name(&request, kCsrSubject));
    }
    // The writer fills the buffer from its end; it signs the request.
    if (result == 0) {
        vexa_chip_cpu_work(VexaChipCpuP256Sign, 1);
        result = LogMbedTLSError(
            mbedtls_x509write_csr_der(&request, csr_span.data(), csr_span.size(), CryptoRng, nullptr));
    }
    mbedtls_x509write_csr_free(&request);
    mbedtls_pk_free(&key);
    if (result == MBEDTLS_ERR_ASN1_BUF_TOO_SMALL) return CHIP_ERROR_BUFFER_TOO_SMALL;
    VerifyOrReturnError(result > 0, CHIP_ERROR_INTERNAL);
    const size_t length = static_cast<size_t>(result);
    memmove(csr_span.data(), csr_span.data() + csr_span.size() - length, length);
    csr_span.reduce_size(length);
    return CHIP_NO_ERROR;
}

// ---- SPAKE2+ ----

#define SPAKE2P_CONTEXT reinterpret_cast<Spake2pContext*>(mSpake2pContext.mOpaque)

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::InitImpl() {
    Spake2pContext* context = new (mSpake2pContext.mOpaque) Spake2pContext;
    mbedtls_ecp_group_init(&context->curve);
    for (mbedtls_ecp_point* point :
         {&context->M, &context->N, &context->X, &context->Y, &context->L, &context->Z, &context->V}) {
        mbedtls_ecp_point_init(point);
    }
    for (mbedtls_mpi* scalar : {&context->w0, &context->w1, &context->xy, &context->tempbn}) {
        mbedtls_mpi_init(scalar);
    }
    // From here on Clear releases the context, also when the curve fails to load.
    state = CHIP_SPAKE2P_STATE::INIT;
    VerifyOrReturnError(
        LogMbedTLSError(mbedtls_ecp_group_load(&context->curve, MBEDTLS_ECP_DP_SECP256R1)) == 0,
        CHIP_ERROR_INTERNAL);
    M = &context->M;
    N = &context->N;
    G = &context->curve.G;
    X = &context->X;
    Y = &context->Y;
    L = &context->L;
    Z = &context->Z;
    V = &context->V;
    w0 = &context->w0;
    w1 = &context->w1;
    xy = &context->xy;
    tempbn = &context->tempbn;
    return sha256_hash_ctx.Begin();
}

void Spake2p_P256_SHA256_HKDF_HMAC::Clear() {
    VerifyOrReturn(state != CHIP_SPAKE2P_STATE::PREINIT);
    Spake2pContext* context = SPAKE2P_CONTEXT;
    for (mbedtls_ecp_point* point :
         {&context->M, &context->N, &context->X, &context->Y, &context->L, &context->Z, &context->V}) {
        mbedtls_ecp_point_free(point);
    }
    // The library wipes the limbs it frees.
    for (mbedtls_mpi* scalar : {&context->w0, &context->w1, &context->xy, &context->tempbn}) {
        mbedtls_mpi_free(scalar);
    }
    mbedtls_ecp_group_free(&context->curve);
    ClearSecretData(mSpake2pContext.mOpaque, sizeof(mSpake2pContext.mOpaque));
    sha256_hash_ctx.Clear();
    M = N = X = Y = L = Z = V = w0 = w1 = xy = tempbn = nullptr;
    G = nullptr;
    state = CHIP_SPAKE2P_STATE::PREINIT;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Mac(const uint8_t* key, size_t key_len, const uint8_t* in,
                                              size_t in_len, MutableByteSpan& out_span) {
    VerifyOrReturnError(out_span.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    HMAC_sha hmac;
    ReturnErrorOnFailure(hmac.HMAC_SHA256(key, key_len, in, in_len, out_span.data(), kSHA256_Hash_Length));
    out_span.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac,
                                                    size_t mac_len, const uint8_t* in, size_t in_len) {
    VerifyOrReturnError(mac != nullptr && mac_len == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t computed[kSHA256_Hash_Length];
    MutableByteSpan computed_span(computed);
    ReturnErrorOnFailure(Mac(key, key_len, in, in_len, computed_span));
    VerifyOrReturnError(computed_span.size() == mac_len, CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(IsBufferContentEqualConstantTime(mac, computed, mac_len), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FELoad(const uint8_t* in, size_t in_len, void* fe) {
    return LoadScalarModOrder(SPAKE2P_CONTEXT->curve, in, in_len, static_cast<mbedtls_mpi*>(fe));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEWrite(const void* fe, uint8_t* out, size_t out_len) {
    const int result =
        LogMbedTLSError(mbedtls_mpi_write_binary(static_cast<const mbedtls_mpi*>(fe), out, out_len));
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEGenerate(void* fe) {
    const int result = LogMbedTLSError(
        mbedtls_ecp_gen_privkey(&SPAKE2P_CONTEXT->curve, static_cast<mbedtls_mpi*>(fe), CryptoRng, nullptr));
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEMul(void* fer, const void* fe1, const void* fe2) {
    auto* result_fe = static_cast<mbedtls_mpi*>(fer);
    int result = LogMbedTLSError(mbedtls_mpi_mul_mpi(result_fe, static_cast<const mbedtls_mpi*>(fe1),
                                                     static_cast<const mbedtls_mpi*>(fe2)));
    if (result == 0)
        result = LogMbedTLSError(mbedtls_mpi_mod_mpi(result_fe, result_fe, &SPAKE2P_CONTEXT->curve.N));
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointLoad(const uint8_t* in, size_t in_len, void* R) {
    VerifyOrReturnError(in != nullptr && in_len == kP256_Point_Length && in[0] == 0x04,
                        CHIP_ERROR_INVALID_ARGUMENT);
    auto* point = static_cast<mbedtls_ecp_point*>(R);
    VerifyOrReturnError(mbedtls_ecp_point_read_binary(&SPAKE2P_CONTEXT->curve, point, in, in_len) == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(mbedtls_ecp_check_pubkey(&SPAKE2P_CONTEXT->curve, point) == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointWrite(const void* R, uint8_t* out, size_t out_len) {
    VerifyOrReturnError(out != nullptr && out_len >= kP256_Point_Length, CHIP_ERROR_INVALID_ARGUMENT);
    memset(out, 0, out_len);
    return WritePoint(SPAKE2P_CONTEXT->curve, *static_cast<const mbedtls_ecp_point*>(R), out)
               ? CHIP_NO_ERROR
               : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointMul(void* R, const void* P1, const void* fe1) {
    vexa_chip_cpu_work(VexaChipCpuSpake2pPointMul, 1);
    // The product may replace its own operand (Z = xy * Z).
    mbedtls_ecp_point operand;
    mbedtls_ecp_point_init(&operand);
    int result = LogMbedTLSError(mbedtls_ecp_copy(&operand, static_cast<const mbedtls_ecp_point*>(P1)));
    if (result == 0) {
        result = LogMbedTLSError(mbedtls_ecp_mul(&SPAKE2P_CONTEXT->curve, static_cast<mbedtls_ecp_point*>(R),
                                                 static_cast<const mbedtls_mpi*>(fe1), &operand, CryptoRng,
                                                 nullptr));
    }
    mbedtls_ecp_point_free(&operand);
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointAddMul(void* R, const void* P1, const void* fe1,
                                                      const void* P2, const void* fe2) {
    vexa_chip_cpu_work(VexaChipCpuSpake2pPointAddMul, 1);
    mbedtls_ecp_group* curve = &SPAKE2P_CONTEXT->curve;
    // The scalars are secrets: each product is a blinded multiplication, and only the sum of the two
    // products, which is public, goes through the library's unblinded combination.
    mbedtls_ecp_point first;
    mbedtls_ecp_point second;
    mbedtls_mpi one;
    mbedtls_ecp_point_init(&first);
    mbedtls_ecp_point_init(&second);
    mbedtls_mpi_init(&one);
    int result =
        LogMbedTLSError(mbedtls_ecp_mul(curve, &first, static_cast<const mbedtls_mpi*>(fe1),
                                        static_cast<const mbedtls_ecp_point*>(P1), CryptoRng, nullptr));
    if (result == 0) {
        result =
            LogMbedTLSError(mbedtls_ecp_mul(curve, &second, static_cast<const mbedtls_mpi*>(fe2),
                                            static_cast<const mbedtls_ecp_point*>(P2), CryptoRng, nullptr));
    }
    if (result == 0) result = LogMbedTLSError(mbedtls_mpi_lset(&one, 1));
    if (result == 0) {
        result = LogMbedTLSError(
            mbedtls_ecp_muladd(curve, static_cast<mbedtls_ecp_point*>(R), &one, &first, &one, &second));
    }
    mbedtls_mpi_free(&one);
    mbedtls_ecp_point_free(&second);
    mbedtls_ecp_point_free(&first);
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointInvert(void* R) {
    auto* point = static_cast<mbedtls_ecp_point*>(R);
    const int result = LogMbedTLSError(mbedtls_mpi_sub_mpi(&point->Y, &SPAKE2P_CONTEXT->curve.P, &point->Y));
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointCofactorMul(void* R) {
    (void)R;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointIsValid(void* R) {
    const int result =
        mbedtls_ecp_check_pubkey(&SPAKE2P_CONTEXT->curve, static_cast<const mbedtls_ecp_point*>(R));
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in,
                                                   size_t w1in_len) {
    VerifyOrReturnError(Lout != nullptr && L_len != nullptr && *L_len >= kP256_Point_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    Ecp ecp;
    VerifyOrReturnError(ecp.loaded, CHIP_ERROR_INTERNAL);
    ReturnErrorOnFailure(LoadScalarModOrder(ecp.grp, w1in, w1in_len, &ecp.d));
    vexa_chip_cpu_work(VexaChipCpuP256Keygen, 1);
    VerifyOrReturnError(
        LogMbedTLSError(mbedtls_ecp_mul(&ecp.grp, &ecp.Q, &ecp.d, &ecp.grp.G, CryptoRng, nullptr)) == 0,
        CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(WritePoint(ecp.grp, ecp.Q, Lout), CHIP_ERROR_INTERNAL);
    *L_len = kP256_Point_Length;
    return CHIP_NO_ERROR;
}

#undef SPAKE2P_CONTEXT

}  // namespace Crypto
}  // namespace chip
