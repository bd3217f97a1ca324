/*
 * Stores key records in the network processor's common flash and derives keys from them. Each
 * partition holds a chain of records packed from its first offset, each a VexaHalCryptoKeyHeader
 * followed by header.size data bytes and the chain ending at an erased header word. walk follows
 * the chain for reads and for find_place, and get_next_key steps along it from the address kept in
 * the key. A write refuses duplicates and space that is not erased, wraps the data if the key is
 * flagged, stamps a CRC, programs the header and then the data, and reads both back. Public keys,
 * CSRs and random bytes come from PSA, mbedTLS and the TRNG.
 */
#include "vexa_hal_crypto_storage.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "core/mutex.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "sl_si91x_crypto.h"
#include "sl_si91x_driver.h"
#include "toolbox/crc32.h"
#include "vexa_chip_cpu.h"
#include "vexa_hal_crypto.h"

#define TAG "VexaHalCryptoStorage"

#ifndef VEXA_CRYPTO_TRNG_KEY
#error "VEXA_CRYPTO_TRNG_KEY (the build's four 32-bit words of the TRNG key) must be defined"
#endif

namespace {

constexpr uint32_t kHeaderSize = sizeof(VexaHalCryptoKeyHeader);
constexpr uint16_t kDataLength = VEXA_HAL_CRYPTO_KEY_DATA_LENGTH;
// The word an erased header starts with; a walk stops there as the end of the chain.
constexpr uint32_t kErased = 0xFFFFFFFF;
constexpr size_t kCrcHeaderBytes = 24;
constexpr size_t kCsrBufferSize = 2048;
constexpr size_t kMaxRandomSize = 1024;
constexpr uint32_t kRandomDraws = 10;
constexpr sl_status_t kTrngRepeatedWords = 0xB62;

constexpr psa_key_type_t kEccKeyPair = 0x7112;
constexpr psa_algorithm_t kEcdsaSha256 = 0x06000609;
constexpr psa_key_usage_t kUsageMessage = 0x0C00;
constexpr psa_key_usage_t kUsageMessageAndHash = 0x3C00;

uint32_t trng_key[4] = {VEXA_CRYPTO_TRNG_KEY};

struct PartitionLimits {
    uint32_t first;
    uint32_t last;  // the walk's limit: a header must end before it
};
// Inclusive offsets into the common flash, indexed by VexaHalCryptoPartition: the first partition
// spans 0x0000 to 0x3FFF and the second 0x4000 to 0x4FFF.
constexpr PartitionLimits kPartitions[] = {{0x0000, 0x3FFF}, {0x4000, 0x4FFF}};

// Made by the first caller; later callers see it through the atomic.
std::atomic<VexaMutex*> store_lock{nullptr};

VexaMutex* lock_instance() {
    // Fast path once the mutex exists; acquire pairs with the publishing exchange below.
    VexaMutex* lock = store_lock.load(std::memory_order_acquire);
    if (lock != nullptr) return lock;
    // Recursive, so a thread already holding the store may take it again.
    VexaMutex* fresh = vexa_mutex_alloc(VexaMutexTypeRecursive);
    // Two first callers may both allocate: the one whose exchange succeeds publishes its mutex,
    // and the other frees its own and returns the winner's, which the failed exchange loaded into
    // lock.
    if (store_lock.compare_exchange_strong(lock, fresh, std::memory_order_acq_rel)) return fresh;
    vexa_mutex_free(fresh);
    return lock;
}

const PartitionLimits& limits_of(VexaHalCryptoPartition partition) {
    // Any value from VexaHalCryptoPartitionMax on is logged and crashes; callers use this call as
    // a partition check before they touch flash.
    if (partition >= VexaHalCryptoPartitionMax) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Unsupported partition for key storage: %d", partition);
        vexa_crash(VEXA_CRASH_MESSAGE_FATAL);
    }
    return kPartitions[partition];
}

