#pragma once

// The stack's cryptographic primitives, implemented by the platform: hashes, MACs, key derivation,
// AES-CCM, P-256 keys with ECDSA and ECDH, random bytes, and the group arithmetic of SPAKE2+.
// Encodings: scalars 32 bytes big-endian; points 65 bytes uncompressed (0x04, X, Y); signatures
// 64 bytes raw (r, s).

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "matter/CHIPError.h"
#include "matter/Span.h"

namespace chip {
namespace Crypto {

inline constexpr size_t kP256_FE_Length = 32;
inline constexpr size_t kP256_PrivateKey_Length = 32;
inline constexpr size_t kP256_PublicKey_Length = 65;
inline constexpr size_t kP256_Point_Length = 65;
inline constexpr size_t kP256_ECDSA_Signature_Length_Raw = 64;
inline constexpr size_t kMax_ECDH_Secret_Length = 32;
inline constexpr size_t kSHA256_Hash_Length = 32;
inline constexpr size_t kAES_CCM128_Key_Length = 16;
inline constexpr size_t kSpake2p_Min_PBKDF_Salt_Length = 16;
inline constexpr size_t kSpake2p_Max_PBKDF_Salt_Length = 32;
inline constexpr size_t kP256_SerializedKeypair_Length = kP256_PublicKey_Length + kP256_PrivateKey_Length;
// Room for a CSR of a P-256 key.
inline constexpr size_t kMIN_CSR_Buffer_Size = 255;

// Bytes with a fixed capacity and a current length.
template <size_t kBufferCapacity>
class CapacityBoundBuffer {
public:
    static constexpr size_t kCapacity = kBufferCapacity;

    constexpr size_t Capacity() const { return kCapacity; }
    size_t Length() const { return mLength; }
    // INVALID_ARGUMENT above the capacity (the length is then unchanged).
    CHIP_ERROR SetLength(size_t length) {
        if (length > kCapacity) return CHIP_ERROR_INVALID_ARGUMENT;
        mLength = length;
        return CHIP_NO_ERROR;
    }
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    operator uint8_t*() { return mBytes; }
    operator const uint8_t*() const { return mBytes; }

protected:
    uint8_t mBytes[kBufferCapacity] = {};
    size_t mLength = 0;
};

// A buffer whose bytes are wiped when it goes.
template <size_t Capacity>
class SensitiveDataBuffer : public CapacityBoundBuffer<Capacity> {
public:
    SensitiveDataBuffer() = default;
    SensitiveDataBuffer(const SensitiveDataBuffer&) = default;
    SensitiveDataBuffer& operator=(const SensitiveDataBuffer&) = default;
    ~SensitiveDataBuffer();
};

using P256ECDSASignature = CapacityBoundBuffer<kP256_ECDSA_Signature_Length_Raw>;
using P256ECDHDerivedSecret = SensitiveDataBuffer<kMax_ECDH_Secret_Length>;
using P256SerializedKeypair = SensitiveDataBuffer<kP256_SerializedKeypair_Length>;

// A 128-bit symmetric key held by value.
class Symmetric128BitsKeyHandle {
public:
    Symmetric128BitsKeyHandle() = default;
    explicit Symmetric128BitsKeyHandle(const uint8_t (&key)[kAES_CCM128_Key_Length]) {
        memcpy(mKey, key, sizeof(mKey));
    }
    ~Symmetric128BitsKeyHandle();
    const uint8_t* Bytes() const { return mKey; }
    uint8_t* Bytes() { return mKey; }

private:
    uint8_t mKey[kAES_CCM128_Key_Length] = {};
};

class Aes128KeyHandle : public Symmetric128BitsKeyHandle {
    using Symmetric128BitsKeyHandle::Symmetric128BitsKeyHandle;
};
class Hmac128KeyHandle : public Symmetric128BitsKeyHandle {
    using Symmetric128BitsKeyHandle::Symmetric128BitsKeyHandle;
};

enum class SupportedECPKeyTypes : uint8_t {
    ECP256R1 = 0,
};

enum class ECPKeyTarget : uint8_t {
    ECDH = 0,
    ECDSA = 1,
};

// Every call below returns INVALID_ARGUMENT for a null pointer with a length or a wrong length, and
// INTERNAL for a failure of the library (logged "mbedTLS error: %s").

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer);

// Random bytes from a deterministic generator seeded and reseeded from the chip's generator, whose words
// are health-tested; INTERNAL when the source fails its test. Any thread.
CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length);

