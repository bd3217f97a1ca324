// The first-fit layer on its own: block sizes, splitting, first fit, merging and the figures, over a
// region of the device's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/memmgr_heap_i.h"

#if defined(VEXA_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

using vexa::memmgr::FirstFitHeap;
using vexa::memmgr::FreeBlockInfo;
using vexa::memmgr::ReleaseResult;

namespace {

constexpr size_t kRegionSize = 156556;
constexpr uint32_t kFirstBlockSize = 156544;

// The heap keeps what nobody owns poisoned; the tests that forge or scribble over heap memory open it.
void expose(void* address, size_t size) {
#if defined(VEXA_SANITIZE)
    ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}

class FirstFitHeapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(heap.init(region.data(), kRegionSize)); }

    // Allocates and opens a block, as the heap's callers do.
    uint8_t* take(size_t size) {
        auto* payload = static_cast<uint8_t*>(heap.allocate(size));
        if (payload != nullptr) {
            heap.open_payload(payload, size);
        }
        return payload;
    }
    void give(void* payload) {
        uint32_t size = 0;
        ASSERT_EQ(heap.release(payload, &size), ReleaseResult::Ok);
    }
    std::vector<FreeBlockInfo> free_blocks() const {
        std::vector<FreeBlockInfo> blocks(64);
        blocks.resize(std::min<size_t>(heap.list_free_blocks(blocks.data(), blocks.size()), 64));
        return blocks;
    }

    alignas(8) static inline std::array<uint8_t, kRegionSize + 8> region;
    FirstFitHeap heap;
};

TEST_F(FirstFitHeapTest, FreshHeapIsOneBlockBelowTheEndMarker) {
    EXPECT_EQ(heap.free_bytes(), kFirstBlockSize);
    EXPECT_EQ(heap.minimum_ever_free_bytes(), kFirstBlockSize);
    EXPECT_EQ(heap.max_free_block(), kFirstBlockSize);
    auto blocks = free_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].header, region.data());
    EXPECT_EQ(blocks[0].size, kFirstBlockSize);
}

TEST_F(FirstFitHeapTest, UnalignedRegionStartIsRoundedUp) {
    FirstFitHeap shifted;
    ASSERT_TRUE(shifted.init(region.data() + 4, kRegionSize));
    EXPECT_EQ(shifted.free_bytes(), kFirstBlockSize);
    auto* payload = static_cast<uint8_t*>(shifted.allocate(1));
    EXPECT_EQ(payload, region.data() + 16);
}

TEST_F(FirstFitHeapTest, RegionsThatCannotHoldAHeapAreRefused) {
    FirstFitHeap other;
    EXPECT_FALSE(other.init(nullptr, kRegionSize));
    EXPECT_FALSE(other.init(region.data(), 16));
    EXPECT_FALSE(other.init(region.data(), size_t{1} << 31));
}

TEST_F(FirstFitHeapTest, RequestsAreRoundedToEightWithTheHeader) {
    struct Case {
        size_t request;
        uint32_t block;
    };
    for (Case c : {Case{1, 16}, Case{7, 16}, Case{8, 16}, Case{9, 24}, Case{16, 24}, Case{17, 32},
                   Case{100, 112}, Case{kFirstBlockSize - 8, kFirstBlockSize}}) {
        FirstFitHeap fresh;
        ASSERT_TRUE(fresh.init(region.data(), kRegionSize));
        void* payload = fresh.allocate(c.request);
        ASSERT_NE(payload, nullptr) << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % 8, 0u);
        EXPECT_EQ(kFirstBlockSize - fresh.free_bytes(), c.block) << "request " << c.request;
    }
}