bool wrapped(VexaHalCryptoKeyFlag flags) {
    return (flags & VexaHalCryptoKeyFlagWrap) != 0;
}

bool is_hmac(VexaHalCryptoKeyType type) {
    // Relies on the HMAC types running contiguously from HmacSha1 to HmacSha512.
    return type >= VexaHalCryptoKeyTypeHmacSha1 && type <= VexaHalCryptoKeyTypeHmacSha512;
}

bool flash_read(uint32_t offset, void* buffer, uint32_t length) {
    const sl_status_t status =
        sl_si91x_command_to_read_common_flash(offset, length, static_cast<uint8_t*>(buffer));
    if (status == SL_STATUS_OK) return true;
    vexa_log_print_format(VexaLogLevelError, TAG, "Failed to read from NWP flash: 0x%08lx\r\n",
                          static_cast<unsigned long>(status));
    return false;
}

bool flash_program(uint32_t offset, const void* data, uint32_t length) {
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(offset, static_cast<const uint8_t*>(data), length, 0);
    if (status == SL_STATUS_OK) return true;
    vexa_log_print_format(VexaLogLevelError, TAG, "Failed to write to NWP flash: 0x%08lx\r\n",
                          static_cast<unsigned long>(status));
    return false;
}

uint32_t record_crc(const VexaHalCryptoKeyHeader& header, const uint8_t* data) {
    // Chains the CRC over the first kCrcHeaderBytes of the header and then over the whole data
    // buffer, so every byte past header.size must be zero on both write and read for the values to
    // agree.
    return crc32_calc_buffer(crc32_calc_buffer(0, &header, kCrcHeaderBytes), data, kDataLength);
}

// The header's data cannot be followed: a raw restore or failing flash put other bytes there.
VexaHalCryptoStatus damaged(uint32_t position, const VexaHalCryptoKeyHeader& header) {
    vexa_log_print_format(VexaLogLevelError, TAG, "Damaged key storage at 0x%08lx: word 0x%08lx, size %u",
                          static_cast<unsigned long>(position),
                          static_cast<unsigned long>(header.magic_number), unsigned{header.size});
    return VexaHalCryptoStatusFail;
}

// Reads the record header at position. Ok for a record, NotFound for the end marker, Fail for a read
// failure or damage. A size above the buffer, or one that runs past the partition's last byte, counts as
// damage: nothing is ever copied past the buffer, and a Main record is never read from User's bytes.
VexaHalCryptoStatus read_header(const PartitionLimits& limits, uint32_t position,
                                VexaHalCryptoKeyHeader& header) {
    // Example: in the first partition, position + kHeaderSize + size may be at most 0x4000, one
    // past its last byte 0x3FFF.
    if (!flash_read(position, &header, kHeaderSize)) return VexaHalCryptoStatusFail;
    if (header.magic_number == VEXA_HAL_CRYPTO_KEY_MAGIC && header.size <= kDataLength &&
        position + kHeaderSize + header.size <= limits.last + 1)
        return VexaHalCryptoStatusOk;
    // Only an erased magic word ends the chain; any other word, including a good magic with an
    // impossible size, is reported as damage.
    if (header.magic_number == kErased) return VexaHalCryptoStatusNotFound;
    return damaged(position, header);
}

// How a walk stopped: on the sought record, on the end marker, for lack of room for another
// header, or on a read failure or damage.
enum class WalkEnd : uint8_t { Match, EndMarker, UsedUp, Failed };

struct Walk {
    WalkEnd end;
    uint32_t position;
    VexaHalCryptoKeyHeader header;  // of the matching record
    // The position leaves no room before the limit: neither a place to write nor a record to read,
    // whatever the walk found there.
    bool at_limit;
};

