// The simulated core's own state, shared by the files of the core (not by the kernel): the constants
// of the exception model and the clock, the one CoreState, and the small helpers the hot paths of
// several files call, inline.
#pragma once

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cmsis_core.h"
#include "core_i.h"
#include "vexa_sim_core.h"

namespace vexa_core {

constexpr uint32_t kExceptions = 16 + VEXA_SIM_NVIC_LINES;
constexpr uint32_t kPendWords = (kExceptions + 31) / 32;
constexpr uint32_t kSvcall = 11;
constexpr uint32_t kSysTick = 15;
constexpr uint32_t kThreadModePriority = 0x100;  // lower urgency than any exception
constexpr uint32_t kImplementedPriorityMask = 0xFC;
// Cost of a switch point or cycle-counter read in virtual time: 1 us.
constexpr uint64_t kSwitchCost = VEXA_SIM_CYCLES_PER_US;
// Real time: host time a running core may go without reading the clock before the rest counts as lost.
// Firmware reads it at every switch point; a longer gap is the host running another thread.
constexpr uint64_t kLagLimit = 1000 * VEXA_SIM_CYCLES_PER_US;
// Real time: what a task switch, or the wake-up at the end of an idle wait or a busy cost, may take
// before the rest counts as lost. The chip takes microseconds; on a loaded host the next thread may
// wait milliseconds to run, at every switch.
constexpr uint64_t kWakeLimit = 200 * VEXA_SIM_CYCLES_PER_US;

inline long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const struct timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

struct Event {
    void (*callback)(void*);
    void* context;
};
using EventKey = std::pair<uint64_t, uint32_t>;  // (time, id): time order, ties in schedule order

struct HaltCallback {
    void (*callback)(void*);
    void* context;
};

// A lockstep run of the controller (vexa_sim_run_until).
struct RunControl {
    bool active = false;
    bool (*pred)(void*) = nullptr;
    void* context = nullptr;
    uint64_t deadline = 0;
    bool tick_seen = false;                 // a tick was processed since the last pause
    uint64_t last_idle_pause = UINT64_MAX;  // time of the last pause at an idle point
};

struct CoreState {
    bool powered = false;
    VexaSimTimeMode mode = VexaSimTimeVirtual;
    std::atomic<Participant*> owner{nullptr};
    Participant controller;
    Participant reset;
    pthread_t reset_thread{};
    bool reset_thread_started = false;
    Participant* resume_to = nullptr;  // who continues when the controller lets the core run
    bool scheduler_started = false;
    bool first_task_pending = false;  // the first task has not run yet
    RunControl run;
    bool halted = false;

    // Clock.
    std::atomic<uint64_t> virtual_now{0};
    uint64_t real_start_ns = 0;
    uint64_t cyccnt_offset = 0;  // CYCCNT = now + offset (modulo 2^32); firmware may write it
    // Real time: host time the core did not get (its process or thread was not scheduled) is kept
    // out of the clock, so that no deadline expires in time the firmware could not react in. The
    // clock runs unobserved by the core at most up to the horizon: a limit past the last read by a
    // running core, a task switch, the deadline of an idle wait or the end of a busy cost's step, or
    // without end while the controller holds the core or the idle core waits only for outside input.
    // Written by the owner, the loss before the horizon; read the other way round, so that a reader
    // outside the core never pairs a new horizon with the old loss (which would show time not given).
    std::atomic<uint64_t> real_lost{0};
    std::atomic<uint64_t> real_horizon{UINT64_MAX};
    // The latest time any reader was shown: a reader racing the owner's update may compute less, and
    // the clock must still never step back for anyone.
    std::atomic<uint64_t> real_shown{0};
    uint64_t real_seen = 0;  // where the horizon was set from: the gap a read past it ends began there
    VexaSimLag lag{};        // gaps not yet noted
    uint64_t lag_noted_ns = 0;
    void (*lag_callback)(void*, const VexaSimLag*) = nullptr;
    void* lag_context = nullptr;

    // Exceptions.
    std::array<std::atomic<uint32_t>, kPendWords> pending{};
    std::array<uint32_t, kPendWords> enabled{};
    std::array<uint16_t, kExceptions> active_stack{};
    uint32_t active_depth = 0;
    std::array<VexaSimHandler, kExceptions> vectors{};
    bool primask = false;
    uint32_t basepri = 0;
    uint32_t prigroup = 0;

    // SysTick.
    uint32_t systick_ctrl = 0;
    uint32_t systick_load = 0;
    uint64_t systick_next = 0;  // cycle of the next wrap
    bool systick_countflag = false;

