#pragma once

// Helpers of the tests of the blocking primitives and threads: the three contexts a call can be made
// in, tick measurement, and running a body as a VexaThread.
//
// Bodies run as firmware: they record what they see in plain variables, and the test thread checks
// them afterwards (no test assertion runs inside the simulated core).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "FreeRTOS.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "death_test.h"
#include "task.h"
#include "vexa_sim.h"

namespace core_test {

enum class Context { Thread, Isr, Masked };

inline const char* context_name(Context context) {
    switch (context) {
        case Context::Thread:
            return "thread";
        case Context::Isr:
            return "isr";
        case Context::Masked:
            return "masked";
    }
    return "?";
}

// Runs fn from the calling task: directly, as an interrupt handler, or with PRIMASK set.
inline void run_in(Context context, const std::function<void()>& fn) {
    switch (context) {
        case Context::Thread:
            fn();
            break;
        case Context::Isr:
            vexa_sim::run_isr(fn);
            break;
        case Context::Masked:
            vexa_sim::set_primask(true);
            fn();
            vexa_sim::set_primask(false);
            break;
    }
}

// The ticks that passed while fn ran (in a task).
inline uint32_t ticks_taken(const std::function<void()>& fn) {
    TickType_t start = xTaskGetTickCount();
    fn();
    return xTaskGetTickCount() - start;
}

// The reaper thread of the tests, as "Init" runs it after start-up. Created in the boot's first step.
inline VexaThread* start_reaper() {
    VexaThread* reaper = vexa_thread_alloc_ex(
        "Init", 1024,
        [](void*) -> int32_t {
            vexa_thread_scrub();
            return 0;
        },
        nullptr);
    vexa_thread_start(reaper);
    return reaper;
}

// Runs body in a new VexaThread (from a task) and returns once it has been reaped; the thread is freed.
inline void run_as_thread(const std::function<void()>& body, const char* name = "TestThread") {
    VexaThread* thread = vexa_thread_alloc_ex(
        name, 4096,
        [](void* context) -> int32_t {
            (*static_cast<const std::function<void()>*>(context))();
            return 0;
        },
        const_cast<std::function<void()>*>(&body));
    vexa_thread_start(thread);
    vexa_thread_join(thread);
    vexa_thread_free(thread);
}

// Fills the heap's small free blocks with 0xA5 and holds them until the object is destroyed, so a
// primitive freed a moment ago reads as garbage to anyone who still touches it.
class HeapScribble {
public:
    HeapScribble() {
        for (size_t size = 16; size <= 256 && count_ < kBlocks; size += 8) {
            void* block = malloc(size);
            if (block != nullptr) {
                memset(block, 0xA5, size);
                blocks_[count_++] = block;
            }
        }
    }
    ~HeapScribble() {
        for (size_t i = 0; i < count_; i++) {
            free(blocks_[i]);
        }
    }
    HeapScribble(const HeapScribble&) = delete;
    HeapScribble& operator=(const HeapScribble&) = delete;

private:
    static constexpr size_t kBlocks = 31;
    void* blocks_[kBlocks] = {};
    size_t count_ = 0;
};

// A contract breach: body, run in a task, crashes with message in the report (exit status 3).
struct CrashCase {
    const char* name;
    std::function<void()> body;
    const char* message;
};

inline std::string crash_case_name(const testing::TestParamInfo<CrashCase>& info) {
    return info.param.name;
}

// Boots the core inside the death test's child (first runs before the scheduler starts), then runs body.
inline void expect_crash(const std::function<void()>& body, const char* message,
                         const std::function<void()>& first = {}) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            boot(true, first);
            LogCapture::instance().echo(true);
            vexa_sim::run_task(body);
        },
        vexa_test::halted(), message);
}

}  // namespace core_test
