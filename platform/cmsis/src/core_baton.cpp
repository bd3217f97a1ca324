// The baton: which host thread holds the simulated core, and the hand-over from one to the next.
#include <pthread.h>
#include <sched.h>

#include <csetjmp>

#include "core_i.h"
#include "core_state.h"

namespace vexa_core {

constinit thread_local Participant* thread_self = nullptr;

// ---- Baton ----

// Word states: 0 nothing posted, 1 posted, 2 the owner sleeps in the kernel. The waiter spins a
// little first: a switch usually hands the core back within microseconds, and a sleeping waiter
// costs a wake-up system call on each side. With one host CPU to run on, spinning only keeps the
// thread that holds the core off that CPU, so the waiter sleeps at once.
static int wakeup_spin_limit() {
    static const int limit = [] {
        cpu_set_t cpus;
        if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && CPU_COUNT(&cpus) < 2) {
            return 0;
        }
        return 1000;
    }();
    return limit;
}

void Wakeup::post() {
    if (word_.exchange(1, std::memory_order_release) == 2) {
        futex(&word_, FUTEX_WAKE_PRIVATE, 1, nullptr);
    }
}

void Wakeup::wait() {
    const int spin_limit = wakeup_spin_limit();
    for (int spin = 0; spin < spin_limit; spin++) {
        if (word_.load(std::memory_order_relaxed) == 1 && word_.exchange(0, std::memory_order_acquire) == 1) {
            return;
        }
        __builtin_ia32_pause();
    }
    for (;;) {
        uint32_t expected = 0;
        if (word_.compare_exchange_strong(expected, 2, std::memory_order_acquire)) {
            futex(&word_, FUTEX_WAIT_PRIVATE, 2, nullptr);
        } else if (expected == 1) {
            if (word_.exchange(0, std::memory_order_acquire) == 1) {
                return;
            }
        } else {
            futex(&word_, FUTEX_WAIT_PRIVATE, 2, nullptr);
        }
    }
}

Participant* self() {
    return thread_self;
}

void set_self(Participant* participant) {
    thread_self = participant;
}

void watch_thread(Participant* participant, pthread_t thread) {
    if (pthread_getcpuclockid(thread, &participant->cpu_clock) == 0) {
        participant->has_cpu_clock.store(true, std::memory_order_release);
    }
}

bool on_core_thread() {
    return thread_self != nullptr && thread_self->kind != ParticipantKind::Controller;
}

bool holds_core() {
    return !core.powered ||
           (thread_self != nullptr && core.owner.load(std::memory_order_relaxed) == thread_self);
}

static void wait_for_core(Participant* me) {
    for (;;) {
        me->wake.wait();
        if (me->dead.load(std::memory_order_acquire)) {
            exit_thread();
        }
        if (core.owner.load(std::memory_order_acquire) == me) {
            return;
        }
    }
}

// Between runs, while the test is at work, the clock runs freely. Inside a run the controller only
// looks at the core: its time is the core's, each look with a lag limit of its own, so that host time
// in which it was not run is left out as any of the core's.
static void clock_handoff(Participant* from, Participant* to) {
    if (to == &core.controller && !core.run.active) {
        core.real_horizon.store(UINT64_MAX, std::memory_order_release);
    } else if (core.mode != VexaSimTimeReal) {
        return;
    } else if (to == &core.controller) {
        set_horizon(now(), kLagLimit);
    } else if (from == &core.controller) {
        if (core.real_horizon.load(std::memory_order_relaxed) == UINT64_MAX) set_horizon(now(), kLagLimit);
    } else {
        // A task switch: until the next task's thread runs, the core stands still.
        set_horizon(now(), kWakeLimit);
    }
}

// A look by the controller is no switch: the paused thread gets the core back unless it is switched.
static void count_switch(Participant* to) {
    if (to != &core.controller && to != core.last_on_core) {
        core.switches++;
        core.last_on_core = to;
    }
}

// The new owner's clock first: the watch reads the progress, then the clock.
static void pass_core(Participant* to) {
    count_switch(to);
    const bool watched = to->has_cpu_clock.load(std::memory_order_acquire);
    core.owner_watched.store(watched, std::memory_order_relaxed);
    if (watched) {
        core.owner_clock.store(to->cpu_clock, std::memory_order_relaxed);
    }
    note_progress();
    core.owner.store(to, std::memory_order_release);
}

void handoff(Participant* to) {
    Participant* me = thread_self;
    clock_handoff(me, to);
    pass_core(to);
    to->wake.post();
    wait_for_core(me);
}

void handoff_and_exit(Participant* to) {
    clock_handoff(thread_self, to);
    pass_core(to);
    to->wake.post();
    exit_thread();
}

void wait_for_first_baton(Participant* me) {
    wait_for_core(me);
}

void exit_thread() {
    longjmp(thread_self->exit_point, 1);
}

}  // namespace vexa_core