// A DER ECDSA signature (SEQUENCE of the INTEGERs r and s) as raw r||s of fe_length_bytes each, into the
// front of out_raw_sig, which shrinks to 2 * fe_length_bytes. INVALID_ARGUMENT for anything but strict
// DER with both values fitting fe_length_bytes; BUFFER_TOO_SMALL when out_raw_sig is shorter. Platform
// independent: the stack's own code.
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length_bytes, const ByteSpan& asn1_sig,
                                   MutableByteSpan& out_raw_sig);

void ClearSecretData(uint8_t* buf, size_t len);
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n);

// Tags of 8, 12 or 16 bytes and a non-empty nonce. Decryption with a wrong tag is INTERNAL.
CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad,
                           size_t aad_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* ciphertext, uint8_t* tag, size_t tag_length);
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad,
                           size_t aad_length, const uint8_t* tag, size_t tag_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length,
                           uint8_t* plaintext);

class Hash_SHA256_stream {
public:
    Hash_SHA256_stream();
    ~Hash_SHA256_stream();

    CHIP_ERROR Begin();
    CHIP_ERROR AddData(const ByteSpan data);
    // The digest of the data so far; the stream goes on.
    CHIP_ERROR GetDigest(MutableByteSpan& out_buffer);
    // BUFFER_TOO_SMALL below 32 bytes; trims out_buffer to 32.
    CHIP_ERROR Finish(MutableByteSpan& out_buffer);
    void Clear();

private:
    struct alignas(uint64_t) Context {
        uint8_t mOpaque[120];
    };
    Context mContext;
};

class HKDF_sha {
public:
    virtual ~HKDF_sha() = default;
    // The salt may be empty (a null salt then needs a length of 0).
    virtual CHIP_ERROR HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                                   size_t salt_length, const uint8_t* info, size_t info_length,
                                   uint8_t* out_buffer, size_t out_length);
};

class HMAC_sha {
public:
    virtual ~HMAC_sha() = default;
    // Writes 32 bytes; out_length must be at least 32.
    virtual CHIP_ERROR HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message,
                                   size_t message_length, uint8_t* out_buffer, size_t out_length);
    virtual CHIP_ERROR HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message, size_t message_length,
                                   uint8_t* out_buffer, size_t out_length);
};

class PBKDF2_sha256 {
public:
    virtual ~PBKDF2_sha256() = default;
    // Salts of 16 to 32 bytes.
    virtual CHIP_ERROR pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                                     unsigned int iteration_count, uint32_t key_length, uint8_t* output);
};

class P256PublicKey {
public:
    P256PublicKey() = default;
    explicit P256PublicKey(const uint8_t (&raw_value)[kP256_PublicKey_Length]) {
        memcpy(mBytes, raw_value, sizeof(mBytes));
    }
    explicit P256PublicKey(FixedByteSpan<kP256_PublicKey_Length> value) {
        memcpy(mBytes, value.data(), sizeof(mBytes));
    }
    virtual ~P256PublicKey() = default;

