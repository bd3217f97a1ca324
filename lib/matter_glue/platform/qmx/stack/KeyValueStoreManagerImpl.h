// The key-value store of the stack on the NVM service: string keys in 255 numbered slots, found through a
// map of 16-bit key hashes kept in RAM and saved as its own object. The map and the slots belong to the
// holder of the stack lock.

// The front end declares the class this header completes and defines its calls against it: whichever
// of the two is included first, the front end's class comes first and its calls last.
#ifndef QMX_KEY_VALUE_STORE_MANAGER_IMPL_H
#include "matter/KeyValueStoreManager.h"
#endif

#ifndef QMX_KEY_VALUE_STORE_MANAGER_IMPL_H
#define QMX_KEY_VALUE_STORE_MANAGER_IMPL_H

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/SystemLayer.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
    friend class KeyValueStoreManager;

public:
    // Slots, each one NVM object holding the key's characters followed by the value.
    static constexpr size_t kMaxEntries = 255;

    // The first call of the stack's start, in the Matter thread before the event loop runs: opens the
    // configuration store, applies the migrations, loads the key map (a missing map is an empty store;
    // another read error is returned) and starts the one-pass cleanup thread.
    CHIP_ERROR Init();

    // Deletes the key map and every slot with its recorded key length, ignoring failures, and empties
    // the map; a pending map save is dropped. Stack lock held (or the stack not yet started).
    void ErasePartition();
    // Rewrites the slots of the previous 120-entry map format with their keys and saves the new map.
    // CONFIG_NOT_FOUND when there is no map; an unreadable old map erases the store.
    CHIP_ERROR KvsMapMigration();

    // Writes the 510-byte map now; the NVM's error.
    static CHIP_ERROR ForceKeyMapSave();
    // (Re)starts the 2000 ms save timer, so a burst of changes is written once. Stack lock held.
    static void ScheduleKeyMapSave();
    static void OnScheduledKeyMapSave(System::Layer* systemLayer, void* appState);
    // Body of "KvsKeyMapCleanupTask": clears map entries whose slot object is gone, then saves the map
    // if it changed. Each check and clear holds the stack lock.
    static void KvsKeyMapCleanup(void* argument);

    static bool IsValidKvsNvm3Key(uint32_t nvm3Key);
    // 16 bits of the key's SHA-256, never 0 unless every pair of digest bytes is.
    static uint16_t hashKvsKeyString(const char* key);
    // The slot holding key, or with isSlotNeeded the first free one when key is absent.
    // PERSISTED_STORAGE_VALUE_NOT_FOUND when absent (and no slot wanted), PERSISTED_STORAGE_FAILED when
    // no slot is free.
    static CHIP_ERROR MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key,
                                      bool isSlotNeeded = false);

    static KeyValueStoreManagerImpl sInstance;

private:
    // INVALID_ARGUMENT for a NULL key. Under the stack lock.
    CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                    size_t offset_bytes = 0);
    // A new key's slot is recorded in the saved map before this returns; other changes are saved by the
    // timer.
    CHIP_ERROR _Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR _Delete(const char* key);
};

inline KeyValueStoreManager& KeyValueStoreMgr() {
    return KeyValueStoreManagerImpl::sInstance;
}

inline KeyValueStoreManagerImpl& KeyValueStoreMgrImpl() {
    return KeyValueStoreManagerImpl::sInstance;
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip

#endif  // QMX_KEY_VALUE_STORE_MANAGER_IMPL_H
