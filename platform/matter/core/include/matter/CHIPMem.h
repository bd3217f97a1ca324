#pragma once

// The stack's heap: the system heap, which ends the program when it runs out, so a returned pointer is
// never NULL.

#include <stddef.h>
#include <stdlib.h>

namespace chip {
namespace Platform {

inline void* MemoryAlloc(size_t size) {
    return malloc(size);
}

inline void MemoryFree(void* p) {
    free(p);
}

}  // namespace Platform
}  // namespace chip
