#pragma once

// The system heap: one first-fit heap over the board's heap region serves malloc and its family,
// operator new and delete, and the kernel. Unlike the C library's, an allocation never fails (it
// crashes with "out of memory"), every block comes zero-filled and every freed block is zeroed. Threads
// only: any use from an interrupt handler crashes ("memmgt in ISR").

#include <stddef.h>

#include "core/common.h"

#ifdef __cplusplus
extern "C" {
#endif

// The region's size in bytes (crashes before the heap is set up), the bytes in free blocks (headers
// included), and the lowest that has ever been since start.
size_t memmgr_get_total_heap(void);
size_t memmgr_get_free_heap(void);
size_t memmgr_get_minimum_free_heap(void);
// The largest free block, header included.
size_t memmgr_heap_get_max_free_block(void);
// Prints every free block through printf as "A %p S %lu\r\n" (header address, size with header). The
// list is copied first, so printing never sees it change; blocks beyond the copy are counted.
void memmgr_heap_printf_free_blocks(void);

// For objects that are never freed: the board's pool, or the heap when the pool gives nothing.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

// Per-thread accounting of live allocations. Enabling a traced thread or disabling an untraced one
// crashes; the memory query gives SIZE_MAX for a thread that is not traced. A build without the trace
// (the chip's) traces no thread: enabling crashes there, and the board's track mode never asks for it.
void memmgr_heap_enable_thread_trace(VexaThreadId thread_id);
void memmgr_heap_disable_thread_trace(VexaThreadId thread_id);
size_t memmgr_heap_get_thread_memory(VexaThreadId thread_id);

// calloc for the allocator hooks of the dependencies (mbedTLS): a request of 0 bytes gives NULL, so a
// zero-length field in data from outside cannot reach the heap's "malloc(0)" crash.
void* memmgr_dependency_calloc(size_t count, size_t size);

#ifdef __cplusplus
}
#endif