    virtual SupportedECPKeyTypes Type() const { return SupportedECPKeyTypes::ECP256R1; }
    virtual size_t Length() const { return kP256_PublicKey_Length; }
    virtual bool IsUncompressed() const { return mBytes[0] == 0x04; }
    virtual operator uint8_t*() { return mBytes; }
    virtual operator const uint8_t*() const { return mBytes; }
    virtual const uint8_t* ConstBytes() const { return mBytes; }
    virtual uint8_t* Bytes() { return mBytes; }
    virtual bool Matches(const P256PublicKey& other) const {
        return IsBufferContentEqualConstantTime(mBytes, other.mBytes, sizeof(mBytes));
    }
    // INVALID_SIGNATURE for a signature that does not verify, and for a key that is not a point of the
    // curve.
    virtual CHIP_ERROR ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                                    const P256ECDSASignature& signature) const;
    virtual CHIP_ERROR ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                                     const P256ECDSASignature& signature) const;

private:
    uint8_t mBytes[kP256_PublicKey_Length] = {};
};

// The fabric's 64-bit id in operational discovery and in the group key's derivation: HKDF-SHA256 of the
// root's public key (without its 0x04 prefix) with the fabric id (8 bytes, big-endian) as salt and
// "CompressedFabric" as info. INVALID_ARGUMENT for a key that is not an uncompressed point;
// BUFFER_TOO_SMALL for a span below 8 bytes, which shrinks to the 8 big-endian bytes. The stack's own
// code.
CHIP_ERROR GenerateCompressedFabricId(const P256PublicKey& rootPublicKey, uint64_t fabricId,
                                      MutableByteSpan& outCompressedFabricId);
CHIP_ERROR GenerateCompressedFabricId(const P256PublicKey& rootPublicKey, uint64_t fabricId,
                                      uint64_t& outCompressedFabricId);

class P256Keypair;
// A PKCS#10 request for the key pair's public key, signed with its private key; out shrinks to the
// request's length.
CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair, MutableByteSpan& csr_span);

class P256Keypair {
public:
    P256Keypair() = default;
    P256Keypair(const P256Keypair&) = delete;
    P256Keypair& operator=(const P256Keypair&) = delete;
    virtual ~P256Keypair();

    // Length in: the buffer's size; out: the request's, 0 on failure.
    virtual CHIP_ERROR NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const;
    // WELL_UNINITIALIZED without a key.
    virtual CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msg_length,
                                      P256ECDSASignature& out_signature) const;
    // The remote key is checked to be a point of the curve first. The secret's length (32 when 0) is
    // how much of the shared X coordinate is kept.
    virtual CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                          P256ECDHDerivedSecret& out_secret) const;
    virtual const P256PublicKey& Pubkey() const { return mPublicKey; }
    // A fresh key pair; the target does not matter for P-256.
    virtual CHIP_ERROR Initialize(ECPKeyTarget key_target);
    // 97 bytes: the public key, then the private scalar. WELL_UNINITIALIZED without a key (output
    // untouched); an output length other than 0 or 97 is INTERNAL.
    virtual CHIP_ERROR Serialize(P256SerializedKeypair& output) const;
    // Only a 97-byte input whose public key is the private scalar's; INVALID_ARGUMENT otherwise, with
    // the pair left empty.
    virtual CHIP_ERROR Deserialize(P256SerializedKeypair& input);

    void Clear();

private:
    friend CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair,
                                                        MutableByteSpan& csr_span);

    // The private scalar, then the public X and Y.
    struct alignas(uint64_t) P256KeypairContext {
        uint8_t mBytes[512];
    };

    P256PublicKey mPublicKey;
    P256KeypairContext mKeypair = {};
    bool mInitialized = false;
};

// The group operations of SPAKE2+. Field elements (FE) are scalars modulo the group order; the
// protocol's working values live in the object's context and are reached through the pointers below.
class Spake2p {
public:
    Spake2p(size_t fe_size, size_t point_size, size_t hash_size)
        : fe_size(fe_size), point_size(point_size), hash_size(hash_size) {}
    virtual ~Spake2p() = default;