TEST_F(FirstFitHeapTest, RefusesZeroHugeAndUnsatisfiableRequests) {
    EXPECT_EQ(heap.allocate(0), nullptr);
    EXPECT_EQ(heap.allocate(size_t{1} << 31), nullptr);
    EXPECT_EQ(heap.allocate(size_t{1} << 32), nullptr);
    EXPECT_EQ(heap.allocate(kFirstBlockSize - 7), nullptr);
    ASSERT_NE(take(kFirstBlockSize - 8), nullptr);
    EXPECT_EQ(heap.free_bytes(), 0u);
    EXPECT_EQ(heap.allocate(1), nullptr);
    EXPECT_EQ(heap.minimum_ever_free_bytes(), 0u);
}

TEST_F(FirstFitHeapTest, SplitsOnlyWhenMoreThanSixteenBytesRemain) {
    // A 64-byte hole at the bottom, held open by a guard block above it.
    uint8_t* hole = take(56);
    take(8);
    give(hole);
    uint32_t before = heap.free_bytes();

    uint8_t* whole = take(40);  // needs 48: 16 spare bytes are not worth a block
    EXPECT_EQ(whole, hole);
    EXPECT_EQ(before - heap.free_bytes(), 64u);
    give(whole);

    uint8_t* split = take(32);  // needs 40: the spare 24 bytes become a free block
    EXPECT_EQ(split, hole);
    EXPECT_EQ(before - heap.free_bytes(), 40u);
    auto blocks = free_blocks();
    ASSERT_GE(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].header, hole + 32);
    EXPECT_EQ(blocks[0].size, 24u);
}

TEST_F(FirstFitHeapTest, TakesTheFirstHoleThatFits) {
    uint8_t* small = take(56);  // 64-byte block
    take(8);
    uint8_t* large = take(120);  // 128-byte block
    take(8);
    give(small);
    give(large);

    EXPECT_EQ(take(48), small);
    EXPECT_EQ(take(100), large);
}

