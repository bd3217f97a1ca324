/* The key store in the network processor's common flash: records of a 28-byte header and up to 996
 * data bytes, appended back to back in two partitions and never changed in place (a partition is only
 * erased whole). Records can be written (optionally wrapped by the processor), read by type and id with
 * a CRC check, and listed; public keys, CSRs and random bytes for new keys are generated here too.
 *
 * Every call runs in the caller's thread, blocks on processor commands and is not for interrupts. One
 * recursive key-store lock is held by each call for its whole length, so no reader sees a half-written
 * record and two writers never interleave; code that reaches the flash area by other paths (raw backup
 * and wipe) holds it too. A partition other than Main or User crashes ("Fatal Error"); other broken
 * contracts crash through vexa_check. Flash that does not follow the format (damage, a size above 996)
 * is never trusted: the call stops there with Fail and one Error line. */
#ifndef VEXA_HAL_CRYPTO_STORAGE_H
#define VEXA_HAL_CRYPTO_STORAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t VexaHalCryptoPartition;
enum {
    VexaHalCryptoPartitionMain = 0, /* offsets 0x0000 to 0x3FFF */
    VexaHalCryptoPartitionUser = 1, /* offsets 0x4000 to 0x4FFF */
    VexaHalCryptoPartitionMax = 2,
};

typedef uint32_t VexaHalCryptoKeyType;
enum {
    VexaHalCryptoKeyTypeAes128 = 0,
    VexaHalCryptoKeyTypeAes192 = 1,
    VexaHalCryptoKeyTypeAes256 = 2,
    VexaHalCryptoKeyTypeHmacSha1 = 3,
    VexaHalCryptoKeyTypeHmacSha256 = 4,
    VexaHalCryptoKeyTypeHmacSha384 = 5,
    VexaHalCryptoKeyTypeHmacSha512 = 6,
    VexaHalCryptoKeyTypeEcdsaPriv224 = 7,
    VexaHalCryptoKeyTypeEcdsaPriv256 = 8,
    VexaHalCryptoKeyTypeEcdsaPub224 = 9,
    VexaHalCryptoKeyTypeEcdsaPub256 = 10,
    VexaHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    VexaHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    VexaHalCryptoKeyTypeMatterAttestation = 13,
    VexaHalCryptoKeyTypeMatterSetup = 14,
    VexaHalCryptoKeyTypeMatterDeviceInfo = 15,
    VexaHalCryptoKeyTypeNone = 0xFFFFFFFFu,
};

/* Only bit 0 means anything: set, the data is stored wrapped (so None counts as wrapped). */
typedef uint32_t VexaHalCryptoKeyFlag;
enum {
    VexaHalCryptoKeyFlagWrap = 1,
    VexaHalCryptoKeyFlagNone = 0xFFFFFFFFu,
};

typedef uint8_t VexaHalCryptoStatus;
enum {
    VexaHalCryptoStatusOk = 0,
    VexaHalCryptoStatusFail = 1,      /* flash or library failure, area not clean, damaged flash */
    VexaHalCryptoStatusFailWrite = 2, /* the record read back differs */
    VexaHalCryptoStatusStorageFull = 3,
    VexaHalCryptoStatusDuplicate = 4,
    VexaHalCryptoStatusNotFound = 5,
    VexaHalCryptoStatusErrorCrc = 6,
};

#define VEXA_HAL_CRYPTO_KEY_MAGIC 0x54414D42u /* the bytes "BMAT" in flash */
#define VEXA_HAL_CRYPTO_KEY_DATA_LENGTH 996u
#define VEXA_HAL_CRYPTO_ADDRESS_NONE 0xFFFFFFFFu

/* The record header as it lies in flash, little-endian. */
typedef struct __attribute__((packed)) {
    uint32_t magic_number;
    uint16_t reserved; /* 0xFFFF */
    uint16_t size;     /* data bytes after the header */
    VexaHalCryptoKeyType type;
    VexaHalCryptoKeyFlag flags;
    uint32_t id;        /* unique together with type within a partition */
    uint32_t reserved1; /* 0xFFFFFFFF */
    uint32_t crc32;     /* over header bytes 0 to 23 and the 996-byte buffer */
} VexaHalCryptoKeyHeader;

/* One record in memory. The buffer always holds 996 bytes, zero past size: the CRC covers all of it. */
typedef struct __attribute__((packed)) {
    VexaHalCryptoKeyHeader header;
    uint16_t length; /* capacity of data, 996 */
    uint8_t* data;
    VexaHalCryptoPartition partition;
    uint32_t address; /* flash offset of the record last read or written, VEXA_HAL_CRYPTO_ADDRESS_NONE */
} VexaHalCryptoKey;

