#pragma once

// What the heap offers only to the rest of the core library: the C library routing and the crash
// report.

#include <stddef.h>

namespace vexa::memmgr {

// True when pointer lies in the heap's region (so free and realloc belong to this heap).
bool owns(const void* pointer);
// True when payload is a block the heap has handed out and not taken back.
bool is_live_block(const void* payload);
// The heap's realloc: size 0 frees and gives NULL; otherwise always moves to a new block.
void* reallocate(void* pointer, size_t size);
// calloc with the product checked: more than 32 bits is "out of memory", 0 is "malloc(0)".
void* allocate_zeroed(size_t count, size_t size);
// The three figures of the crash report; zeros before the heap is set up, and never crashes.
void report_figures(size_t* total, size_t* free, size_t* minimum_ever_free);

}  // namespace vexa::memmgr
