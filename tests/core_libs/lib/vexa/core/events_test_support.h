#pragma once

// Helpers of the tests of event loops, records, hubs and pipes: everything there needs VexaThreads, so
// the core is booted with the reaper that "Init" runs after start-up, and bodies run in VexaThreads.

#include <atomic>
#include <functional>

#include "core/kernel.h"
#include "core/log.h"
#include "core/thread.h"
#include "primitive_test_support.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace core_test {

inline void boot_with_reaper() {
    boot(true, [] { start_reaper(); });
}

// The same, with the tick counter starting at initial_tick (near the wrap, for deadline arithmetic).
inline void boot_with_reaper_at(uint32_t initial_tick) {
    vexa_sim::power_on(vexa_sim::TimeMode::Virtual, initial_tick);
    vexa_sim::reset([] {
        vexa_init();
        vexa_log_add_handler(LogCapture::instance().as_handler());
        start_reaper();
        vexa_run();
    });
}

// Runs body in a VexaThread (started from a new task) until it was reaped and freed; false on timeout.
inline bool run_thread(const std::function<void()>& body, uint32_t timeout_ms = 60000) {
    return vexa_sim::run_task([&] { run_as_thread(body); }, timeout_ms);
}

// Starts *body in a new VexaThread without waiting for it; join_and_free ends it.
inline VexaThread* start_thread(const char* name, std::function<void()>* body,
                                VexaThreadPriority priority = VexaThreadPriorityNormal) {
    VexaThread* thread = vexa_thread_alloc_ex(
        name, 4096,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        body);
    vexa_thread_set_priority(thread, priority);
    vexa_thread_start(thread);
    return thread;
}

inline void join_and_free(VexaThread* thread) {
    vexa_thread_join(thread);
    vexa_thread_free(thread);
}

// Conditions checked inside firmware bodies and reported on the test thread, so that no test assertion
// runs on the simulated core. Keeps the first that failed.
class FirmwareChecks {
public:
    void operator()(bool condition, const char* what) {
        if (!condition && failed_ == nullptr) {
            failed_ = what;
        }
    }
    // "" when every check held.
    const char* failed() const { return failed_ ? failed_ : ""; }

private:
    const char* failed_ = nullptr;
};

// Tasks started from a task body and waited for together, for code that needs no VexaThread.
class TaskGroup {
public:
    void start(const char* name, std::function<void()> body, UBaseType_t priority = 16) {
        started_++;
        vexa_sim::spawn(
            name,
            [this, body] {
                body();
                done_++;
            },
            priority);
    }
    // Waits in the calling task until every started body has returned.
    void wait() {
        while (done_ < started_) {
            vexa_delay_tick(1);
        }
    }

private:
    int started_ = 0;
    std::atomic<int> done_ = 0;
};

// A contract breach in a VexaThread: body crashes with message in the report (exit status 3).
inline void expect_thread_crash(const std::function<void()>& body, const char* message) {
    expect_crash([&] { run_as_thread(body); }, message, [] { start_reaper(); });
}

}  // namespace core_test
