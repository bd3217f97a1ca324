// The heap as firmware sees it: malloc and its family, operator new, the kernel's entry points, the
// figures, the free-block listing, tracing, and the crashes of a misused heap.
#include "core/memmgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FreeRTOS.h"
#include "core_test_support.h"
#include "death_test.h"
#include "primitive_test_support.h"
#include "task.h"
#include "vexa.h"
#include "vexa_hal_memory.h"
#include "vexa_sim.h"

namespace {

constexpr size_t kRegionSize = 156556;
constexpr size_t kFirstBlockSize = 156544;

using core_test::boot;

bool all_zero(const void* data, size_t size) {
    auto* bytes = static_cast<const uint8_t*>(data);
    return std::all_of(bytes, bytes + size, [](uint8_t byte) { return byte == 0; });
}

bool in_region(const void* pointer) {
    const VexaHalMemoryRegion* region = vexa_hal_memory_get_region(VexaHalMemoryRegionIdHeap);
    auto address = reinterpret_cast<uintptr_t>(pointer);
    auto start = reinterpret_cast<uintptr_t>(region->start);
    return address >= start && address < start + region->size_bytes;
}

// Keeps the compiler from dropping an allocation whose result the test does not otherwise use.
void* kept(void* pointer) {
    asm volatile("" : : "r"(pointer) : "memory");
    return pointer;
}

class MemmgrTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MemmgrTest, FreeBytesAfterSetUpAreTheFirstBlockNotTheRegion) {
    size_t free_after_set_up = 0;
    size_t total = 0;
    vexa_sim::power_on();
    vexa_sim::reset([&] {
        free(kept(malloc(1)));
        free_after_set_up = memmgr_get_free_heap();
        total = memmgr_get_total_heap();
    });
    EXPECT_EQ(free_after_set_up, kFirstBlockSize);
    EXPECT_EQ(total, kRegionSize);
    EXPECT_EQ(xPortGetTotalHeapSize(), kRegionSize);
}

TEST_F(MemmgrTest, KernelTasksTakeTheirMemoryFromTheHeap) {
    boot(false);
    // The idle and timer tasks: a task block and a 512-word stack each, from the pool (the heap here).
    size_t task_block = (sizeof(StaticTask_t) + 8 + 7) / 8 * 8;
    size_t stack_block = 512 * sizeof(StackType_t) + 8;
    size_t free_now = xPortGetFreeHeapSize();
    EXPECT_LE(free_now, kFirstBlockSize - 2 * (task_block + stack_block));
    EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), memmgr_get_minimum_free_heap());
    EXPECT_EQ(memmgr_pool_get_free(), 0u);
    EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
}

TEST_F(MemmgrTest, BlocksComeZeroedAndGoBackZeroed) {
    boot(false);
    bool fresh_zero = false;
    bool reused_zero = false;
    bool calloc_zero = false;
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        auto* block = static_cast<uint8_t*>(kept(malloc(200)));
        fresh_zero = all_zero(block, 200);
        memset(block, 0xA5, 200);
        first = block;
        free(block);
        block = static_cast<uint8_t*>(kept(malloc(200)));  // first fit: the same place
        second = block;
        reused_zero = all_zero(block, 200);
        memset(block, 0x5A, 200);
        free(block);
        block = static_cast<uint8_t*>(kept(calloc(25, 8)));
        calloc_zero = all_zero(block, 200);
        free(block);
    }));
    EXPECT_TRUE(fresh_zero);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(reused_zero);
    EXPECT_TRUE(calloc_zero);
}

