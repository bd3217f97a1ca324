#include "KeyValueStoreManagerImpl.h"

#include <string.h>

#include "MigrationManager.h"
#include "PlatformManagerImpl.h"
#include "SilabsConfig.h"
#include "core/thread.h"
#include "matter/CHIPCryptoPAL.h"
#include "matter/CHIPMem.h"
#include "matter/CodeUtils.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

using Internal::SilabsConfig;

KeyValueStoreManagerImpl KeyValueStoreManagerImpl::sInstance;

namespace {

// Entry i is the hash of slot i's key, 0 for a free slot. Saved as is: the chip and the simulation are
// both little-endian, which is the saved format.
uint16_t mKvsKeyMap[KeyValueStoreManagerImpl::kMaxEntries];

constexpr System::Clock::Milliseconds32 kKeyMapSaveDelay{2000};
constexpr size_t kCleanupStackSize = 2048;

// Slot i's key length as a uint16, in the range reserved beside the slots. A slot written before
// lengths were recorded has none and is compared by its leading characters only.
constexpr SilabsConfig::Key kConfigKey_KvsFirstKeyLength =
    SilabsConfig::ConfigKey(SilabsConfig::kMatterKvs_ExtendedRange, 0x01);

// The previous map: 120 NUL-terminated keys of up to 32 characters, entry i naming slot i, whose record
// held only the value.
constexpr size_t kOldMapEntries = 120;
constexpr size_t kOldMapEntrySize = 33;

SilabsConfig::Key SlotKey(size_t slot) {
    return SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<SilabsConfig::Key>(slot);
}

SilabsConfig::Key KeyLengthKey(size_t slot) {
    return kConfigKey_KvsFirstKeyLength + static_cast<SilabsConfig::Key>(slot);
}

// Writes slot's record, its key's length first so a cut in between leaves the slot as it was (still
// free in the map, whatever its length object says).
CHIP_ERROR WriteRecord(size_t slot, const char* key, size_t keyLen, const void* value, size_t valueSize,
                       bool recordLength) {
    VerifyOrReturnError(keyLen <= UINT16_MAX && valueSize <= SIZE_MAX - keyLen, CHIP_ERROR_INVALID_ARGUMENT);
    const size_t recordSize = keyLen + valueSize;
    // The heap refuses zero-byte blocks.
    auto* record = static_cast<uint8_t*>(Platform::MemoryAlloc(recordSize > 0 ? recordSize : 1));
    memcpy(record, key, keyLen);
    if (valueSize > 0) memcpy(record + keyLen, value, valueSize);
    CHIP_ERROR err = CHIP_NO_ERROR;
    if (recordLength) err = SilabsConfig::WriteConfigValue(KeyLengthKey(slot), static_cast<uint16_t>(keyLen));
    if (err.IsSuccess()) err = SilabsConfig::WriteConfigValueBin(SlotKey(slot), record, recordSize);
    Platform::MemoryFree(record);
    return err;
}

int32_t CleanupThread(void* context) {
    KeyValueStoreManagerImpl::KvsKeyMapCleanup(context);
    return 0;
}

void FreeWhenStopped(VexaThread* thread, VexaThreadState state, void* context) {
    (void)context;
    if (state == VexaThreadStateStopped) vexa_thread_free(thread);
}

}  // namespace

CHIP_ERROR KeyValueStoreManagerImpl::Init() {
    ReturnErrorOnFailure(SilabsConfig::Init());
    (void)Silabs::MigrationManager::GetMigrationInstance().applyMigrations();

    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    size_t outLen = 0;
    const CHIP_ERROR err =
        SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap,
                                         reinterpret_cast<uint8_t*>(mKvsKeyMap), sizeof(mKvsKeyMap), outLen);
    VerifyOrReturnError(err.IsSuccess() || err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND, err);

    // At the lowest priority the thread first runs once the Matter thread blocks, by which time the
    // stack start has created the stack lock it takes.
    VexaThread* thread =
        vexa_thread_alloc_ex("KvsKeyMapCleanupTask", kCleanupStackSize, CleanupThread, nullptr);
    vexa_thread_set_priority(thread, VexaThreadPriorityLowest);
    vexa_thread_set_state_callback(thread, FreeWhenStopped);
    vexa_thread_start(thread);
    return CHIP_NO_ERROR;
}

bool KeyValueStoreManagerImpl::IsValidKvsNvm3Key(uint32_t nvm3Key) {
    return nvm3Key >= SilabsConfig::kConfigKey_KvsFirstKeySlot &&
           nvm3Key <= SilabsConfig::kConfigKey_KvsLastKeySlot;
}

uint16_t KeyValueStoreManagerImpl::hashKvsKeyString(const char* key) {
    uint8_t digest[32];
    (void)Crypto::Hash_SHA256(reinterpret_cast<const uint8_t*>(key), strlen(key), digest);
    for (size_t i = 0; i + 1 < sizeof(digest); ++i) {
        const uint16_t hash = static_cast<uint16_t>(digest[i] | (digest[i + 1] << 8));
        if (hash != 0) return hash;
    }
    return 0;
}

