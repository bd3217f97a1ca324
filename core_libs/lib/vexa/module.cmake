# The core runtime library: the entry points here, the library itself in core/.
vexa_add_library(vexa_core
    SOURCES
        vexa.cpp
        core/check.cpp
        core/critical.cpp
        core/kernel.cpp
        core/kernel_hooks.cpp
        core/log.cpp
        core/memmgr.cpp
        core/memmgr_heap.cpp
        core/memmgr_libc.cpp
    INCLUDES .
    DEPS vexa_rtos vexa_hal vexa_hal_memory)

# Firmware allocations take the heap (the wrappers keep host threads on the host allocator). The
# undefined reference pulls the wrappers in before any archive that calls malloc is scanned.
target_link_options(vexa_core INTERFACE
    -Wl,--wrap=malloc -Wl,--wrap=free -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=strdup
    -Wl,--undefined=__wrap_malloc)
