#include "CryptoStorage.h"

#include <string.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"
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
        uint8_t der[kDerSignatureCapacity] = {};
        size_t derLength = sizeof(der);
        // The processor wants a buffer even for an empty message.
        const uint8_t* input = message.empty() ? der : message.data();
        VexaHalCryptoEcdsa* handle = vexa_hal_crypto_ecdsa_sign_init(
            VexaHalCryptoEcdsaModeSha256, key.data, kP256PrivateKeyLength, VexaHalCryptoWrappingModeOn);
        const bool signed_ok =
            handle != nullptr &&
            vexa_hal_crypto_ecdsa_sign(handle, input, static_cast<uint16_t>(message.size()), der, &derLength);
        if (handle != nullptr) vexa_hal_crypto_ecdsa_deinit(handle);
        if (!signed_ok) {
            ChipLogError(Crypto, "Failed to sign message with device private key");
            return CHIP_ERROR_INTERNAL;
        }
        return Crypto::EcdsaAsn1SignatureToRaw(kP256PrivateKeyLength, ByteSpan(der, derLength), out);
    });
}

MutableByteSpan ToMutableByteSpan(char* buf, size_t size) {
    VerifyOrDie(buf != nullptr || size == 0);
    return MutableByteSpan(reinterpret_cast<uint8_t*>(buf), size);
}

}  // namespace QMX
}  // namespace DeviceLayer
}  // namespace chip
