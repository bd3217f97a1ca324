// The key-value store of the stack on the NVM service.

// The front end declares the class this header completes and defines its calls against it: whichever
// of the two is included first, the front end's class comes first and its calls last.
#ifndef QMX_KEY_VALUE_STORE_MANAGER_IMPL_H
#include "matter/KeyValueStoreManager.h"
#endif

#ifndef QMX_KEY_VALUE_STORE_MANAGER_IMPL_H
#define QMX_KEY_VALUE_STORE_MANAGER_IMPL_H

#include <stddef.h>

#include "matter/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
    friend class KeyValueStoreManager;

public:
    // Opens the store; the first call of the stack's start.
    CHIP_ERROR Init();

    static KeyValueStoreManagerImpl sInstance;

private:
    CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                    size_t offset_bytes = 0);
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