// Follows the chain of the partition until the record of that type and id, the end marker or the end
// of the area.
Walk walk(VexaHalCryptoPartition partition, VexaHalCryptoKeyType type, uint32_t id) {
    const PartitionLimits& limits = limits_of(partition);
    // Value-initialised, so a walk that ends Failed returns at_limit false and the position of the
    // header that could not be read.
    Walk result{};
    result.position = limits.first;
    for (;;) {
        // No whole header fits before limits.last, so the chain is used up without an end marker.
        if (result.position + kHeaderSize > limits.last) {
            result.end = WalkEnd::UsedUp;
            break;
        }
        const VexaHalCryptoStatus status = read_header(limits, result.position, result.header);
        if (status == VexaHalCryptoStatusNotFound) {
            result.end = WalkEnd::EndMarker;
            break;
        }
        if (status != VexaHalCryptoStatusOk) {
            result.end = WalkEnd::Failed;
            return result;
        }
        // Only type and id identify a record; the walk fixes the partition.
        if (result.header.type == type && result.header.id == id) {
            result.end = WalkEnd::Match;
            break;
        }
        result.position += kHeaderSize + result.header.size;
    }
    // A position whose header would reach limits.last can take no new record and counts as no
    // found record.
    result.at_limit = result.position + kHeaderSize >= limits.last;
    return result;
}

// Reads size data bytes after the header at position into the key, zero past them as the CRC expects.
bool read_record_data(VexaHalCryptoKey* key, uint32_t position, uint16_t size) {
    // Zeroing the tail first makes the bytes past size match what record_crc expects; a size of 0
    // reads nothing.
    memset(key->data + size, 0, kDataLength - size);
    return size == 0 || flash_read(position + kHeaderSize, key->data, size);
}

// The stored length of the key's data once wrapped, or 0 when it cannot be wrapped within the buffer.
size_t wrapped_size_of(const VexaHalCryptoKey* key) {
    // Rounds up to 16: a 20-byte key is stored as 32 bytes, and a 32-byte key as 32.
    const size_t padded = (key->header.size + 15u) / 16u * 16u;
    if (is_hmac(key->header.type)) {
        // Past one block of its hash the processor pads a key to whole blocks, beyond what this holds.
        const bool wide = key->header.type >= VexaHalCryptoKeyTypeHmacSha384;
        // Example: a 70-byte HMAC-SHA-256 key is refused, while a 70-byte SHA-384 key passes and
        // pads to 80.
        if (key->header.size > (wide ? 128u : 64u)) return 0;
    }
    // The padded length must also fit the key's own buffer of length bytes.
    return padded <= key->length ? padded : 0;
}

// Wraps the key's data in place; the processor gives the length checked beforehand. False, the data
// untouched, when the processor refused.
bool wrap_in_place(VexaHalCryptoKey* key, size_t padded) {
    // A separate buffer because the wrap commands write a padded length that may exceed
    // header.size; it holds wrapped key bytes, so it is wiped before free.
    auto* temporary = static_cast<uint8_t*>(calloc(1, padded));
    vexa_check(temporary != nullptr);
    const uint32_t size = key->header.size;
    size_t stored = padded;
    bool wrapped_now = false;
    if (is_hmac(key->header.type)) {
        const auto mode =
            static_cast<VexaHalCryptoHmacShaMode>(key->header.type - VexaHalCryptoKeyTypeHmacSha1);
        wrapped_now = vexa_hal_crypto_hmac_wrap_key(size, key->data, mode, temporary, &stored);
        // wrapped_size_of has already ruled out keys past one hash block, where the processor pads
        // to whole blocks, so the length it returns must equal padded.
        vexa_assert(!wrapped_now || stored == padded);
    } else {
        wrapped_now = vexa_hal_crypto_wrap_key(size, key->data, temporary);
    }
    if (wrapped_now) {
        memcpy(key->data, temporary, stored);
        // header.size becomes the stored length, so the CRC and the programmed data cover the
        // wrapped bytes.
        key->header.size = static_cast<uint16_t>(stored);
    }
    memset(temporary, 0, padded);
    free(temporary);
    return wrapped_now;
}