    // Events on the simulated clock and outside input.
    std::mutex events_lock;
    std::map<EventKey, Event>* events = nullptr;
    std::unordered_map<uint32_t, EventKey>* event_ids = nullptr;
    uint32_t next_event_id = 1;
    std::atomic<uint64_t> next_event_at{UINT64_MAX};
    std::atomic<int> external_sources{0};
    std::atomic<uint32_t> kick{0};

    std::vector<HaltCallback>* halt_callbacks = nullptr;

    // Stall watch: a thread outside the core sees the core's owner make no progress.
    std::atomic<uint64_t> progress{0};       // switch points and hand-overs so far
    std::atomic<bool> owner_watched{false};  // the owner's thread has a CPU clock to read
    std::atomic<clockid_t> owner_clock{};
    void (*stall_callback)(void*, const char*, uint64_t) = nullptr;
    void* stall_context = nullptr;

    // Busy costs (real time).
    uint64_t switches = 0;                // hand-overs of the core from one core thread to another
    Participant* last_on_core = nullptr;  // the core thread that held it last (never the controller)
    uint64_t busy_spent = 0;              // cycles all busy costs have taken so far, nested ones included
};

// The core's state; only the owner of the core touches what is not atomic.
extern CoreState core;
// The participant of the calling thread.
extern constinit thread_local Participant* thread_self;

// ---- Time ----

inline uint64_t host_now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

inline uint64_t cycles_to_ns(uint64_t cycles) {
    return cycles * 50 / 9;
}

// Real time: the clock may run unobserved by the core up to limit past seen (owner only).
inline void set_horizon(uint64_t seen, uint64_t limit) {
    core.real_seen = seen;
    core.real_horizon.store(seen + limit, std::memory_order_release);
}

inline void advance(uint64_t cycles) {
    if (core.mode == VexaSimTimeVirtual) {
        core.virtual_now.store(core.virtual_now.load(std::memory_order_relaxed) + cycles,
                               std::memory_order_relaxed);
    }
}

inline void set_virtual_now(uint64_t cycles) {
    if (cycles > core.virtual_now.load(std::memory_order_relaxed)) {
        core.virtual_now.store(cycles, std::memory_order_relaxed);
    }
}

// Polls SysTick, runs the events due and notes how far real time fell behind (core_time.cpp).
void poll_time();

// ---- Exceptions ----

inline bool is_pending(uint32_t exception) {
    return (core.pending[exception / 32].load(std::memory_order_relaxed) >> (exception % 32)) & 1U;
}

// Priority byte of an exception as the priority registers hold it.
inline int priority_of(uint32_t exception) {
    if (exception == 2) {
        return -2;  // NMI
    }
    if (exception == 3) {
        return -1;  // HardFault
    }
    if (exception < 16) {
        return exception >= 4 ? SCB->SHP[exception - 4] & kImplementedPriorityMask : 0;
    }
    return NVIC->IP[exception - 16] & kImplementedPriorityMask;
}

// The pending, enabled exception that may pre-empt now, or 0 (core_exceptions.cpp).
uint32_t next_deliverable();
VexaSimHandler handler_of(uint32_t exception);
void run_exception(uint32_t exception);

// ---- Baton ----

// Owner only: one writer.
inline void note_progress() {
    core.progress.store(core.progress.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// ---- Lockstep with the controller ----

inline bool pause_due() {
    if (!core.run.active) {
        return false;
    }
    if (now() >= core.run.deadline) {
        return true;
    }
    return core.run.pred != nullptr && core.run.tick_seen;
}

// Hands the core to the controller until it lets the core run again (core_lockstep.cpp).
void pause();

// The earliest moment something is due: a kernel deadline, an event or the controller's limit.
// `tickless`: ticks nobody waits for are skipped (the idle task); otherwise the next tick counts.
bool next_deadline(bool tickless, uint64_t* at);

// Waits, in thread mode with nothing deliverable, until time or an interrupt brings something.
void wait_for_event(bool tickless);

// ---- Jitter (core_jitter.cpp) ----

// With jitter, pends a switch now and then while another task of the running one's priority is ready.
void jitter_slice();
// With jitter, in virtual time, now and then brings the next event forward if it is due soon.
void jitter_early();

// ---- Stall watch (core_stall.cpp) ----

void start_stall_watch();

// Runs the halt callbacks, flushes the host streams and ends the process with `status` (core.cpp).
[[noreturn]] void stop(int status);

}  // namespace vexa_core
