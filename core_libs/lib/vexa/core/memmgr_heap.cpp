/*
 * A first-fit allocator over one caller-given region, addressed by 32-bit offsets from an aligned
 * base. Every block begins with a header holding its size and a free-list link. Free blocks form a
 * list sorted by address, which runs from the start_ header to a zero-size header at end_offset_.
 * A live block carries kAllocatedBit in its size and kNoBlock as its link, and frees are checked
 * against both markers. Each release zeroes the payload and merges with free neighbours, so no two
 * free blocks are ever adjacent; under the sanitizer, every byte no caller owns stays poisoned.
 */
#include <cstring>

#include "memmgr_heap_i.h"

#if defined(VEXA_SANITIZE)
#include <sanitizer/asan_interface.h>
// Everything in the region that no caller owns (headers, free payloads, the slack after a request) is
// poisoned, so an overflow inside the firmware heap is caught as it would be in a host heap. The list
// code itself reads headers without the sanitizer's checks.
#define HEAP_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define HEAP_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#define HEAP_LIST_CODE __attribute__((no_sanitize_address))
#else
// Without the sanitizer the arguments are still cast to void, so variables used only by these
// macros raise no unused warnings.
#define HEAP_POISON(address, size) ((void)(address), (void)(size))
#define HEAP_UNPOISON(address, size) ((void)(address), (void)(size))
#define HEAP_LIST_CODE
#endif

namespace vexa::memmgr {

namespace {

// The mask needs kAlignment to be a power of two. With an alignment of 8, 13 rounds up to 16 and
// 16 stays 16.
constexpr uintptr_t align_up(uintptr_t value) {
    return (value + kAlignment - 1) & ~uintptr_t{kAlignment - 1};
}
constexpr uint32_t align_down(uint32_t value) {
    return value & ~(kAlignment - 1);
}

}  // namespace

BlockHeader* FirstFitHeap::at(uint32_t offset) const {
    return reinterpret_cast<BlockHeader*>(base_ + offset);
}

uint32_t FirstFitHeap::offset_of(const BlockHeader* block) const {
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - base_);
}

// Sizes must stay below kAllocatedBit, because a block size shares its word with that flag. The
// region must also hold the bytes skipped to align the base, the end header, the first header and
// one aligned unit.
HEAP_LIST_CODE bool FirstFitHeap::init(void* start, size_t size_bytes) {
    if (start == nullptr || size_bytes >= kAllocatedBit) {
        return false;
    }
    auto* raw = static_cast<uint8_t*>(start);
    uint8_t* base = reinterpret_cast<uint8_t*>(align_up(reinterpret_cast<uintptr_t>(raw)));
    size_t skipped = static_cast<size_t>(base - raw);
    if (size_bytes < skipped + 2 * kHeaderSize + kAlignment) {
        return false;
    }
    // A fresh region may hold anything; zero it once so that no block ever hands out stale bytes.
    HEAP_UNPOISON(raw, size_bytes);
    std::memset(raw, 0, size_bytes);
    HEAP_POISON(raw, size_bytes);

    base_ = base;
    // The end header takes the last aligned slot. Everything before it becomes one free block,
    // whose link points straight at the end header.
    end_offset_ = align_down(static_cast<uint32_t>(size_bytes - skipped) - kHeaderSize);
    *at(end_offset_) = BlockHeader{kNoBlock, 0};
    BlockHeader* first = at(0);
    *first = BlockHeader{end_offset_, end_offset_};
    start_.next_free = 0;
    // Free byte counts include headers, so a fresh heap reports end_offset_ free, not its payload
    // room.
    free_bytes_ = end_offset_;
    minimum_ever_free_bytes_ = end_offset_;
    return true;
}

HEAP_LIST_CODE void* FirstFitHeap::allocate(size_t size) {
    if (size == 0 || size >= kAllocatedBit) {
        return nullptr;
    }
    // The block size covers the header plus the request, rounded up. The total-free test rejects
    // hopeless requests without a walk; fragmentation can still make the walk fail.
    uint32_t needed = static_cast<uint32_t>(size) + kHeaderSize;
    needed = static_cast<uint32_t>(align_up(needed));
    if (needed > free_bytes_) {
        return nullptr;
    }

    BlockHeader* previous = &start_;
    BlockHeader* block = at(start_.next_free);
    // The end header has size 0 and link kNoBlock, so the walk stops on it when nothing fits. The
    // offset test below turns that case into NULL.
    while (block->block_size < needed && block->next_free != kNoBlock) {
        previous = block;
        block = at(block->next_free);
    }
    if (offset_of(block) == end_offset_) {
        return nullptr;
    }

    // The block leaves the list before any split. The rest is linked back in by address through
    // insert_free.
    previous->next_free = block->next_free;
    // A remainder of kMinimumSplitRemainder bytes or fewer is not split off. The whole block,
    // slack included, goes to the caller and counts as used.
    if (block->block_size - needed > kMinimumSplitRemainder) {
        // The rest stays free. Its right neighbour cannot be free (free blocks are always merged), so
        // it goes back into the list without a merge.
        BlockHeader* rest = at(offset_of(block) + needed);
        *rest = BlockHeader{kNoBlock, block->block_size - needed};
        block->block_size = needed;
        insert_free(rest);
    }

    free_bytes_ -= block->block_size;
    if (free_bytes_ < minimum_ever_free_bytes_) {
        minimum_ever_free_bytes_ = free_bytes_;
    }
    // Both markers are set here, and is_allocated and release require both.
    block->block_size |= kAllocatedBit;
    block->next_free = kNoBlock;
    return reinterpret_cast<uint8_t*>(block) + kHeaderSize;
}

