#include "CryptoStorage.h"

#include <string.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"
#include "matter/SealedSecrets.h"
#include "vexa_hal_crypto.h"

namespace chip {
namespace DeviceLayer {
namespace QMX {
namespace {

constexpr size_t kP256PrivateKeyLength = 32;
// Room for any DER P-256 signature.
constexpr size_t kDerSignatureCapacity = 72;

// Reads the record (type, id) and hands it to use; the record copy is wiped whatever happens.
template <typename Use>
CHIP_ERROR WithCryptoStorageKey(VexaHalCryptoKeyType type, uint32_t id, Use&& use) {
    VexaHalCryptoScopedKey key(VexaHalCryptoPartitionMain);
    ReturnErrorOnFailure(TranslateVexaHalCryptoStatus(vexa_hal_crypto_storage_read(key.get(), type, id)));
    return use(*key.get());
}

// The raw signature of message by a P-256 key the processor wrapped (32 bytes), which it unwraps only
// inside its own command: INTERNAL (logged as failure) when it does not sign. The message is below 64 KiB.
CHIP_ERROR SignWithWrappedKey(uint8_t* wrapped, const ByteSpan& message, MutableByteSpan& out,
                              const char* failure) {
    uint8_t der[kDerSignatureCapacity] = {};
    size_t derLength = sizeof(der);
    // The processor wants a buffer even for an empty message.
    const uint8_t* input = message.empty() ? der : message.data();
    VexaHalCryptoEcdsa* handle = vexa_hal_crypto_ecdsa_sign_init(
        VexaHalCryptoEcdsaModeSha256, wrapped, kP256PrivateKeyLength, VexaHalCryptoWrappingModeOn);
    const bool signed_ok =
        handle != nullptr &&
        vexa_hal_crypto_ecdsa_sign(handle, input, static_cast<uint16_t>(message.size()), der, &derLength);
    if (handle != nullptr) vexa_hal_crypto_ecdsa_deinit(handle);
    if (!signed_ok) {
        ChipLogError(Crypto, "%s", failure);
        return CHIP_ERROR_INTERNAL;
    }
    return Crypto::EcdsaAsn1SignatureToRaw(kP256PrivateKeyLength, ByteSpan(der, derLength), out);
}

}  // namespace

CHIP_ERROR TranslateVexaHalCryptoStatus(VexaHalCryptoStatus status) {
    switch (status) {
        case VexaHalCryptoStatusOk:
            return CHIP_NO_ERROR;
        case VexaHalCryptoStatusFail:
            return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        case VexaHalCryptoStatusFailWrite:
            return CHIP_ERROR_WRITE_FAILED;
        case VexaHalCryptoStatusStorageFull:
            return CHIP_ERROR_NO_MEMORY;
        case VexaHalCryptoStatusDuplicate:
            return CHIP_ERROR_DUPLICATE_KEY_ID;
        case VexaHalCryptoStatusNotFound:
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        case VexaHalCryptoStatusErrorCrc:
            return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
        default:
            return CHIP_ERROR_INTERNAL;
    }
}

CHIP_ERROR LoadCryptoStorageKey(VexaHalCryptoKeyType type, uint32_t id, MutableByteSpan& out) {
    return WithCryptoStorageKey(type, id, [&out](const VexaHalCryptoKey& key) {
        return CopySpanToMutableSpan(ByteSpan(key.data, key.header.size), out);
    });
}

CHIP_ERROR LoadCryptoStorageString(VexaHalCryptoKeyType type, uint32_t id, char* buf, size_t bufSize) {
    VerifyOrReturnError(buf != nullptr && bufSize > 0, CHIP_ERROR_BUFFER_TOO_SMALL);
    buf[0] = '\0';
    return WithCryptoStorageKey(type, id, [buf, bufSize](const VexaHalCryptoKey& key) {
        size_t length = key.header.size;
        if (length > 0 && key.data[length - 1] == '\0') --length;
        VerifyOrReturnError(length < bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
        memcpy(buf, key.data, length);
        buf[length] = '\0';
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR LoadCryptoStorageExact(VexaHalCryptoKeyType type, uint32_t id, uint8_t* buf, size_t size) {
    return WithCryptoStorageKey(type, id, [buf, size](const VexaHalCryptoKey& key) {
        VerifyOrReturnError(key.header.size == size, CHIP_ERROR_INVALID_ARGUMENT);
        memcpy(buf, key.data, size);
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR LoadCryptoStorageValue(VexaHalCryptoKeyType type, uint32_t id, uint16_t& value) {
    uint8_t bytes[2];
    ReturnErrorOnFailure(LoadCryptoStorageExact(type, id, bytes, sizeof(bytes)));
    value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return CHIP_NO_ERROR;
}

CHIP_ERROR LoadCryptoStorageValue(VexaHalCryptoKeyType type, uint32_t id, uint32_t& value) {
    uint8_t bytes[4];
    ReturnErrorOnFailure(LoadCryptoStorageExact(type, id, bytes, sizeof(bytes)));
    value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return CHIP_NO_ERROR;
}

CHIP_ERROR SignWithECDSA256Key(VexaHalCryptoKeyType type, uint32_t id, const ByteSpan& message,
                               MutableByteSpan& out) {
    // The processor takes the length in 16 bits: a longer message would be signed cut short.
    VerifyOrReturnError(message.size() <= UINT16_MAX, CHIP_ERROR_INVALID_ARGUMENT);
    return WithCryptoStorageKey(type, id, [&message, &out](VexaHalCryptoKey& key) {
        // A key in the clear would have been readable from the flash: such a device is refused rather
        // than trusted.
        if ((key.header.flags & VexaHalCryptoKeyFlagWrap) == 0) {
            ChipLogError(Crypto, "Refusing to sign with an unwrapped private key");
            return CHIP_ERROR_INTERNAL;
        }
        if (key.header.size != kP256PrivateKeyLength) {
            ChipLogError(Crypto, "Device private key record has %u bytes",
                         static_cast<unsigned>(key.header.size));
            return CHIP_ERROR_INTERNAL;
        }
        return SignWithWrappedKey(key.data, message, out, "Failed to sign message with device private key");
    });
}

MutableByteSpan ToMutableByteSpan(char* buf, size_t size) {
    VerifyOrDie(buf != nullptr || size == 0);
    return MutableByteSpan(reinterpret_cast<uint8_t*>(buf), size);
}

}  // namespace QMX
}  // namespace DeviceLayer

// The stack's sealed secrets: keys wrapped by the processor under its device-bound key, so the stored
// form is useless off this device.
namespace Crypto {
namespace {

constexpr size_t kSealingKeyLength = 32;
constexpr size_t kCipherBlock = 16;
static_assert(kSealedSecretOverhead == kSealingKeyLength, "a sealed secret starts with its wrapped key");

// The secret's blocks through AES-256-CBC under a wrapped key. Each seal has a fresh key, so a fixed IV
// gives nothing away.
CHIP_ERROR RunSealingCipher(bool encrypt, const uint8_t* wrappedKey, const uint8_t* in, size_t length,
                            uint8_t* out) {
    uint8_t key[kSealingKeyLength];
    memcpy(key, wrappedKey, sizeof(key));
    uint8_t input[kMaxSealableSecretLength];
    memcpy(input, in, length);
    uint8_t iv[kCipherBlock] = {};
    VexaHalCryptoAes* handle =
        vexa_hal_crypto_aes_init(VexaHalCryptoAesModeCBC, key, sizeof(key), VexaHalCryptoWrappingModeOn);
    const uint16_t size = static_cast<uint16_t>(length);
    const bool ok = encrypt ? vexa_hal_crypto_aes_encrypt(handle, iv, input, size, out)
                            : vexa_hal_crypto_aes_decrypt(handle, iv, input, size, out);
    vexa_hal_crypto_aes_deinit(handle);
    ClearSecretData(input, sizeof(input));
    return ok ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

bool IsSealableLength(size_t length) {
    return length != 0 && length % kCipherBlock == 0 && length <= kMaxSealableSecretLength;
}

}  // namespace

CHIP_ERROR SealP256Keypair(const P256Keypair& keypair, P256SerializedKeypair& sealed) {
    P256SerializedKeypair plain;
    ReturnErrorOnFailure(keypair.Serialize(plain));
    VerifyOrReturnError(plain.Length() == kP256_SerializedKeypair_Length, CHIP_ERROR_INTERNAL);
    memcpy(sealed.Bytes(), plain.ConstBytes(), kP256_PublicKey_Length);
    VerifyOrReturnError(
        vexa_hal_crypto_wrap_key(kP256_PrivateKey_Length, plain.Bytes() + kP256_PublicKey_Length,
                                 sealed.Bytes() + kP256_PublicKey_Length),
        CHIP_ERROR_INTERNAL);
    return sealed.SetLength(kP256_SerializedKeypair_Length);
}

CHIP_ERROR SignWithSealedP256Keypair(const P256SerializedKeypair& sealed, ByteSpan message,
                                     P256ECDSASignature& signature) {
    VerifyOrReturnError(sealed.Length() == kP256_SerializedKeypair_Length && message.size() <= UINT16_MAX,
                        CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t wrapped[kP256_PrivateKey_Length];
    memcpy(wrapped, sealed.ConstBytes() + kP256_PublicKey_Length, sizeof(wrapped));
    MutableByteSpan out(signature.Bytes(), signature.Capacity());
    ReturnErrorOnFailure(DeviceLayer::QMX::SignWithWrappedKey(wrapped, message, out,
                                                              "Failed to sign message with operational key"));
    return signature.SetLength(out.size());
}

CHIP_ERROR SealSecret(ByteSpan secret, MutableByteSpan& sealed) {
    VerifyOrReturnError(IsSealableLength(secret.size()), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(sealed.size() >= kSealedSecretOverhead + secret.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    uint8_t key[kSealingKeyLength];
    ReturnErrorOnFailure(DRBG_get_bytes(key, sizeof(key)));
    const bool wrapped = vexa_hal_crypto_wrap_key(sizeof(key), key, sealed.data());
    ClearSecretData(key, sizeof(key));
    VerifyOrReturnError(wrapped, CHIP_ERROR_INTERNAL);
    ReturnErrorOnFailure(RunSealingCipher(true, sealed.data(), secret.data(), secret.size(),
                                          sealed.data() + kSealedSecretOverhead));
    sealed.reduce_size(kSealedSecretOverhead + secret.size());
    return CHIP_NO_ERROR;
}

CHIP_ERROR UnsealSecret(ByteSpan sealed, MutableByteSpan& secret) {
    VerifyOrReturnError(
        sealed.size() > kSealedSecretOverhead && IsSealableLength(sealed.size() - kSealedSecretOverhead),
        CHIP_ERROR_INVALID_ARGUMENT);
    const size_t length = sealed.size() - kSealedSecretOverhead;
    VerifyOrReturnError(secret.size() >= length, CHIP_ERROR_BUFFER_TOO_SMALL);
    ReturnErrorOnFailure(
        RunSealingCipher(false, sealed.data(), sealed.data() + kSealedSecretOverhead, length, secret.data()));
    secret.reduce_size(length);
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
