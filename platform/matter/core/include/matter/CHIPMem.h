#pragma once

// The stack's heap: the system heap, which ends the program when it runs out, so a returned pointer is
// never NULL.

#include <stddef.h>
#include <stdlib.h>

#include <new>
#include <utility>

#include "matter/CHIPError.h"

namespace chip {
namespace Platform {

// The system heap needs no set-up: a buffer of the caller's is not used.
inline CHIP_ERROR MemoryInit(void* buffer = nullptr, size_t size = 0) {
    (void)buffer;
    (void)size;
    return CHIP_NO_ERROR;
}

inline void* MemoryAlloc(size_t size) {
    return malloc(size);
}

inline void MemoryFree(void* p) {
    free(p);
}

// An object on the stack's heap, constructed in place.
template <typename T, typename... Args>
T* New(Args&&... args) {
    void* p = MemoryAlloc(sizeof(T));
    return p != nullptr ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

// Destroys and frees an object of New; NULL does nothing.
template <typename T>
void Delete(T* p) {
    if (p == nullptr) return;
    p->~T();
    MemoryFree(p);
}

}  // namespace Platform
}  // namespace chip
