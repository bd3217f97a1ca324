// The stall watch: a thread outside the core that ends a run in which the core's owner spins without
// reaching a switch point.
#include <pthread.h>
#include <time.h>

#include <cstdio>

#include "core_i.h"
#include "core_state.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

namespace vexa_core {

// ---- Stall watch ----

// On the chip the tick pre-empts a task that spins, and the link's watchdog, at the same priority, ends
// the device within its 900 ms. Here a task that reaches no switch point keeps the core from every
// other, the tick's handler included, so the simulation ends it as that watchdog would. The measure is
// the owner thread's CPU time, so a stopped process or a loaded host, where the thread does not run,
// is never taken for a spin; it holds in virtual time too, where a spin never moves the clock.
constexpr uint64_t kStallBudgetNs = 900000000ULL;
constexpr uint64_t kStallPollNs = 100000000ULL;

static bool cpu_ns_of(clockid_t clock, uint64_t* ns) {
    struct timespec ts;
    if (clock_gettime(clock, &ts) != 0) {
        return false;  // the thread has ended
    }
    *ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
    return true;
}

[[noreturn]] static void report_stall(uint64_t ms) {
    core.halted = true;
    const char* name = vexa_kernel::running_task_name();
    if (name == nullptr) {
        name = "main";
    }
    {
        VexaSimHostScope host;
        fprintf(stderr, "vexa_sim: the core ran %llu ms without reaching a switch point, in task \"%s\"\n",
                static_cast<unsigned long long>(ms), name);
        if (core.stall_callback != nullptr) {
            core.stall_callback(core.stall_context, name, ms);
        }
    }
    stop(VEXA_SIM_EXIT_HALT);
}

static void* stall_watch_main(void*) {
    uint64_t seen = UINT64_MAX;
    uint64_t since_cpu_ns = 0;
    for (;;) {
        const struct timespec poll { 0, static_cast<long>(kStallPollNs) };
        nanosleep(&poll, nullptr);
        const Participant* owner = core.owner.load(std::memory_order_acquire);
        const uint64_t progress = core.progress.load(std::memory_order_acquire);
        uint64_t cpu_ns = 0;
        if (core.halted || owner == &core.controller || !core.owner_watched.load(std::memory_order_relaxed) ||
            !cpu_ns_of(core.owner_clock.load(std::memory_order_relaxed), &cpu_ns)) {
            seen = UINT64_MAX;  // the test at work, or no core thread to watch
            continue;
        }
        if (progress != seen) {
            seen = progress;
            since_cpu_ns = cpu_ns;
        } else if (cpu_ns - since_cpu_ns >= kStallBudgetNs) {
            report_stall((cpu_ns - since_cpu_ns) / 1000000);
        }
    }
}

void start_stall_watch() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, stall_watch_main, nullptr) != 0) {
        fatal("cannot create the stall watch thread");
    }
    pthread_setname_np(thread, "vexa_sim stall");
    pthread_detach(thread);
}

}  // namespace vexa_core