// Finds where the record goes: the end marker, with room and erased bytes for size data bytes.
VexaHalCryptoStatus find_place(const VexaHalCryptoKey* key, uint16_t size, uint32_t& position) {
    const Walk found = walk(key->partition, key->header.type, key->header.id);
    position = found.position;
    if (found.end == WalkEnd::Failed) return VexaHalCryptoStatusFail;
    // The checks run in this order: a read failure, then no room at the position, then a
    // duplicate, then a chain used up without an end marker.
    if (found.at_limit) return VexaHalCryptoStatusStorageFull;
    if (found.end == WalkEnd::Match) return VexaHalCryptoStatusDuplicate;
    if (found.end != WalkEnd::EndMarker) return VexaHalCryptoStatusStorageFull;
    // The whole record, header and data as stored, must end before limits.last.
    if (position + kHeaderSize + size > limits_of(key->partition).last) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Key exceeds storage limits");
        return VexaHalCryptoStatusStorageFull;
    }
    uint8_t chunk[64];
    // Reads the place back in 64-byte chunks and requires every byte to be 0xFF, so a total of 100
    // bytes reads 64 then 36; any other byte fails instead of being programmed over.
    for (uint32_t done = 0, total = kHeaderSize + size; done < total; done += sizeof(chunk)) {
        const uint32_t length = total - done < sizeof(chunk) ? total - done : sizeof(chunk);
        if (!flash_read(position + done, chunk, length)) return VexaHalCryptoStatusFail;
        for (uint32_t i = 0; i < length; ++i)
            if (chunk[i] != 0xFF) return VexaHalCryptoStatusFail;
    }
    return VexaHalCryptoStatusOk;
}

VexaHalCryptoStatus log_place_failure(const VexaHalCryptoKey* key, VexaHalCryptoStatus status) {
    if (status == VexaHalCryptoStatusDuplicate) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Key with type %d and id 0x%08lx already exists",
                              static_cast<int>(key->header.type), static_cast<unsigned long>(key->header.id));
    } else if (status == VexaHalCryptoStatusStorageFull) {
        vexa_log_print_format(VexaLogLevelError, TAG, "No free space for key storage");
    } else {
        vexa_log_print_format(VexaLogLevelError, TAG, "Failed to find a clean place for key storage: %d",
                              static_cast<int>(status));
    }
    return status;
}

// Reads the record at position back and compares it with what was written.
VexaHalCryptoStatus verify_written(const VexaHalCryptoKey* key, uint32_t position) {
    // A scratch key of the same partition, zeroed past the size it reads, so it can be compared
    // buffer for buffer.
    VexaHalCryptoKey* check = vexa_hal_crypto_storage_alloc(key->partition);
    VexaHalCryptoStatus status = VexaHalCryptoStatusOk;
    if (!flash_read(position, &check->header, kHeaderSize) ||
        !read_record_data(check, position, key->header.size)) {
        status = VexaHalCryptoStatusFail;
    } else if (memcmp(&check->header, &key->header, kHeaderSize) != 0 ||
               memcmp(check->data, key->data, kDataLength) != 0) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Failed to write key\r\n");
        status = VexaHalCryptoStatusFailWrite;
    }
    vexa_hal_crypto_storage_free(check);
    return status;
}

// Logs a PSA result: the failure with its status, or the success at Debug.
bool psa_succeeded(psa_status_t status, const char* failure_format, const char* success) {
    if (status != PSA_SUCCESS) {
        vexa_log_print_format(VexaLogLevelError, TAG, failure_format, static_cast<long>(status));
        return false;
    }
    vexa_log_print_format(VexaLogLevelDebug, TAG, "%s", success);
    return true;
}

bool psa_ready() {
    return psa_succeeded(psa_crypto_init(), "PSA crypto library initialization failed with error: %ld",
                         "PSA crypto library initialization Success");
}