    // Sets up the context and the pointers; INCORRECT_STATE unless freshly made or cleared.
    CHIP_ERROR Init();
    virtual void Clear() = 0;

    virtual CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                           MutableByteSpan& out_span) = 0;
    virtual CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len,
                                 const uint8_t* in, size_t in_len) = 0;
    // Exactly 32 bytes, or a longer input reduced modulo the order; shorter is INVALID_ARGUMENT.
    virtual CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) = 0;
    virtual CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) = 0;
    virtual CHIP_ERROR FEGenerate(void* fe) = 0;
    virtual CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) = 0;
    // Exactly 65 bytes starting 0x04, on the curve; INVALID_ARGUMENT otherwise.
    virtual CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) = 0;
    virtual CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) = 0;
    virtual CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) = 0;
    // R = fe1*P1 + fe2*P2.
    virtual CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2,
                                   const void* fe2) = 0;
    virtual CHIP_ERROR PointInvert(void* R) = 0;
    virtual CHIP_ERROR PointCofactorMul(void* R) = 0;
    virtual CHIP_ERROR PointIsValid(void* R) = 0;
    // L = w1*G from w1in (as FELoad reads it), written as a 65-byte point.
    virtual CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) = 0;

protected:
    enum class CHIP_SPAKE2P_STATE : uint8_t {
        PREINIT = 0,
        INIT,
    };

    virtual CHIP_ERROR InitImpl() = 0;

    CHIP_SPAKE2P_STATE state = CHIP_SPAKE2P_STATE::PREINIT;
    size_t fe_size;
    size_t point_size;
    size_t hash_size;

    void* M = nullptr;
    void* N = nullptr;
    const void* G = nullptr;
    void* X = nullptr;
    void* Y = nullptr;
    void* L = nullptr;
    void* Z = nullptr;
    void* V = nullptr;
    void* w0 = nullptr;
    void* w1 = nullptr;
    void* xy = nullptr;
    void* tempbn = nullptr;
};

class Spake2p_P256_SHA256_HKDF_HMAC : public Spake2p {
public:
    Spake2p_P256_SHA256_HKDF_HMAC() : Spake2p(kP256_FE_Length, kP256_Point_Length, kSHA256_Hash_Length) {}
    ~Spake2p_P256_SHA256_HKDF_HMAC() override { Clear(); }

    void Clear() override;
    CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                   MutableByteSpan& out_span) override;
    CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len,
                         const uint8_t* in, size_t in_len) override;
    CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) override;
    CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) override;
    CHIP_ERROR FEGenerate(void* fe) override;
    CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) override;
    CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) override;
    CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) override;
    CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) override;
    CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2,
                           const void* fe2) override;
    CHIP_ERROR PointInvert(void* R) override;
    CHIP_ERROR PointCofactorMul(void* R) override;
    CHIP_ERROR PointIsValid(void* R) override;
    CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) override;

protected:
    CHIP_ERROR InitImpl() override;

private:
    struct alignas(uint64_t) Spake2pOpaqueContext {
        uint8_t mOpaque[1024];
    };
    Hash_SHA256_stream sha256_hash_ctx;
    Spake2pOpaqueContext mSpake2pContext;
};

template <size_t Capacity>
SensitiveDataBuffer<Capacity>::~SensitiveDataBuffer() {
    ClearSecretData(this->mBytes, Capacity);
}

inline Symmetric128BitsKeyHandle::~Symmetric128BitsKeyHandle() {
    ClearSecretData(mKey, sizeof(mKey));
}

inline CHIP_ERROR Spake2p::Init() {
    if (state != CHIP_SPAKE2P_STATE::PREINIT) return CHIP_ERROR_INCORRECT_STATE;
    const CHIP_ERROR err = InitImpl();
    if (err.IsSuccess()) state = CHIP_SPAKE2P_STATE::INIT;
    return err;
}

}  // namespace Crypto
}  // namespace chip