#ifdef __cplusplus
static_assert(sizeof(VexaHalCryptoKeyHeader) == 28, "the record header is 28 bytes in flash");
#endif

/* A fresh record of the partition: magic set, size, type, flags, id and crc32 0, a zeroed buffer,
 * address none. */
VexaHalCryptoKey* vexa_hal_crypto_storage_alloc(VexaHalCryptoPartition partition);
/* Wipes the buffer and the header, then frees both. NULL crashes. */
void vexa_hal_crypto_storage_free(VexaHalCryptoKey* key);

/* Appends the record to the key's partition; with flags bit 0 the data is first wrapped in place (the
 * object then holds the wrapped data and size). On Ok, address names the record. Duplicate for a type
 * and id already stored, StorageFull when it does not fit, Fail for size 0, for data that cannot be
 * wrapped within the buffer and for flash failures, FailWrite when the read-back differs. Key non-null,
 * size at most 996 and magic intact (vexa_check). */
VexaHalCryptoStatus vexa_hal_crypto_storage_write(VexaHalCryptoKey* key);

/* Reads the record of that type and id in the key's partition into the key; address is where the walk
 * ended (the end marker when not found). ErrorCrc keeps the data read. Wrapped data stays wrapped. */
VexaHalCryptoStatus vexa_hal_crypto_storage_read(VexaHalCryptoKey* key, VexaHalCryptoKeyType type,
                                                 uint32_t id);

/* Reads the record after the one at address (the first when address is none) into the key, without a
 * CRC check. NotFound at the end marker, StorageFull at the partition's end. Magic intact (vexa_check). */
VexaHalCryptoStatus vexa_hal_crypto_storage_get_next_key(VexaHalCryptoKey* key);

/* Stores the public key (type 9 or 10, same id, flags bit 0 cleared) of a plain P-224 or P-256 private
 * key (type 7 or 8, vexa_check); the write's status. */
VexaHalCryptoStatus vexa_hal_crypto_storage_gen_asymmetric_pub_key(VexaHalCryptoKey* key);

/* Stores a DER CSR (type 11, same id, flags 0) signed by a plain P-256 private key (type 8, size 32,
 * flags bit 0 clear, vexa_check) for a subject such as "CN=name,O=org,C=country". Fail for a CSR above
 * 996 bytes; otherwise the write's status. */
VexaHalCryptoStatus vexa_hal_crypto_storage_gen_csr_der_ecdsa256(VexaHalCryptoKey* key,
                                                                 const char* subject_name);

/* Fills buf with size (1 to 1024, vexa_check) bytes of the processor's true random generator, retrying
 * a draw of repeated words up to 10 draws in all. */
VexaHalCryptoStatus vexa_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size);

/* The key-store lock, for code that reads, programs or erases the flash area without these calls.
 * Recursive; waits forever. */
void vexa_hal_crypto_storage_lock(void);
void vexa_hal_crypto_storage_unlock(void);

#ifdef __cplusplus
}

/* Holds the key-store lock for a scope. */
class VexaHalCryptoStorageLock {
public:
    VexaHalCryptoStorageLock() { vexa_hal_crypto_storage_lock(); }
    ~VexaHalCryptoStorageLock() { vexa_hal_crypto_storage_unlock(); }
    VexaHalCryptoStorageLock(const VexaHalCryptoStorageLock&) = delete;
    VexaHalCryptoStorageLock& operator=(const VexaHalCryptoStorageLock&) = delete;
};

/* A fresh record of the partition for a scope, released (wiped) at its end. */
class VexaHalCryptoScopedKey {
public:
    explicit VexaHalCryptoScopedKey(VexaHalCryptoPartition partition)
        : key_(vexa_hal_crypto_storage_alloc(partition)) {}
    ~VexaHalCryptoScopedKey() { vexa_hal_crypto_storage_free(key_); }
    VexaHalCryptoScopedKey(const VexaHalCryptoScopedKey&) = delete;
    VexaHalCryptoScopedKey& operator=(const VexaHalCryptoScopedKey&) = delete;
    VexaHalCryptoKey* operator->() const { return key_; }
    VexaHalCryptoKey* get() const { return key_; }

private:
    VexaHalCryptoKey* key_;
};
#endif

#endif
