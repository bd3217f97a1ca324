// Which code runs on a thread: firmware (core threads) or host (everything else, host scopes).
#include <pthread.h>
#include <stdint.h>

#include "kernel_i.h"
#include "libc_port.h"
#include "vexa_sim_context.h"

#if defined(VEXA_SANITIZE)
// The sanitizer's allocator answers exactly which blocks are its own.
extern "C" int __sanitizer_get_ownership(const volatile void* pointer);
#endif

// The linker's bounds of the program image (text, data and bss of a program built without PIE).
extern "C" char __executable_start;
extern "C" char _end;

namespace {

struct ThreadContext {
    bool core_thread = false;  // a task, the reset context or the idle loop of the simulated core
    int host_depth = 0;        // nesting of host scopes on this thread
    uintptr_t stack_low = 0;   // the thread's stack, looked up once
    uintptr_t stack_high = 0;
};

thread_local ThreadContext thread_context;

}  // namespace

extern "C" bool vexa_sim_in_firmware(void) {
    return thread_context.core_thread && thread_context.host_depth == 0;
}

extern "C" void vexa_sim_host_enter(void) {
    thread_context.host_depth++;
}

extern "C" void vexa_sim_host_exit(void) {
    thread_context.host_depth--;
}

void vexa_sim_context_mark_core_thread() {
    thread_context.core_thread = true;
}

extern "C" bool vexa_sim_host_may_own(const void* pointer) {
#if defined(VEXA_SANITIZE)
    return __sanitizer_get_ownership(pointer) != 0;
#else
    const auto at = reinterpret_cast<uintptr_t>(pointer);
    if (at >= reinterpret_cast<uintptr_t>(&__executable_start) && at < reinterpret_cast<uintptr_t>(&_end)) {
        return false;
    }
    ThreadContext& context = thread_context;
    if (context.stack_high == 0) {
        pthread_attr_t attributes;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstack(&attributes, &low, &size);
            pthread_attr_destroy(&attributes);
        }
        context.stack_low = reinterpret_cast<uintptr_t>(low);
        context.stack_high = context.stack_low + size;
    }
    return at < context.stack_low || at >= context.stack_high;
#endif
}

// The C library port of the simulated board: the firmware's replacements serve its core threads, and
// the host's allocator may own any block the host could have allocated.
extern "C" bool libc_port_serves_firmware(void) {
    return vexa_sim_in_firmware();
}

extern "C" bool libc_port_may_be_libc_block(const void* pointer) {
    return vexa_sim_host_may_own(pointer);
}
