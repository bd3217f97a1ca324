// The C library's allocator and the language run time's operator new and delete, routed to the heap.
// The whole program is linked with the allocation symbols wrapped: a call the C library port gives to
// the firmware takes the heap; any other keeps the C library's allocator. free and realloc go by
// address, so a block always returns to the heap it came from.

#include <stddef.h>
#include <string.h>

#include <new>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/memmgr_i.h"
#include "libc_port.h"

extern "C" {

void* __real_malloc(size_t size);
void __real_free(void* pointer);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* pointer, size_t size);
char* __real_strdup(const char* text);

void* __wrap_malloc(size_t size) {
    return libc_port_serves_firmware() ? pvPortMalloc(size) : __real_malloc(size);
}

void __wrap_free(void* pointer) {
    // Anything else outside the region came from the C library's allocator (a static initialiser, the C
    // library itself), whoever frees it now. What it cannot have come from (static data, a stack
    // variable) is the firmware's own fault: the heap's outside-the-region crash.
    if (vexa::memmgr::owns(pointer) ||
        (pointer != nullptr && libc_port_serves_firmware() && !libc_port_may_be_libc_block(pointer))) {
        vPortFree(pointer);
    } else {
        __real_free(pointer);
    }
}

void* __wrap_calloc(size_t count, size_t size) {
    return libc_port_serves_firmware() ? vexa::memmgr::allocate_zeroed(count, size)
                                       : __real_calloc(count, size);
}

void* __wrap_realloc(void* pointer, size_t size) {
    bool ours = pointer != nullptr ? vexa::memmgr::owns(pointer) : libc_port_serves_firmware();
    return ours ? vexa::memmgr::reallocate(pointer, size) : __real_realloc(pointer, size);
}

char* __wrap_strdup(const char* text) {
    if (!libc_port_serves_firmware()) {
        return __real_strdup(text);
    }
    vexa_check(text != nullptr);
    size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(pvPortMalloc(size));
    memcpy(copy, text, size);
    return copy;
}

// newlib's reentrant hooks, for a C library that calls them.
struct _reent;
void* _malloc_r(struct _reent*, size_t size) {
    return pvPortMalloc(size);
}
void _free_r(struct _reent*, void* pointer) {
    vPortFree(pointer);
}

}  // extern "C"

namespace {

void* operator_new(size_t size) {
    // C++ gives every object, even an empty one, its own address.
    if (size == 0) {
        size = 1;
    }
    if (libc_port_serves_firmware()) {
        return pvPortMalloc(size);
    }
    void* block = __real_malloc(size);
    if (block == nullptr) {
        __builtin_trap();
    }
    return block;
}

}  // namespace

void* operator new(size_t size) {
    return operator_new(size);
}
void* operator new[](size_t size) {
    return operator_new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return operator_new(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return operator_new(size);
}
void operator delete(void* pointer) noexcept {
    __wrap_free(pointer);
}
void operator delete[](void* pointer) noexcept {
    __wrap_free(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    __wrap_free(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    __wrap_free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    __wrap_free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    __wrap_free(pointer);
}
