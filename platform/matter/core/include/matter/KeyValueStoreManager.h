#pragma once

// The stack's persistent store of string-keyed values. This front end forwards statically to the
// platform's KeyValueStoreManagerImpl.

#include <stddef.h>

#include "matter/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl;

class KeyValueStoreManager {
public:
    // Reads from offset_bytes on; BUFFER_TOO_SMALL with the first value_size bytes when the rest does
    // not fit; PERSISTED_STORAGE_VALUE_NOT_FOUND for an absent key.
    CHIP_ERROR Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                   size_t offset_bytes = 0);
    CHIP_ERROR Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR Delete(const char* key);

protected:
    KeyValueStoreManager() = default;
    ~KeyValueStoreManager() = default;
};

KeyValueStoreManager& KeyValueStoreMgr();
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl();

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip

#include "KeyValueStoreManagerImpl.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

inline CHIP_ERROR KeyValueStoreManager::Get(const char* key, void* value, size_t value_size,
                                            size_t* read_bytes_size, size_t offset_bytes) {
    return static_cast<KeyValueStoreManagerImpl*>(this)->_Get(key, value, value_size, read_bytes_size,
                                                              offset_bytes);
}

inline CHIP_ERROR KeyValueStoreManager::Put(const char* key, const void* value, size_t value_size) {
    return static_cast<KeyValueStoreManagerImpl*>(this)->_Put(key, value, value_size);
}

inline CHIP_ERROR KeyValueStoreManager::Delete(const char* key) {
    return static_cast<KeyValueStoreManagerImpl*>(this)->_Delete(key);
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