CHIP_ERROR KeyValueStoreManagerImpl::MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key,
                                                     bool isSlotNeeded) {
    const size_t keyLen = strlen(key);
    char* stored = nullptr;
    size_t freeSlot = kMaxEntries;
    CHIP_ERROR result = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    for (size_t slot = 0; slot < kMaxEntries; ++slot) {
        if (mKvsKeyMap[slot] == hash) {
            if (stored == nullptr) stored = static_cast<char*>(Platform::MemoryAlloc(keyLen + 1));
            memset(stored, 0, keyLen + 1);
            size_t outLen = 0;
            CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(
                SlotKey(slot), reinterpret_cast<uint8_t*>(stored), keyLen, outLen);
            // The NVM service answers a failed look-up as a missing object: asked once more before the
            // slot counts as a shadow, else a put would store a key that is there a second time.
            if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND)
                err = SilabsConfig::ReadConfigValueBin(SlotKey(slot), reinterpret_cast<uint8_t*>(stored),
                                                       keyLen, outLen);
            if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
                ChipLogError(DeviceLayer,
                             "Key Hash with no associated NVM3 entry - potential Shadow key detected");
                continue;
            }
            // A record longer than the key reads as too big for the buffer. Any other failure leaves open
            // whether this slot holds the key: a free slot handed out now would get a second copy of it.
            if (!err.IsSuccess() && err != CHIP_ERROR_BUFFER_TOO_SMALL) {
                result = err;
                break;
            }
            // A recorded length tells a key from a longer one that starts with it.
            uint16_t storedLen = 0;
            const CHIP_ERROR lengthErr = SilabsConfig::ReadConfigValue(KeyLengthKey(slot), storedLen);
            if (!lengthErr.IsSuccess() && lengthErr != CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
                result = lengthErr;
                break;
            }
            const bool lengthKnown = lengthErr.IsSuccess();
            if (outLen == keyLen && memcmp(stored, key, keyLen) == 0 &&
                (!lengthKnown || storedLen == keyLen)) {
                nvm3Key = SlotKey(slot);
                result = CHIP_NO_ERROR;
                break;
            }
        }
        if (isSlotNeeded && freeSlot == kMaxEntries && mKvsKeyMap[slot] == 0) freeSlot = slot;
    }
    if (stored != nullptr) Platform::MemoryFree(stored);
    if (result != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND || !isSlotNeeded) return result;
    VerifyOrReturnError(freeSlot < kMaxEntries, CHIP_ERROR_PERSISTED_STORAGE_FAILED);
    nvm3Key = SlotKey(freeSlot);
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* value, size_t value_size,
                                          size_t* read_bytes_size, size_t offset_bytes) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    uint32_t nvm3Key = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key));
    const size_t keyLen = strlen(key);
    VerifyOrReturnError(offset_bytes <= SIZE_MAX - keyLen, CHIP_ERROR_INVALID_ARGUMENT);
    size_t outLen = 0;
    CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(nvm3Key, static_cast<uint8_t*>(value), value_size,
                                                      outLen, keyLen + offset_bytes);
    if (read_bytes_size != nullptr) *read_bytes_size = outLen;
    if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) err = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    return err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, size_t value_size) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(value != nullptr || value_size == 0, CHIP_ERROR_INVALID_ARGUMENT);
    const uint16_t hash = hashKvsKeyString(key);
    uint32_t nvm3Key = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hash, nvm3Key, true));
    const size_t slot = nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot;
    const bool newSlot = mKvsKeyMap[slot] == 0;

    ReturnErrorOnFailure(WriteRecord(slot, key, strlen(key), value, value_size, newSlot));
    // An update leaves the map as it is: nothing to save.
    if (!newSlot) return CHIP_NO_ERROR;
    mKvsKeyMap[slot] = hash;
    // A new key is found only through the saved map: saved later, a restart in between would lose the
    // key and hand its slot to the next new key.
    const CHIP_ERROR err = ForceKeyMapSave();
    if (!err.IsSuccess()) ScheduleKeyMapSave();
    return err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    const uint16_t hash = hashKvsKeyString(key);
    uint32_t nvm3Key = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hash, nvm3Key));
    // Every copy: an earlier boot may have left the key in two slots.
    for (size_t copies = 0; copies < kMaxEntries; ++copies) {
        ReturnErrorOnFailure(SilabsConfig::ClearConfigValue(nvm3Key));
        const size_t slot = nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot;
        // The length goes too, else every key ever deleted keeps an object (a new key's put writes it
        // again).
        (void)SilabsConfig::ClearConfigValue(KeyLengthKey(slot));
        mKvsKeyMap[slot] = 0;
        ScheduleKeyMapSave();
        const CHIP_ERROR err = MapKvsKeyToNvm3(key, hash, nvm3Key);
        if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) break;
        ReturnErrorOnFailure(err);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::ForceKeyMapSave() {
    return SilabsConfig::WriteConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap,
                                             reinterpret_cast<const uint8_t*>(mKvsKeyMap),
                                             sizeof(mKvsKeyMap));
}