// A volatile P-224 or P-256 key pair in PSA from the plain private key, destroyed with the object.
class PsaKey {
public:
    // Imports header.size bytes of the key's data; when PSA refuses, the failure is logged, id_
    // stays 0 and imported() is false.
    PsaKey(const VexaHalCryptoKey* key, size_t bits, psa_key_usage_t usage) {
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, kEccKeyPair);
        psa_set_key_bits(&attributes, bits);
        psa_set_key_usage_flags(&attributes, usage);
        psa_set_key_algorithm(&attributes, kEcdsaSha256);
        const psa_status_t status = psa_import_key(&attributes, key->data, key->header.size, &id_);
        psa_reset_key_attributes(&attributes);
        imported_ = psa_succeeded(status, "Import Key failed with error: status %ld", "Import Key success");
    }

    ~PsaKey() {
        // Only an imported key not yet destroyed is destroyed, so an explicit destroy() followed
        // by destruction frees nothing twice.
        if (imported_) (void)destroy();
    }

    PsaKey(const PsaKey&) = delete;
    PsaKey& operator=(const PsaKey&) = delete;

    bool imported() const { return imported_; }
    psa_key_id_t id() const { return id_; }

    bool destroy() {
        // Cleared first, so the destructor does not retry even a failed destroy.
        imported_ = false;
        return psa_succeeded(psa_destroy_key(id_), "Destroy Key failed with error : %ld",
                             "Destroy Key Success");
    }

private:
    psa_key_id_t id_ = 0;
    bool imported_ = false;
};

}  // namespace

extern "C" {

void vexa_hal_crypto_storage_lock(void) {
    vexa_check(vexa_mutex_acquire(lock_instance(), VexaWaitForever) == VexaStatusOk);
}

void vexa_hal_crypto_storage_unlock(void) {
    vexa_check(vexa_mutex_release(lock_instance()) == VexaStatusOk);
}

VexaHalCryptoKey* vexa_hal_crypto_storage_alloc(VexaHalCryptoPartition partition) {
    (void)limits_of(partition);
    auto* key = static_cast<VexaHalCryptoKey*>(calloc(1, sizeof(VexaHalCryptoKey)));
    auto* data = static_cast<uint8_t*>(calloc(1, kDataLength));
    vexa_check(key != nullptr && data != nullptr);
    // The magic is set so write and get_next_key accept the record; the reserved fields start as
    // all ones.
    key->header.magic_number = VEXA_HAL_CRYPTO_KEY_MAGIC;
    key->header.reserved = 0xFFFF;
    key->header.reserved1 = 0xFFFFFFFF;
    key->length = kDataLength;
    key->data = data;
    key->partition = partition;
    // ADDRESS_NONE makes the first get_next_key start at the partition's first offset.
    key->address = VEXA_HAL_CRYPTO_ADDRESS_NONE;
    return key;
}

void vexa_hal_crypto_storage_free(VexaHalCryptoKey* key) {
    vexa_check(key != nullptr);
    // Data and header are wiped before free so no key bytes stay in freed heap.
    memset(key->data, 0, key->length);
    memset(&key->header, 0, kHeaderSize);
    free(key->data);
    free(key);
}

VexaHalCryptoStatus vexa_hal_crypto_storage_write(VexaHalCryptoKey* key) {
    // header.size must fit the buffer and the magic must be the one alloc sets; a bad partition
    // crashes in limits_of.
    vexa_check(key != nullptr && key->header.size <= key->length);
    vexa_check(key->header.magic_number == VEXA_HAL_CRYPTO_KEY_MAGIC);
    (void)limits_of(key->partition);
    VexaHalCryptoStorageLock lock;

    // Refused before flash is touched: an empty record's header would make its type and id a Duplicate
    // until the partition is wiped, and wrapped data must fit the buffer it is wrapped into.
    if (key->header.size == 0) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Key with type %d and id 0x%08lx has no data",
                              static_cast<int>(key->header.type), static_cast<unsigned long>(key->header.id));
        return VexaHalCryptoStatusFail;
    }
    // The length the record will take in flash: the plain size, or for a wrapped key the padded
    // size computed before the processor is asked.
    size_t stored_size = key->header.size;
    if (wrapped(key->header.flags)) {
        stored_size = wrapped_size_of(key);
        if (stored_size == 0) {
            vexa_log_print_format(VexaLogLevelError, TAG, "Key with type %d and size %u cannot be wrapped",
                                  static_cast<int>(key->header.type), unsigned{key->header.size});
            return VexaHalCryptoStatusFail;
        }
    }

    // The place must hold the data as stored, wrapped or not.
    uint32_t position = 0;
    // The place is found before wrapping, so a duplicate or full partition costs no processor
    // command and leaves the data plain.
    const VexaHalCryptoStatus placed = find_place(key, static_cast<uint16_t>(stored_size), position);
    if (placed != VexaHalCryptoStatusOk) return log_place_failure(key, placed);

    // From here on the caller's key is changed: its data holds the wrapped bytes and header.size
    // the stored length, even if programming fails afterwards.
    if (wrapped(key->header.flags) && !wrap_in_place(key, stored_size)) return VexaHalCryptoStatusFail;
    // The CRC is stamped after wrapping so it covers the bytes that are actually programmed.
    key->header.crc32 = record_crc(key->header, key->data);

    // The header goes first and then the data; address is set once both are programmed, and the
    // read-back decides the result.
    if (!flash_program(position, &key->header, kHeaderSize)) return VexaHalCryptoStatusFail;
    if (!flash_program(position + kHeaderSize, key->data, key->header.size)) return VexaHalCryptoStatusFail;
    key->address = position;
    return verify_written(key, position);
}

