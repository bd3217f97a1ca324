#pragma once

// The server's view of persistent storage: string keys of at most 32 characters.

#include <stdint.h>

#include "matter/CHIPError.h"

namespace chip {

class PersistentStorageDelegate {
public:
    static constexpr uint16_t kKeyLengthMax = 32;

    virtual ~PersistentStorageDelegate() = default;

    // size is the buffer's on entry and the value's on return; BUFFER_TOO_SMALL when it did not fit,
    // PERSISTED_STORAGE_VALUE_NOT_FOUND when the key is absent.
    virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) = 0;
    virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) = 0;
    virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;
};

}  // namespace chip
