#pragma once

// Private to the core library: not for use outside it.
// The first-fit heap itself: an address-ordered free list over one byte region, with neighbours merged
// on release. It knows nothing of threads or crashes; memmgr.cpp adds the locking, the checks and the
// crash messages around it. Block headers hold 32-bit offsets from the region's aligned start, so every
// size and figure is the device's even on a 64-bit host.

#include <cstddef>
#include <cstdint>

namespace vexa::memmgr {

struct BlockHeader {
    uint32_t next_free;   // offset of the next free block (free blocks); kNoBlock while allocated
    uint32_t block_size;  // whole block in bytes, header included; kAllocatedBit set while allocated
};
static_assert(sizeof(BlockHeader) == 8);

inline constexpr uint32_t kAllocatedBit = 0x80000000u;
// Offset 0 is a real block, so "no block" needs its own value.
inline constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
inline constexpr uint32_t kAlignment = 8;
inline constexpr uint32_t kHeaderSize = sizeof(BlockHeader);
// A block is split only when more than this would remain.
inline constexpr uint32_t kMinimumSplitRemainder = 2 * kHeaderSize;

struct FreeBlockInfo {
    const void* header;
    uint32_t size;  // header included
};

enum class ReleaseResult : uint8_t {
    Ok,
    OutsideRegion,  // not a pointer into the region at all
    NotAllocated,   // the header does not describe an allocated block
    BadSize,        // the header's size cannot be a block of this region
};

class FirstFitHeap {
public:
    // Takes the region whole and zeroes it. False when the region cannot hold a heap.
    bool init(void* start, size_t size_bytes);
    bool is_set_up() const { return base_ != nullptr; }

    // The payload of a block of at least size bytes, or nullptr when the request is 0, has bit 31 set,
    // or cannot be met. The payload is not yet usable: call open_payload.
    void* allocate(size_t size);
    // Makes the first size bytes of a fresh payload usable and zero (the rest of the block stays zero
    // and, under the address sanitizer, poisoned).
    void open_payload(void* payload, size_t size);
    // Returns a block to the free list, zeroing its payload. Checks the pointer before touching it.
    ReleaseResult release(void* payload, uint32_t* released_size);

    bool contains(const void* pointer) const;
    // Payload capacity of an allocated block (block size minus header); makes all of it readable.
    uint32_t expose_whole_payload(void* payload);
    // True when the header in front of payload describes an allocated block.
    bool is_allocated(const void* payload) const;

    uint32_t free_bytes() const { return free_bytes_; }
    uint32_t minimum_ever_free_bytes() const { return minimum_ever_free_bytes_; }
    uint32_t max_free_block() const;
    // Copies up to capacity (header, size) pairs in address order; returns how many free blocks exist.
    size_t list_free_blocks(FreeBlockInfo* out, size_t capacity) const;

private:
    BlockHeader* at(uint32_t offset) const;
    uint32_t offset_of(const BlockHeader* block) const;
    void insert_free(BlockHeader* block);

    uint8_t* base_ = nullptr;         // region start rounded up to kAlignment
    uint32_t end_offset_ = 0;         // offset of the end marker (size 0, no next)
    BlockHeader start_{kNoBlock, 0};  // list head, outside the region
    uint32_t free_bytes_ = 0;
    uint32_t minimum_ever_free_bytes_ = 0;
};

}  // namespace vexa::memmgr