VexaHalCryptoStatus vexa_hal_crypto_storage_read(VexaHalCryptoKey* key, VexaHalCryptoKeyType type,
                                                 uint32_t id) {
    vexa_check(key != nullptr);
    VexaHalCryptoStorageLock lock;
    const Walk found = walk(key->partition, type, id);
    // The address is set even when nothing matches, to the position where the walk ended.
    key->address = found.position;
    if (found.end == WalkEnd::Failed) return VexaHalCryptoStatusFail;
    // A match at a position with no room left is treated as absent.
    if (found.end != WalkEnd::Match || found.at_limit) return VexaHalCryptoStatusNotFound;

    key->header = found.header;
    if (!read_record_data(key, found.position, found.header.size)) return VexaHalCryptoStatusFail;
    // The CRC covers the data as stored, so a wrapped key is checked in its wrapped form.
    if (record_crc(key->header, key->data) != key->header.crc32) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Error: Key CRC32 mismatch for read key\r\n");
        return VexaHalCryptoStatusErrorCrc;
    }
    return VexaHalCryptoStatusOk;
}

VexaHalCryptoStatus vexa_hal_crypto_storage_get_next_key(VexaHalCryptoKey* key) {
    vexa_check(key != nullptr && key->header.magic_number == VEXA_HAL_CRYPTO_KEY_MAGIC);
    const PartitionLimits& limits = limits_of(key->partition);
    VexaHalCryptoStorageLock lock;
    // A fresh key starts at first; otherwise the step lands just past the current record, so
    // header.size must still be the size read at key->address.
    const uint32_t position = key->address == VEXA_HAL_CRYPTO_ADDRESS_NONE
                                  ? limits.first
                                  : key->address + kHeaderSize + key->header.size;
    // StorageFull here means the iteration ran out of room without an end marker; an end marker
    // gives NotFound from read_header.
    if (position + kHeaderSize >= limits.last) return VexaHalCryptoStatusStorageFull;

    VexaHalCryptoKeyHeader header;
    const VexaHalCryptoStatus status = read_header(limits, position, header);
    if (status != VexaHalCryptoStatusOk) return status;
    key->header = header;
    if (!read_record_data(key, position, header.size)) return VexaHalCryptoStatusFail;
    // address advances only after the data is read, so a failed step can be retried from the same
    // record.
    key->address = position;
    return VexaHalCryptoStatusOk;
}

