# The core runtime library: the entry points here, the library itself in core/, with its string in
# core/string/ and the tiny printf and the stdio wrappers in ../print. It asks the board only through
# core/board_hooks.h, which the board defines; the kernel's hooks it defines itself (kernel_hooks.cpp).
set(here ${CMAKE_CURRENT_LIST_DIR})
# The heap's per-thread allocation trace keeps a dictionary of live blocks per traced thread, filled on
# the allocator's path. The chip build (the cross preset) leaves it out: no thread is traced there.
option(VEXA_HEAP_THREAD_TRACE "Build the heap's per-thread allocation trace" ON)
if(VEXA_HEAP_THREAD_TRACE)
    set(vexa_memmgr_trace ${here}/core/memmgr_trace.cpp)
else()
    set(vexa_memmgr_trace ${here}/core/memmgr_trace_off.cpp)
endif()
vexa_add_library(vexa_core
    SOURCES
        ${here}/vexa.cpp
        ${here}/core/check.cpp
        ${here}/core/critical.cpp
        ${here}/core/kernel.cpp
        ${here}/core/kernel_hooks.cpp
        ${here}/core/log.cpp
        ${here}/core/memmgr.cpp
        ${here}/core/memmgr_heap.cpp
        ${here}/core/memmgr_libc.cpp
        ${vexa_memmgr_trace}
        ${here}/core/event_flag.cpp
        ${here}/core/event_loop.cpp
        ${here}/core/event_loop_timer.cpp
        ${here}/core/message_queue.cpp
        ${here}/core/mutex.cpp
        ${here}/core/pubsub.cpp
        ${here}/core/record.cpp
        ${here}/core/semaphore.cpp
        ${here}/core/state.cpp
        ${here}/core/stream_buffer.cpp
        ${here}/core/thread.cpp
        ${here}/core/thread_list.cpp
        ${here}/core/string/string.cpp
        ${here}/../print/printf_tiny.cpp
        ${here}/../print/stdio_wrap.cpp
    INCLUDES . ../print
    DEPS vexa_rtos)

# Firmware allocations take the heap (the C library port says which calls are the firmware's), and the
# console functions are replaced for the whole program, dependencies included. The undefined references
# pull in the wrappers and the kernel's hooks before the archives that call them are scanned.
target_link_options(vexa_core INTERFACE
    -Wl,--wrap=malloc -Wl,--wrap=free -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=strdup
    -Wl,--wrap=printf -Wl,--wrap=snprintf -Wl,--wrap=vsnprintf -Wl,--wrap=puts -Wl,--wrap=putchar
    -Wl,--wrap=putc -Wl,--wrap=fflush -Wl,--wrap=fgetc -Wl,--wrap=getc -Wl,--wrap=getchar
    -Wl,--wrap=__assert_func -Wl,--wrap=__assert_fail
    -Wl,--undefined=__wrap_malloc -Wl,--undefined=__wrap_printf -Wl,--undefined=vApplicationGetIdleTaskMemory)