void KeyValueStoreManagerImpl::ScheduleKeyMapSave() {
    (void)SystemLayer().StartTimer(kKeyMapSaveDelay, OnScheduledKeyMapSave, nullptr);
}

void KeyValueStoreManagerImpl::OnScheduledKeyMapSave(System::Layer* systemLayer, void* appState) {
    (void)systemLayer;
    (void)appState;
    (void)ForceKeyMapSave();
}

void KeyValueStoreManagerImpl::KvsKeyMapCleanup(void* argument) {
    (void)argument;
    bool cleared = false;
    for (size_t slot = 0; slot < kMaxEntries; ++slot) {
        // A free slot needs no lock: an entry the Matter thread sets meanwhile belongs to a record it
        // has just written.
        if (__atomic_load_n(&mKvsKeyMap[slot], __ATOMIC_RELAXED) == 0) continue;
        // Checked and cleared in one hold of the lock: between the two, a delete and a put could hand
        // the slot to another key.
        PlatformMgr().LockChipStack();
        if (mKvsKeyMap[slot] != 0 && !SilabsConfig::ConfigValueExists(SlotKey(slot))) {
            mKvsKeyMap[slot] = 0;
            cleared = true;
        }
        PlatformMgr().UnlockChipStack();
    }
    if (cleared) {
        PlatformMgr().LockChipStack();
        (void)ForceKeyMapSave();
        PlatformMgr().UnlockChipStack();
    }
}

void KeyValueStoreManagerImpl::ErasePartition() {
    for (SilabsConfig::Key key = SilabsConfig::kConfigKey_KvsStringKeyMap;
         key <= SilabsConfig::kMaxConfigKey_MatterKvs; ++key) {
        (void)SilabsConfig::ClearConfigValue(key);
    }
    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    // A save still pending would bring the map object back.
    SystemLayer().CancelTimer(OnScheduledKeyMapSave, nullptr);
}

CHIP_ERROR KeyValueStoreManagerImpl::KvsMapMigration() {
    constexpr size_t kOldMapSize = kOldMapEntries * kOldMapEntrySize;
    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    auto* oldMap = static_cast<char*>(Platform::MemoryAlloc(kOldMapSize));
    memset(oldMap, 0, kOldMapSize);
    size_t outLen = 0;
    const CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(
        SilabsConfig::kConfigKey_KvsStringKeyMap, reinterpret_cast<uint8_t*>(oldMap), kOldMapSize, outLen);
    if (!err.IsSuccess()) {
        if (err != CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
            ChipLogError(DeviceLayer, "Migration failed ! Kvs Key map could not be recovered %lx",
                         err.Format());
            ErasePartition();
        }
        Platform::MemoryFree(oldMap);
        return err;
    }
    // The map in today's format: the migration ended before a power cut that kept its counter from
    // being stored. Read as the old map, it would put garbage keys in front of every record.
    if (outLen == sizeof(mKvsKeyMap)) {
        Platform::MemoryFree(oldMap);
        return CHIP_NO_ERROR;
    }
    for (size_t slot = 0; slot < kOldMapEntries; ++slot) {
        char key[kOldMapEntrySize + 1] = {};
        memcpy(key, oldMap + slot * kOldMapEntrySize, kOldMapEntrySize);
        size_t valueSize = 0;
        if (key[0] == 0 || !SilabsConfig::ConfigValueExists(SlotKey(slot), valueSize)) continue;
        const size_t keyLen = strlen(key);
        auto* value = static_cast<uint8_t*>(Platform::MemoryAlloc(valueSize > 0 ? valueSize : 1));
        size_t readSize = 0;
        if (SilabsConfig::ReadConfigValueBin(SlotKey(slot), value, valueSize, readSize).IsSuccess()) {
            // A record with the key in front was rewritten by a run that a power cut ended: the
            // record is written before its length, so the length is all it may lack.
            const bool rewritten = readSize >= keyLen && memcmp(value, key, keyLen) == 0;
            const CHIP_ERROR err =
                rewritten ? SilabsConfig::WriteConfigValue(KeyLengthKey(slot), static_cast<uint16_t>(keyLen))
                          : WriteRecord(slot, key, keyLen, value, readSize, false);
            // A slot that cannot be rewritten keeps its old record and gets no entry: an entry would make
            // its key find a record without the key in front.
            if (err.IsSuccess() && !rewritten)
                (void)SilabsConfig::WriteConfigValue(KeyLengthKey(slot), static_cast<uint16_t>(keyLen));
            if (err.IsSuccess()) mKvsKeyMap[slot] = hashKvsKeyString(key);
        }
        Platform::MemoryFree(value);
    }
    Platform::MemoryFree(oldMap);
    return ForceKeyMapSave();
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