VexaHalCryptoStatus vexa_hal_crypto_storage_gen_asymmetric_pub_key(VexaHalCryptoKey* key) {
    vexa_check(key != nullptr && key->header.magic_number == VEXA_HAL_CRYPTO_KEY_MAGIC);
    vexa_check(key->header.type == VexaHalCryptoKeyTypeEcdsaPriv224 ||
               key->header.type == VexaHalCryptoKeyTypeEcdsaPriv256);
    VexaHalCryptoStorageLock lock;
    const bool p224 = key->header.type == VexaHalCryptoKeyTypeEcdsaPriv224;
    // A scratch key in the same partition that receives the exported point and is then written.
    VexaHalCryptoScopedKey public_key(key->partition);
    if (!psa_ready()) return VexaHalCryptoStatusFail;

    PsaKey pair(key, p224 ? 224 : 256, kUsageMessage);
    if (!pair.imported()) return VexaHalCryptoStatusFail;
    size_t exported = 0;
    // The key lives in PSA's software: its public point is a multiplication on this core.
    vexa_chip_cpu_work(p224 ? VexaChipCpuP224Keygen : VexaChipCpuP256Keygen, 1);
    // The point is exported straight into the scratch key's data buffer, bounded by its length.
    if (!psa_succeeded(psa_export_public_key(pair.id(), public_key->data, public_key->length, &exported),
                       "Exporting a Public Key from Private key Failed with error: %ld",
                       "Export Public Key from Private Key Success"))
        return VexaHalCryptoStatusFail;
    // Uncompressed point lengths, 57 or 65, the same sizes vexa_hal_crypto_ecdsa_verify_init
    // accepts.
    vexa_check(exported == (p224 ? 57u : 65u));
    // Destroyed explicitly so that a PSA failure is reported; the destructor then does nothing.
    if (!pair.destroy()) return VexaHalCryptoStatusFail;

    public_key->header.type = p224 ? VexaHalCryptoKeyTypeEcdsaPub224 : VexaHalCryptoKeyTypeEcdsaPub256;
    public_key->header.id = key->header.id;
    // The public key takes the private key's id and its flags without the wrap flag, so it is
    // stored in the clear; writing it when that type and id already exist gives Duplicate.
    public_key->header.flags = key->header.flags & ~static_cast<uint32_t>(VexaHalCryptoKeyFlagWrap);
    public_key->header.size = static_cast<uint16_t>(exported);
    return vexa_hal_crypto_storage_write(public_key.get());
}