// Only the requested bytes are unpoisoned. The slack up to the block's end stays poisoned until
// expose_whole_payload opens it.
void FirstFitHeap::open_payload(void* payload, size_t size) {
    HEAP_UNPOISON(payload, size);
    std::memset(payload, 0, size);
}

bool FirstFitHeap::contains(const void* pointer) const {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    auto first = reinterpret_cast<uintptr_t>(base_);
    // The range runs through the end header.
    return base_ != nullptr && address >= first && address < first + end_offset_ + kHeaderSize;
}

HEAP_LIST_CODE bool FirstFitHeap::is_allocated(const void* payload) const {
    if (!contains(payload)) {
        return false;
    }
    auto offset = static_cast<uint32_t>(static_cast<const uint8_t*>(payload) - base_);
    // A payload sits one header past an aligned block start. An offset below one header, or off
    // the alignment grid, is therefore never a live payload.
    if (offset < kHeaderSize || offset % kAlignment != 0) {
        return false;
    }
    const BlockHeader* block = at(offset - kHeaderSize);
    return (block->block_size & kAllocatedBit) != 0 && block->next_free == kNoBlock;
}

// Makes no check of its own: the caller must already know the payload is live. Capacity is the
// block's size less its header, which can exceed the original request.
HEAP_LIST_CODE uint32_t FirstFitHeap::expose_whole_payload(void* payload) {
    const BlockHeader* block = static_cast<const BlockHeader*>(payload) - 1;
    uint32_t capacity = (block->block_size & ~kAllocatedBit) - kHeaderSize;
    HEAP_UNPOISON(payload, capacity);
    return capacity;
}

HEAP_LIST_CODE ReleaseResult FirstFitHeap::release(void* payload, uint32_t* released_size) {
    // The range comes first: a foreign pointer's "header" is not ours to read.
    if (!contains(payload)) {
        return ReleaseResult::OutsideRegion;
    }
    if (!is_allocated(payload)) {
        return ReleaseResult::NotAllocated;
    }
    BlockHeader* block = static_cast<BlockHeader*>(payload) - 1;
    uint32_t size = block->block_size & ~kAllocatedBit;
    // A size below one header, a payload at least as large as the heap, or a block running past
    // the end header is refused before anything changes.
    if (size < kHeaderSize || size - kHeaderSize >= end_offset_ || offset_of(block) + size > end_offset_) {
        return ReleaseResult::BadSize;
    }
    block->block_size = size;
    free_bytes_ += size;
    *released_size = size;

    HEAP_UNPOISON(payload, size - kHeaderSize);
    std::memset(payload, 0, size - kHeaderSize);
    // The whole block, header included, is poisoned again before the list code rewrites its
    // header.
    HEAP_POISON(block, size);
    insert_free(block);
    return ReleaseResult::Ok;
}

// The list is sorted by offset, so the walk stops at the last free block before this one, or at
// start_. The end header's offset is above any block's, which ends the walk. Take free blocks of
// 32 bytes at 0 and at 64, and release 32 bytes at 32: the block merges into the one at 0 to make
// 64 bytes, then absorbs the block at 64 to make one block of 96.
HEAP_LIST_CODE void FirstFitHeap::insert_free(BlockHeader* block) {
    uint32_t offset = offset_of(block);
    BlockHeader* before = &start_;
    while (before->next_free < offset) {
        before = at(before->next_free);
    }

    // Headers swallowed by a merge are zeroed, so a free block holds nothing but zeros past its header.
    if (before != &start_ && offset_of(before) + before->block_size == offset) {
        before->block_size += block->block_size;
        *block = BlockHeader{0, 0};
        block = before;
        offset = offset_of(block);
    }
    uint32_t after = before->next_free;
    // The end header is never absorbed.
    if (after != end_offset_ && offset + block->block_size == after) {
        BlockHeader* absorbed = at(after);
        block->block_size += absorbed->block_size;
        block->next_free = absorbed->next_free;
        *absorbed = BlockHeader{0, 0};
    } else {
        block->next_free = after;
    }
    // After a merge into before, before is block and its link was just set. Otherwise before must
    // now link to the inserted block.
    if (before != block) {
        before->next_free = offset;
    }
}

HEAP_LIST_CODE uint32_t FirstFitHeap::max_free_block() const {
    uint32_t largest = 0;
    for (uint32_t offset = start_.next_free; offset != end_offset_; offset = at(offset)->next_free) {
        if (at(offset)->block_size > largest) {
            largest = at(offset)->block_size;
        }
    }
    return largest;
}

// Counts every free block but copies only the first capacity of them, so the caller can tell how
// many were left out.
HEAP_LIST_CODE size_t FirstFitHeap::list_free_blocks(FreeBlockInfo* out, size_t capacity) const {
    size_t count = 0;
    for (uint32_t offset = start_.next_free; offset != end_offset_; offset = at(offset)->next_free) {
        if (count < capacity) {
            out[count] = FreeBlockInfo{at(offset), at(offset)->block_size};
        }
        ++count;
    }
    return count;
}

}  // namespace vexa::memmgr