TEST_F(MemmgrTest, ReallocAlwaysMovesKeepsTheContentAndZeroesTheTail) {
    boot(false);
    struct {
        bool grown_keeps = false;
        bool grown_tail_zero = false;
        bool moved = false;
        bool shrunk_keeps = false;
        bool from_null_in_region = false;
        void* to_zero = reinterpret_cast<void*>(1);
        size_t free_before = 0;
        size_t free_after = 0;
    } seen;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        seen.free_before = memmgr_get_free_heap();
        auto* block = static_cast<uint8_t*>(realloc(nullptr, 40));
        seen.from_null_in_region = in_region(block);
        memset(block, 0x11, 40);
        auto* grown = static_cast<uint8_t*>(kept(realloc(block, 100)));
        seen.moved = grown != block;
        seen.grown_keeps = std::all_of(grown, grown + 40, [](uint8_t b) { return b == 0x11; });
        seen.grown_tail_zero = all_zero(grown + 40, 60);
        auto* shrunk = static_cast<uint8_t*>(kept(realloc(grown, 10)));
        seen.shrunk_keeps = std::all_of(shrunk, shrunk + 10, [](uint8_t b) { return b == 0x11; });
        seen.to_zero = realloc(shrunk, 0);
        seen.free_after = memmgr_get_free_heap();
    }));
    EXPECT_TRUE(seen.from_null_in_region);
    EXPECT_TRUE(seen.moved);
    EXPECT_TRUE(seen.grown_keeps);
    EXPECT_TRUE(seen.grown_tail_zero);
    EXPECT_TRUE(seen.shrunk_keeps);
    EXPECT_EQ(seen.to_zero, nullptr);
    EXPECT_EQ(seen.free_after, seen.free_before);
}

TEST_F(MemmgrTest, FirmwareTakesTheHeapAndHostThreadsKeepTheirAllocator) {
    boot(false);
    void* from_task = nullptr;
    void* new_from_task = nullptr;
    void* strdup_from_task = nullptr;
    char* host_block = static_cast<char*>(malloc(32));
    bool host_block_freed = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        from_task = malloc(32);
        new_from_task = new uint32_t[4];
        strdup_from_task = strdup("firmware");
        // A block the host allocated goes back to the host, whoever frees it.
        free(host_block);
        host_block_freed = true;
    }));
    EXPECT_TRUE(in_region(from_task));
    EXPECT_TRUE(in_region(new_from_task));
    EXPECT_TRUE(in_region(strdup_from_task));
    EXPECT_STREQ(static_cast<char*>(strdup_from_task), "firmware");
    EXPECT_FALSE(in_region(host_block));
    EXPECT_TRUE(host_block_freed);
    std::string host_text(100, 'x');
    EXPECT_FALSE(in_region(host_text.data()));
}

TEST_F(MemmgrTest, EmptyObjectsAndDependencyRequestsOfZeroBytesDoNotCrash) {
    boot(false);
    void* empty_object = nullptr;
    void* zero_count = reinterpret_cast<void*>(1);
    void* zero_size = reinterpret_cast<void*>(1);
    uint8_t* dependency_block = nullptr;
    bool dependency_zero = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        empty_object = kept(operator new(0));
        zero_count = memmgr_dependency_calloc(0, 16);
        zero_size = memmgr_dependency_calloc(16, 0);
        dependency_block = static_cast<uint8_t*>(memmgr_dependency_calloc(4, 6));
        dependency_zero = all_zero(dependency_block, 24);
    }));
    EXPECT_TRUE(in_region(empty_object));
    EXPECT_EQ(zero_count, nullptr);
    EXPECT_EQ(zero_size, nullptr);
    EXPECT_TRUE(in_region(dependency_block));
    EXPECT_TRUE(dependency_zero);
}

TEST_F(MemmgrTest, LargestFreeBlockAndPoolFallBackToTheHeap) {
    boot(false);
    size_t largest_before = 0;
    size_t largest_after = 0;
    size_t free_before = 0;
    void* pooled = nullptr;
    bool pooled_zero = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        largest_before = memmgr_heap_get_max_free_block();
        free_before = memmgr_get_free_heap();
        pooled = memmgr_alloc_from_pool(1000);
        pooled_zero = all_zero(pooled, 1000);
        largest_after = memmgr_heap_get_max_free_block();
    }));
    EXPECT_TRUE(in_region(pooled));
    EXPECT_TRUE(pooled_zero);
    EXPECT_EQ(largest_before - largest_after, 1008u);
    EXPECT_LE(largest_before, free_before);
}