VexaHalCryptoStatus vexa_hal_crypto_storage_gen_csr_der_ecdsa256(VexaHalCryptoKey* key,
                                                                 const char* subject_name) {
    vexa_check(key != nullptr && subject_name != nullptr);
    // Only a plain 32-byte P-256 private key is accepted.
    vexa_check(key->header.type == VexaHalCryptoKeyTypeEcdsaPriv256 && key->header.size == 32);
    vexa_check(!wrapped(key->header.flags));
    VexaHalCryptoStorageLock lock;
    VexaHalCryptoScopedKey csr(key->partition);
    struct Buffer {
        // The DER buffer is freed when output leaves scope, on every return path.
        uint8_t* bytes = static_cast<uint8_t*>(calloc(1, kCsrBufferSize));
        ~Buffer() { free(bytes); }
    } output;
    vexa_check(output.bytes != nullptr);
    if (!psa_ready()) return VexaHalCryptoStatusFail;

    PsaKey pair(key, 256, kUsageMessageAndHash);
    if (!pair.imported()) return VexaHalCryptoStatusFail;

    struct Writer {
        mbedtls_x509write_csr csr;
        mbedtls_pk_context pk;
        Writer() {
            mbedtls_x509write_csr_init(&csr);
            mbedtls_pk_init(&pk);
        }
        ~Writer() {
            mbedtls_x509write_csr_free(&csr);
            mbedtls_pk_free(&pk);
        }
    } writer;
    int result = mbedtls_x509write_csr_set_subject_name(&writer.csr, subject_name);
    if (result != 0) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Failed to set subject name for CSR: %d", result);
        return VexaHalCryptoStatusFail;
    }
    vexa_log_print_format(VexaLogLevelDebug, TAG, "Subject name set for CSR: %s", subject_name);
    mbedtls_x509write_csr_set_md_alg(&writer.csr, MBEDTLS_MD_SHA256);
    // The pk context refers to the PSA key by id, so pair must stay imported until the DER is
    // written.
    result = mbedtls_pk_setup_opaque(&writer.pk, pair.id());
    if (result != 0) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Failed to setup key context for CSR: %d", result);
        return VexaHalCryptoStatusFail;
    }
    vexa_log_print_format(VexaLogLevelDebug, TAG, "Key context setup for CSR");
    mbedtls_x509write_csr_set_key(&writer.csr, &writer.pk);

    // The signature comes from PSA's own generator, so the writer needs no random callback. The DER
    // lands at the end of the buffer. The writer has PSA derive the request's public key and sign it,
    // both in software on this core.
    vexa_chip_cpu_work(VexaChipCpuP256Keygen, 1);
    vexa_chip_cpu_work(VexaChipCpuP256Sign, 1);
    // A negative result is an mbedTLS error; otherwise the result is the DER's length.
    result = mbedtls_x509write_csr_der(&writer.csr, output.bytes, kCsrBufferSize, nullptr, nullptr);
    if (result < 0) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Failed to generate CSR DER: %d", result);
        return VexaHalCryptoStatusFail;
    }
    vexa_log_print_format(VexaLogLevelDebug, TAG, "CSR DER generated successfully");
    // The DER must also fit the key buffer that will store it before it is copied.
    if (static_cast<size_t>(result) > csr->length) {
        vexa_log_print_format(VexaLogLevelError, TAG, "CSR DER of %d bytes exceeds the key buffer", result);
        return VexaHalCryptoStatusFail;
    }

    csr->header.type = VexaHalCryptoKeyTypeCsrDerEcdsa256;
    csr->header.id = key->header.id;
    csr->header.flags = 0;
    csr->header.size = static_cast<uint16_t>(result);
    // A 200-byte DER, for example, starts at offset 2048 - 200 = 1848.
    memcpy(csr->data, output.bytes + kCsrBufferSize - result, static_cast<size_t>(result));
    return vexa_hal_crypto_storage_write(csr.get());
}

VexaHalCryptoStatus vexa_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size) {
    // size must run from 1 to kMaxRandomSize, 1024; 0 or a larger size crashes.
    vexa_check(buf != nullptr && size >= 1 && size <= kMaxRandomSize);
    VexaHalCryptoStorageLock lock;
    // Entropy is checked and the build's TRNG key programmed on every call, before any draw.
    sl_status_t status = sl_si91x_trng_entropy();
    if (status != SL_STATUS_OK) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Failed to check TRNG entropy: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return VexaHalCryptoStatusFail;
    }
    status = sl_si91x_trng_program_key(trng_key, 4);
    if (status != SL_STATUS_OK) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Failed to program TRNG key: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return VexaHalCryptoStatusFail;
    }
    // A draw whose words repeat is refused by the processor; a fresh draw usually passes.
    uint32_t draws = 0;
    do {
        status = sl_si91x_trng_get_random_num(reinterpret_cast<uint32_t*>(buf), static_cast<uint16_t>(size));
    } while (status == kTrngRepeatedWords && ++draws < kRandomDraws);
    if (status != SL_STATUS_OK) {
        vexa_log_print_format(VexaLogLevelError, TAG, "Failed to get random numbers: 0x%08lx\r\n",
                              static_cast<unsigned long>(status));
        return VexaHalCryptoStatusFail;
    }
    return VexaHalCryptoStatusOk;
}

}  // extern "C"