TEST_F(FirstFitHeapTest, ThreeNeighboursMergeInEveryReleaseOrder) {
    std::array<int, 3> order{0, 1, 2};
    do {
        FirstFitHeap fresh;
        ASSERT_TRUE(fresh.init(region.data(), kRegionSize));
        std::array<void*, 3> blocks{};
        for (auto& block : blocks) {
            block = fresh.allocate(24);
            fresh.open_payload(block, 24);
        }
        void* guard = fresh.allocate(8);
        fresh.open_payload(guard, 8);
        for (int index : order) {
            uint32_t size = 0;
            ASSERT_EQ(fresh.release(blocks[index], &size), ReleaseResult::Ok);
            EXPECT_EQ(size, 32u);
        }
        std::array<FreeBlockInfo, 4> listed{};
        ASSERT_EQ(fresh.list_free_blocks(listed.data(), listed.size()), 2u)
            << order[0] << order[1] << order[2];
        EXPECT_EQ(listed[0].size, 96u);
        EXPECT_EQ(listed[0].header, static_cast<uint8_t*>(blocks[0]) - 8);
        EXPECT_EQ(fresh.free_bytes(), kFirstBlockSize - 16);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(FirstFitHeapTest, ReleasedBlocksLeaveOnlyZerosBehind) {
    // A 48-byte block and a 16-byte block merge; the second one's header must not survive inside the
    // merged block, where a smaller request would leave it in its unrequested tail.
    uint8_t* first = take(40);
    uint8_t* second = take(8);
    take(8);
    std::memset(first, 0xA5, 40);
    std::memset(second, 0x5A, 8);
    give(first);
    give(second);

    uint8_t* again = take(33);  // needs 48 of the 64: the whole block, 31 bytes of tail
    ASSERT_EQ(again, first);
    uint32_t capacity = heap.expose_whole_payload(again);
    EXPECT_EQ(capacity, 56u);
    EXPECT_TRUE(std::all_of(again, again + capacity, [](uint8_t byte) { return byte == 0; }));
}

TEST_F(FirstFitHeapTest, SetUpZeroesWhatTheRegionHeld) {
    FirstFitHeap fresh;
    expose(region.data(), kRegionSize);
    std::memset(region.data(), 0xEE, kRegionSize);
    ASSERT_TRUE(fresh.init(region.data(), kRegionSize));
    auto* payload = static_cast<uint8_t*>(fresh.allocate(kFirstBlockSize - 8 - 20));
    ASSERT_NE(payload, nullptr);
    uint32_t capacity = fresh.expose_whole_payload(payload);
    EXPECT_TRUE(std::all_of(payload, payload + capacity, [](uint8_t byte) { return byte == 0; }));
}

TEST_F(FirstFitHeapTest, ReleaseChecksThePointerBeforeTrustingIt) {
    uint8_t* block = take(32);
    uint32_t size = 0;
    uint8_t outside[16];
    EXPECT_EQ(heap.release(outside, &size), ReleaseResult::OutsideRegion);
    EXPECT_EQ(heap.release(region.data() + kRegionSize + 8, &size), ReleaseResult::OutsideRegion);
    EXPECT_EQ(heap.release(block + 8, &size), ReleaseResult::NotAllocated);
    EXPECT_EQ(heap.release(block + 3, &size), ReleaseResult::NotAllocated);
    EXPECT_EQ(heap.release(region.data(), &size), ReleaseResult::NotAllocated);
    EXPECT_TRUE(heap.is_allocated(block));
    EXPECT_EQ(heap.release(block, &size), ReleaseResult::Ok);
    EXPECT_FALSE(heap.is_allocated(block));
    EXPECT_EQ(heap.release(block, &size), ReleaseResult::NotAllocated);
}

TEST_F(FirstFitHeapTest, ReleaseRefusesAHeaderWithAnImpossibleSize) {
    uint8_t* block = take(32);
    auto* header = reinterpret_cast<vexa::memmgr::BlockHeader*>(block - 8);
    expose(header, sizeof(*header));
    uint32_t size = 0;
    for (uint32_t bad : {0u, 4u, kFirstBlockSize + 8}) {
        header->block_size = bad | vexa::memmgr::kAllocatedBit;
        EXPECT_EQ(heap.release(block, &size), ReleaseResult::BadSize) << bad;
    }
}

TEST_F(FirstFitHeapTest, FiguresFollowTheWorkload) {
    uint8_t* a = take(100);  // 112
    uint8_t* b = take(200);  // 208
    EXPECT_EQ(heap.free_bytes(), kFirstBlockSize - 320);
    give(a);
    EXPECT_EQ(heap.free_bytes(), kFirstBlockSize - 208);
    EXPECT_EQ(heap.minimum_ever_free_bytes(), kFirstBlockSize - 320);
    EXPECT_EQ(heap.max_free_block(), kFirstBlockSize - 320);
    give(b);
    EXPECT_EQ(heap.free_bytes(), kFirstBlockSize);
    EXPECT_EQ(heap.max_free_block(), kFirstBlockSize);
    EXPECT_EQ(free_blocks().size(), 1u);
}

TEST_F(FirstFitHeapTest, ListingCountsBlocksBeyondItsCapacity) {
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 10; ++i) {
        blocks.push_back(take(8));
    }
    for (int i = 0; i < 10; i += 2) {
        give(blocks[i]);
    }
    std::array<FreeBlockInfo, 3> listed{};
    EXPECT_EQ(heap.list_free_blocks(listed.data(), listed.size()), 6u);
    EXPECT_EQ(listed[0].header, blocks[0] - 8);
    EXPECT_EQ(listed[2].header, blocks[4] - 8);
}

#if defined(VEXA_SANITIZE)
TEST_F(FirstFitHeapTest, SanitizerCatchesWritesPastTheRequestAndIntoFreedBlocks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint8_t* block = take(10);
    block[9] = 1;
    EXPECT_DEATH(block[10] = 1, "use-after-poison");
    give(block);
    EXPECT_DEATH(block[0] = 1, "use-after-poison");
}
#endif

}  // namespace