TEST_F(MemmgrTest, FreeBlockListingPrintsACopyAndCountsTheRest) {
    // The listing is printf output: it goes to the thread's stdout, which without a sink is the log.
    boot(true, [] { core_test::start_reaper(); });
    ASSERT_TRUE(vexa_sim::run_task([] {
        core_test::run_as_thread([] {
            // 40 separate 16-byte holes below the rest of the heap.
            void* blocks[80];
            for (void*& block : blocks) {
                block = malloc(8);
            }
            for (size_t i = 0; i < 80; i += 2) {
                free(blocks[i]);
            }
            memmgr_heap_printf_free_blocks();
            fflush(stdout);
        });
    }));
    std::string listing = core_test::LogCapture::instance().text();
    size_t lines = std::count(listing.begin(), listing.end(), '\n');
    EXPECT_EQ(lines, 33u) << listing;
    EXPECT_NE(listing.find(" S 16\r\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.rfind("A ", 0), 0u) << listing;
    // 40 holes, whatever the kernel's own blocks left, and the rest of the heap: 32 printed.
    EXPECT_NE(listing.find("... and "), std::string::npos) << listing;
}

TEST_F(MemmgrTest, TracingCountsLiveBlocksOfTheTracedThread) {
    boot(false);
    struct {
        size_t untraced = 0;
        size_t after_three = 0;
        size_t after_own_free = 0;
        size_t after_other_free = 0;
        size_t after_all = 0;
        size_t after_disable = 0;
    } seen;
    void* handed_over = nullptr;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        seen.untraced = memmgr_heap_get_thread_memory(self);
        memmgr_heap_enable_thread_trace(self);
        void* a = kept(malloc(10));
        void* b = kept(malloc(20));
        void* c = kept(malloc(30));
        seen.after_three = memmgr_heap_get_thread_memory(self);
        free(a);
        seen.after_own_free = memmgr_heap_get_thread_memory(self);
        handed_over = b;
        vexa_sim::spawn(
            "other", [&] { free(handed_over); }, 20);
        seen.after_other_free = memmgr_heap_get_thread_memory(self);
        free(c);
        seen.after_all = memmgr_heap_get_thread_memory(self);
        memmgr_heap_disable_thread_trace(self);
        seen.after_disable = memmgr_heap_get_thread_memory(self);
    }));
    EXPECT_EQ(seen.untraced, SIZE_MAX);
    EXPECT_EQ(seen.after_three, 60u);
    EXPECT_EQ(seen.after_own_free, 50u);
    EXPECT_EQ(seen.after_other_free, 30u);
    EXPECT_EQ(seen.after_all, 0u);
    EXPECT_EQ(seen.after_disable, SIZE_MAX);
}

TEST_F(MemmgrTest, TracingLeavesOtherThreadsOut) {
    boot(false);
    size_t traced_total = SIZE_MAX;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        memmgr_heap_enable_thread_trace(self);
        vexa_sim::spawn(
            "other", [] { kept(malloc(100)); }, 20);
        traced_total = memmgr_heap_get_thread_memory(self);
    }));
    EXPECT_EQ(traced_total, 0u);
}

// Misuse crashes with the heap's own messages.
struct CrashCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

void* volatile sink;

extern "C" char* __wrap_strdup(const char* text);

