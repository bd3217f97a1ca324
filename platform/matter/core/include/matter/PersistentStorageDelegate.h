#pragma once

// The server's view of persistent storage: string keys of at most 32 characters.

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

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

// An unsigned counter stored under key as its bytes, least significant first. Reading gives
// PERSISTED_STORAGE_VALUE_NOT_FOUND when the key is absent and INTERNAL for a value of another size.
template <class T>
CHIP_ERROR ReadStoredCounter(PersistentStorageDelegate& storage, const char* key, T& value) {
    static_assert(std::is_unsigned_v<T>);
    uint8_t bytes[sizeof(T)];
    uint16_t size = sizeof(bytes);
    const CHIP_ERROR err = storage.SyncGetKeyValue(key, bytes, size);
    if (err != CHIP_NO_ERROR) return err;
    if (size != sizeof(bytes)) return CHIP_ERROR_INTERNAL;
    value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value = T(value | T(bytes[i]) << (8 * i));
    return CHIP_NO_ERROR;
}

template <class T>
CHIP_ERROR WriteStoredCounter(PersistentStorageDelegate& storage, const char* key, T value) {
    static_assert(std::is_unsigned_v<T>);
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = uint8_t(value >> (8 * i));
    return storage.SyncSetKeyValue(key, bytes, sizeof(bytes));
}

}  // namespace chip