const CrashCase kCrashCases[] = {
    {"MallocZero", [] { sink = malloc(0); }, "malloc(0)"},
    {"CallocZeroProduct", [] { sink = calloc(0, 5); }, "malloc(0)"},
    {"TooLarge", [] { sink = malloc(kRegionSize); }, "out of memory"},
    {"Exhausted",
     [] {
         for (;;) sink = malloc(10000);
     },
     "out of memory"},
    {"CallocProductOver32Bits", [] { sink = calloc(0x10000, 0x10001); }, "out of memory"},
    {"HugeRequest", [] { sink = malloc(size_t{1} << 31); }, "out of memory"},
    {"FreeTwice",
     [] {
         sink = malloc(16);
         free(sink);
         free(sink);
     },
     "FreeRTOS Assert"},
    {"FreeInsideABlock",
     [] {
         sink = static_cast<uint8_t*>(malloc(64)) + 16;
         free(sink);
     },
     "FreeRTOS Assert"},
    {"HeapReleaseOutsideTheRegion",
     [] {
         static uint64_t outside[4];
         vPortFree(&outside[2]);
     },
     "vexa_assert failed"},
    // The C library's free, as firmware calls it: the heap's own crash, not the host's abort.
    {"FreeOfStaticData",
     [] {
         static uint64_t outside[4];
         void* volatile pointer = &outside[2];
         free(pointer);
     },
     "vexa_assert failed"},
    {"FreeOfAStackVariable",
     [] {
         uint64_t local[4] = {};
         void* volatile pointer = &local[1];
         free(pointer);
     },
     "vexa_assert failed"},
    {"DeleteOfAConstant",
     [] {
         static const int constant = 1;
         int* volatile pointer = const_cast<int*>(&constant);
         delete pointer;
     },
     "vexa_assert failed"},
    // Through the wrapper itself: the C library declares strdup's argument never null.
    {"StrdupNull", [] { sink = __wrap_strdup(nullptr); }, "vexa_check failed"},
    {"TraceTwice",
     [] {
         memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
         memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
     },
     "vexa_check failed"},
    {"UntraceUntraced", [] { memmgr_heap_disable_thread_trace(xTaskGetCurrentTaskHandle()); },
     "vexa_check failed"},
};

class MemmgrCrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(MemmgrCrashTest, CrashesWithTheHeapMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CrashCase& crash = GetParam();
    EXPECT_EXIT(
        {
            sink = nullptr;
            core_test::LogCapture::instance().echo(true);
            boot();
            vexa_sim::run_task([&] { crash.misuse(); });
        },
        vexa_test::halted(), testing::HasSubstr(std::string("] ") + crash.message + "\r\n\tr0 : "));
}

void PrintTo(const CrashCase& crash, std::ostream* out) {
    *out << crash.name;
}

INSTANTIATE_TEST_SUITE_P(Misuse, MemmgrCrashTest, testing::ValuesIn(kCrashCases),
                         [](const testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

TEST_F(MemmgrTest, AllocationAndReleaseInAnInterruptHandlerCrash) {
    EXPECT_EXIT(
        {
            core_test::LogCapture::instance().echo(true);
            boot();
            vexa_sim::run_isr([] { sink = malloc(8); });
        },
        vexa_test::halted(), "\\[CRASH\\]\\[ISR [0-9]+\\] memmgt in ISR\r");
    EXPECT_EXIT(
        {
            core_test::LogCapture::instance().echo(true);
            boot();
            vexa_sim::run_task([] { sink = malloc(8); });
            vexa_sim::run_isr([] { free(sink); });
        },
        vexa_test::halted(), "\\[CRASH\\]\\[ISR [0-9]+\\] memmgt in ISR\r");
}

#if defined(VEXA_SANITIZE)
TEST_F(MemmgrTest, SanitizerSeesOverflowsOfFirmwareBlocks) {
    EXPECT_DEATH(
        {
            boot(false);
            vexa_sim::run_task([] {
                auto* block = static_cast<volatile uint8_t*>(malloc(10));
                block[10] = 1;
            });
        },
        "use-after-poison");
}
#endif

TEST_F(MemmgrTest, TotalBeforeSetUpCrashes) {
    // Silently, and before vexa_init: the registries it creates and a log handler would already set the
    // heap up.
    EXPECT_EXIT(
        {
            vexa_sim::power_on();
            vexa_sim::reset([] {
                sink = reinterpret_cast<void*>(memmgr_get_total_heap());
                vexa_init();
            });
        },
        vexa_test::halted(), "");
}

}  // namespace
