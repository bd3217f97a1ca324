// The simulated Cortex-M4F core: baton between host threads, exception model (IPSR, PRIMASK, BASEPRI,
// NVIC with 6 priority bits, PendSV, SysTick), the simulated clock and the controller's lockstep runs.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core_i.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"
#include "vexa_sim_cpu.h"

void vexa_sim_context_mark_core_thread();

SCB_Type vexa_sim_scb{};
SysTick_Type vexa_sim_systick{};
DWT_Type vexa_sim_dwt{};
CoreDebug_Type vexa_sim_core_debug{};
NVIC_Type vexa_sim_nvic{};

namespace vexa_core {
namespace {

constexpr uint32_t kExceptions = 16 + VEXA_SIM_NVIC_LINES;
constexpr uint32_t kPendWords = (kExceptions + 31) / 32;
constexpr uint32_t kSvcall = 11;
constexpr uint32_t kSysTick = 15;
constexpr uint32_t kThreadModePriority = 0x100;  // lower urgency than any exception
constexpr uint32_t kImplementedPriorityMask = 0xFC;
// Cost of a switch point or cycle-counter read in virtual time: 1 us.
constexpr uint64_t kSwitchCost = VEXA_SIM_CYCLES_PER_US;
// With jitter, one switch point in this many lets another ready task of the running one's priority
// take the core, as a time slice that ends at any instruction on the chip would.
constexpr uint64_t kJitterSliceOneIn = 16;
// With jitter, at one switch point, kernel-lock release or critical-section exit in this many, the
// next event due within the limit comes at once, as if the code before had run that much slower:
// its interrupt then lands between two instructions the plain schedule keeps together.
constexpr uint64_t kJitterEarlyOneIn = 16;
constexpr uint64_t kJitterEarlyLimit = 200 * VEXA_SIM_CYCLES_PER_US;
// Real time: host time a running core may go without reading the clock before the rest counts as lost.
// Firmware reads it at every switch point; a longer gap is the host running another thread.
constexpr uint64_t kLagLimit = 1000 * VEXA_SIM_CYCLES_PER_US;
// Real time: what a task switch, or the wake-up at the end of an idle wait or a busy cost, may take
// before the rest counts as lost. The chip takes microseconds; on a loaded host the next thread may
// wait milliseconds to run, at every switch.
constexpr uint64_t kWakeLimit = 200 * VEXA_SIM_CYCLES_PER_US;
constexpr uint64_t kLagNoteTotalUs = 5000;              // small gaps are told once they add up to this
constexpr uint64_t kLagNoteIntervalNs = 5000000000ULL;  // between notes of small gaps only
constexpr uint64_t kLagNoteAlwaysUs = 100000;

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const struct timespec* timeout) {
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

CoreState core;
thread_local Participant* thread_self = nullptr;

// ---- Jitter ----

enum class JitterState : uint8_t { Unresolved, Off, On };

struct Jitter {
    std::once_flag resolve;
    std::atomic<JitterState> state{JitterState::Unresolved};
    uint64_t seed = 0;
    std::array<std::atomic<uint64_t>, VexaSimJitterStreams> streams{};
};

Jitter jitter;

// splitmix64's output function: consecutive states give independent-looking draws.
uint64_t jitter_mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr uint64_t kJitterStep = 0x9E3779B97F4A7C15ULL;

void jitter_seed_streams(uint64_t seed) {
    jitter.seed = seed;
    for (size_t i = 0; i < jitter.streams.size(); i++) {
        jitter.streams[i].store(jitter_mix(seed ^ (0x6A09E667F3BCC909ULL * (i + 1))),
                                std::memory_order_relaxed);
    }
    jitter.state.store(JitterState::On, std::memory_order_release);
}

// The environment's seed, unless one was given before.
void jitter_resolve() {
    std::call_once(jitter.resolve, [] {
        if (jitter.state.load(std::memory_order_acquire) != JitterState::Unresolved) {
            return;
        }
        VexaSimHostScope host;
        const char* text = getenv("VEXA_SIM_JITTER");
        if (text == nullptr || *text == '\0') {
            jitter.state.store(JitterState::Off, std::memory_order_release);
            return;
        }
        char* end = nullptr;
        errno = 0;
        unsigned long long seed = strtoull(text, &end, 10);
        if (*end != '\0' || errno != 0 || *text == '-') {
            fprintf(stderr, "vexa_sim: VEXA_SIM_JITTER holds a jitter seed (a number), not \"%s\"\n", text);
            exit(2);
        }
        jitter_seed_streams(seed);
    });
}

bool jitter_enabled() {
    JitterState state = jitter.state.load(std::memory_order_acquire);
    if (state == JitterState::Unresolved) {
        jitter_resolve();
        state = jitter.state.load(std::memory_order_acquire);
    }
    return state == JitterState::On;
}

// With jitter, pends a switch now and then while another task of the running one's priority is ready.
void jitter_slice() {
    if (jitter.state.load(std::memory_order_relaxed) != JitterState::On || core.active_depth != 0 ||
        !vexa_kernel::peer_ready()) {
        return;
    }
    if (vexa_sim_jitter_draw(VexaSimJitterSchedule, kJitterSliceOneIn - 1) == 0) {
        pend_exception(kPendSv);
    }
}

uint64_t host_now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t cycles_to_ns(uint64_t cycles) {
    return cycles * 50 / 9;
}

// Real time: the clock may run unobserved by the core up to limit past seen (owner only).
void set_horizon(uint64_t seen, uint64_t limit) {
    core.real_seen = seen;
    core.real_horizon.store(seen + limit, std::memory_order_release);
}

void advance(uint64_t cycles) {
    if (core.mode == VexaSimTimeVirtual) {
        core.virtual_now.store(core.virtual_now.load(std::memory_order_relaxed) + cycles,
                               std::memory_order_relaxed);
    }
}

void set_virtual_now(uint64_t cycles) {
    if (cycles > core.virtual_now.load(std::memory_order_relaxed)) {
        core.virtual_now.store(cycles, std::memory_order_relaxed);
    }
}

// ---- Exceptions ----

bool is_pending(uint32_t exception) {
    return (core.pending[exception / 32].load(std::memory_order_relaxed) >> (exception % 32)) & 1U;
}

// Priority byte of an exception as the priority registers hold it.
int priority_of(uint32_t exception) {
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

// The preemption (group) part of a priority byte under the current grouping.
int group_of(int priority) {
    if (priority < 0) {
        return priority;
    }
    uint32_t mask = (0xFFU << (core.prigroup + 1)) & 0xFFU;
    return static_cast<int>(static_cast<uint32_t>(priority) & mask);
}

int execution_priority() {
    int level = kThreadModePriority;
    if (core.active_depth > 0) {
        level = group_of(priority_of(core.active_stack[core.active_depth - 1]));
    }
    if (core.basepri != 0) {
        level = std::min(level, group_of(static_cast<int>(core.basepri & kImplementedPriorityMask)));
    }
    if (core.primask) {
        level = std::min(level, 0);
    }
    return level;
}

// The pending, enabled exception that may pre-empt now, or 0.
uint32_t next_deliverable() {
    uint32_t best = 0;
    int best_priority = INT_MAX;
    for (uint32_t word = 0; word < kPendWords; word++) {
        uint32_t bits = core.pending[word].load(std::memory_order_relaxed) & core.enabled[word];
        while (bits != 0) {
            uint32_t exception = word * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
            bits &= bits - 1;
            int priority = priority_of(exception);
            if (priority < best_priority) {
                best = exception;
                best_priority = priority;
            }
        }
    }
    if (best == 0 || group_of(best_priority) >= execution_priority()) {
        return 0;
    }
    // A task switch happens in thread mode only: it waits for every active handler to return.
    if (best == kPendSv && core.active_depth != 0) {
        return 0;
    }
    return best;
}

void unhandled_exception() {
    uint32_t exception = core.active_stack[core.active_depth - 1];
    {
        VexaSimHostScope host;
        fprintf(stderr, "vexa_sim: unhandled exception %u\n", static_cast<unsigned>(exception));
    }
    core.primask = true;
    vexa_sim_halt();
}

void default_systick() {
    if (vexa_kernel::started()) {
        xPortSysTickHandler();
    }
}

VexaSimHandler handler_of(uint32_t exception) {
    if (core.vectors[exception] != nullptr) {
        return core.vectors[exception];
    }
    switch (exception) {
        case kSvcall:
            return [] {};
        case kPendSv:
            return xPortPendSVHandler;
        case kSysTick:
            return default_systick;
        default:
            return unhandled_exception;
    }
}

void run_exception(uint32_t exception) {
    clear_pending_exception(exception);
    core.active_stack[core.active_depth++] = static_cast<uint16_t>(exception);
    handler_of(exception)();
    core.active_depth--;
}

// ---- SysTick and the other time sources ----

void poll_systick() {
    const uint32_t enabled = SysTick_CTRL_ENABLE_Msk;
    if ((core.systick_ctrl & enabled) == 0) {
        return;
    }
    uint64_t t = now();
    if (t < core.systick_next) {
        return;
    }
    uint64_t period = static_cast<uint64_t>(core.systick_load) + 1;
    uint64_t wraps = (t - core.systick_next) / period + 1;
    core.systick_next += wraps * period;
    core.systick_countflag = true;
    if (core.systick_ctrl & SysTick_CTRL_TICKINT_Msk) {
        // One interrupt; the kernel is told about the wraps it did not see (tickless idle).
        if (wraps > 1) {
            vexa_kernel::step_ticks(wraps - 1);
        }
        pend_exception(kSysTick);
    }
}

void run_due_events() {
    while (core.next_event_at.load(std::memory_order_acquire) <= now()) {
        Event event;
        {
            VexaSimHostScope host;
            std::lock_guard<std::mutex> lock(core.events_lock);
            auto first = core.events->begin();
            if (first == core.events->end() || first->first.first > now()) {
                break;
            }
            event = first->second;
            core.event_ids->erase(first->first.second);
            core.events->erase(first);
            core.next_event_at.store(core.events->empty() ? UINT64_MAX : core.events->begin()->first.first,
                                     std::memory_order_release);
        }
        VexaSimHostScope host;
        event.callback(event.context);
    }
}

// Says (at once for a long gap, else at most once per interval) how far the core fell behind the host's clock
// since the last note.
void note_lag() {
    if (core.lag.count == 0 || core.lag_callback == nullptr) {
        return;
    }
    if (core.lag.largest_us < kLagNoteAlwaysUs && core.lag.total_us < kLagNoteTotalUs) {
        return;
    }
    uint64_t host = host_now_ns();
    if (core.lag_noted_ns != 0 && host - core.lag_noted_ns < kLagNoteIntervalNs &&
        core.lag.largest_us < kLagNoteAlwaysUs) {
        return;
    }
    core.lag_noted_ns = host;
    VexaSimLag lag = core.lag;
    core.lag = VexaSimLag{};
    VexaSimHostScope scope;
    core.lag_callback(core.lag_context, &lag);
}

void poll_time() {
    poll_systick();
    run_due_events();
    note_lag();
}

// ---- Lockstep with the controller ----

bool pause_due() {
    if (!core.run.active) {
        return false;
    }
    if (now() >= core.run.deadline) {
        return true;
    }
    return core.run.pred != nullptr && core.run.tick_seen;
}

void pause() {
    Participant* me = self();
    core.run.tick_seen = false;
    core.resume_to = me;
    handoff(&core.controller);
    if (me->switched_while_paused) {
        me->switched_while_paused = false;
        core.active_depth--;  // back through the PendSV that switched to this task
    }
}

// The earliest moment something is due: a kernel deadline, an event or the controller's limit.
// `tickless`: ticks nobody waits for are skipped (the idle task); otherwise the next tick counts.
bool next_deadline(bool tickless, uint64_t* at) {
    uint64_t best = UINT64_MAX;
    const uint32_t tick_on = SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_TICKINT_Msk;
    if ((core.systick_ctrl & tick_on) == tick_on) {
        uint64_t period = static_cast<uint64_t>(core.systick_load) + 1;
        if (!tickless || !vexa_kernel::started()) {
            best = core.systick_next;
        } else {
            uint64_t wake = 0;
            if (vexa_kernel::next_wake_tick(&wake)) {
                uint64_t next_tick = vexa_kernel::tick64() + 1;
                uint64_t skipped = wake > next_tick ? wake - next_tick : 0;
                best = core.systick_next + skipped * period;
            }
        }
    }
    best = std::min(best, core.next_event_at.load(std::memory_order_acquire));
    if (core.run.active) {
        best = std::min(best, core.run.deadline);
    }
    *at = best;
    return best != UINT64_MAX;
}

// Runs the halt callbacks, flushes the host streams and ends the process with `status`.
[[noreturn]] void stop(int status) {
    {
        VexaSimHostScope host;
        if (core.halt_callbacks != nullptr) {
            for (const HaltCallback& entry : *core.halt_callbacks) {
                entry.callback(entry.context);
            }
        }
        fflush(stdout);
        fflush(stderr);
    }
    _exit(status);
}

[[noreturn]] void report_deadlock() {
    core.halted = true;
    {
        VexaSimHostScope host;
        fprintf(stderr,
                "vexa_sim: deadlock: every task is blocked without a deadline and nothing can wake one\n");
        vexa_kernel::report_tasks(stderr);
    }
    stop(VEXA_SIM_EXIT_DEADLOCK);
}

bool anything_deliverable() {
    return next_deliverable() != 0;
}

// Waits, in thread mode with nothing deliverable, until time or an interrupt brings something.
void wait_for_event(bool tickless) {
    uint32_t kick = core.kick.load(std::memory_order_acquire);
    if (anything_deliverable()) {
        return;
    }
    uint64_t at = 0;
    bool has_deadline = next_deadline(tickless, &at);
    if (core.mode == VexaSimTimeVirtual) {
        if (has_deadline) {
            set_virtual_now(at);
            return;
        }
        if (core.external_sources.load() == 0) {
            report_deadlock();
        }
        futex(&core.kick, FUTEX_WAIT_PRIVATE, kick, nullptr);
        return;
    }
    struct timespec timeout;
    struct timespec* timeout_arg = nullptr;
    core.real_horizon.store(UINT64_MAX, std::memory_order_release);
    if (has_deadline) {
        uint64_t t = now();
        if (at <= t) {
            return;
        }
        // Oversleeping the deadline by more than the limit is time the core did not get.
        set_horizon(at, kWakeLimit);
        uint64_t ns = cycles_to_ns(at - t) + 1;
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000ULL);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000ULL);
        timeout_arg = &timeout;
    }
    futex(&core.kick, FUTEX_WAIT_PRIVATE, kick, timeout_arg);
}

struct ResetStart {
    void (*entry)(void*);
    void* context;
};

void* reset_thread_main(void* arg) {
    ResetStart start = *static_cast<ResetStart*>(arg);
    {
        VexaSimHostScope host;
        delete static_cast<ResetStart*>(arg);
    }
    set_self(&core.reset);
    vexa_sim_context_mark_core_thread();
    if (setjmp(core.reset.exit_point) == 0) {
        wait_for_first_baton(&core.reset);
        start.entry(start.context);
        // main returned without starting the scheduler.
        handoff_and_exit(&core.controller);
    }
    return nullptr;
}

}  // namespace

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

// Owner only: one writer.
static void note_progress() {
    core.progress.store(core.progress.load(std::memory_order_relaxed) + 1, std::memory_order_release);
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

// ---- Time ----

// Raises the shown time to at least t and returns the shown time.
static uint64_t show_real(uint64_t t) {
    uint64_t shown = core.real_shown.load(std::memory_order_acquire);
    while (shown < t && !core.real_shown.compare_exchange_weak(shown, t, std::memory_order_acq_rel)) {
    }
    return std::max(shown, t);
}

uint64_t now() {
    if (core.mode == VexaSimTimeVirtual) {
        return core.virtual_now.load(std::memory_order_relaxed);
    }
    uint64_t horizon = core.real_horizon.load(std::memory_order_acquire);
    uint64_t lost = core.real_lost.load(std::memory_order_acquire);
    uint64_t t = (host_now_ns() - core.real_start_ns) * 9 / 50 - lost;
    Participant* me = thread_self;
    bool running_core =
        me != nullptr && me != &core.controller && core.owner.load(std::memory_order_relaxed) == me;
    if (t > horizon) {
        if (!running_core) {
            return show_real(horizon);  // the core has not seen this time yet and may never get it
        }
        uint64_t gap = t - horizon;
        core.real_lost.store(lost + gap, std::memory_order_release);
        core.lag.count++;
        core.lag.total_us += gap / VEXA_SIM_CYCLES_PER_US;
        core.lag.largest_us = std::max(core.lag.largest_us, (t - core.real_seen) / VEXA_SIM_CYCLES_PER_US);
        core.lag.at_us = horizon / VEXA_SIM_CYCLES_PER_US;
        t = horizon;
    }
    t = show_real(t);
    if (running_core) {
        set_horizon(t, kLagLimit);
    }
    return t;
}

bool virtual_time() {
    return core.mode == VexaSimTimeVirtual;
}

uint32_t cycle_counter() {
    return static_cast<uint32_t>(now() + core.cyccnt_offset);
}

// ---- Exceptions ----

void pend_exception(uint32_t exception) {
    core.pending[exception / 32].fetch_or(1U << (exception % 32), std::memory_order_relaxed);
}

void clear_pending_exception(uint32_t exception) {
    core.pending[exception / 32].fetch_and(~(1U << (exception % 32)), std::memory_order_relaxed);
}

uint32_t ipsr() {
    return core.active_depth == 0 ? 0 : core.active_stack[core.active_depth - 1];
}

bool primask() {
    return core.primask;
}

uint32_t basepri() {
    return core.basepri;
}

void set_basepri_raw(uint32_t value) {
    core.basepri = value & kImplementedPriorityMask;
}

uint32_t active_priority() {
    return core.active_depth == 0
               ? kThreadModePriority
               : static_cast<uint32_t>(priority_of(core.active_stack[core.active_depth - 1]));
}

bool switch_possible() {
    return core.active_depth == 0 && group_of(priority_of(kPendSv)) < execution_priority();
}

void deliver() {
    // Handlers run as firmware only: never on the controller, nor inside a model's host scope.
    if (!vexa_sim_in_firmware() || core.halted || core.owner.load(std::memory_order_relaxed) != thread_self) {
        return;
    }
    note_progress();
    for (;;) {
        uint32_t exception = next_deliverable();
        if (exception != 0) {
            run_exception(exception);
            continue;
        }
        if (core.active_depth == 0 && pause_due()) {
            pause();
            continue;
        }
        return;
    }
}

void pend_switch() {
    pend_exception(kPendSv);
    deliver();
}

// With jitter, in virtual time, now and then moves the clock to the next event if it is due soon, and
// runs it: in thread mode with nothing waiting to be delivered, so that no handler is made slower and
// nothing pending comes later. A real-time clock cannot be moved; its host already varies where events
// land.
static void jitter_early() {
    if (jitter.state.load(std::memory_order_relaxed) != JitterState::On || core.mode != VexaSimTimeVirtual ||
        core.active_depth != 0 || next_deliverable() != 0) {
        return;
    }
    const uint64_t t = core.virtual_now.load(std::memory_order_relaxed);
    const uint64_t at = core.next_event_at.load(std::memory_order_acquire);
    // Nor past the end of the controller's run, which would see its time overrun.
    if (at <= t || at - t > kJitterEarlyLimit || (core.run.active && at > core.run.deadline)) {
        return;
    }
    if (vexa_sim_jitter_draw(VexaSimJitterWindow, kJitterEarlyOneIn - 1) == 0) {
        set_virtual_now(at);
        poll_time();
    }
}

void switch_point() {
    if (!vexa_sim_in_firmware()) {
        return;
    }
    advance(kSwitchCost);
    poll_time();
    jitter_slice();
    jitter_early();
    deliver();
}

void jitter_point() {
    if (jitter.state.load(std::memory_order_relaxed) != JitterState::On || !vexa_sim_in_firmware() ||
        !holds_core()) {
        return;
    }
    jitter_early();
    deliver();
}

static uint64_t thread_cpu_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// Real time: where a busy cost's last step ended, to tell what of the time until its next step the host
// kept the thread off its CPU.
struct BusyStepEnd {
    uint64_t at;
    uint64_t cpu_ns;
    uint64_t switches;
    uint64_t busy_spent;
};

static BusyStepEnd busy_step_end(uint64_t at) {
    return BusyStepEnd{at, thread_cpu_ns(), core.switches, core.busy_spent};
}

// The time since the step ended that the host did not run the thread, while the cost kept the core: it
// belongs to the cost, as the host's time in its sleep does, and not to the handlers that ran between
// its steps. The handlers' own run time and nested costs do not count; after a switch nothing does.
static uint64_t busy_unrun_since(const BusyStepEnd& end, uint64_t t) {
    if (core.switches != end.switches || t <= end.at) {
        return 0;
    }
    const uint64_t ran = (thread_cpu_ns() - end.cpu_ns) * 9 / 50 + (core.busy_spent - end.busy_spent);
    return t - end.at > ran ? t - end.at - ran : 0;
}

// Time passes in steps that end where something becomes due (a tick, an event, the controller's limit),
// so each interrupt or pre-emption comes when it would on the chip, and time spent away does not count.
static void busy_cycles(uint64_t cycles) {
    if (!vexa_sim_in_firmware()) {
        return;
    }
    uint64_t left = cycles;
    std::optional<BusyStepEnd> last_step;
    while (left > 0 && !core.halted) {
        const uint64_t t = now();
        if (last_step) {
            const uint64_t unrun = std::min(left, busy_unrun_since(*last_step, t));
            core.busy_spent += unrun;
            left -= unrun;
            if (left == 0) {
                break;
            }
        }
        uint64_t at = 0;
        uint64_t step = left;
        if (next_deadline(false, &at)) {
            // Something due now that cannot run here (a masked line, a pause inside a handler) still
            // lets time go on.
            step = std::min(left, at > t ? at - t : kSwitchCost);
        }
        if (core.mode == VexaSimTimeVirtual) {
            advance(step);
        } else {
            // The step is the core's time, however long the host takes to run the thread again; what
            // the clock shows beyond it comes off the rest of the cost.
            set_horizon(t + step, kWakeLimit);
            const uint64_t ns = cycles_to_ns(step);
            struct timespec pause_for {
                static_cast<time_t>(ns / 1000000000ULL), static_cast<long>(ns % 1000000000ULL)
            };
            nanosleep(&pause_for, nullptr);
            const uint64_t end = now();
            step = std::max(step, std::min(left, end - t));
            core.busy_spent += step;
            last_step = busy_step_end(end);
        }
        left -= step;
        poll_time();
        deliver();
    }
}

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

static void start_stall_watch() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, stall_watch_main, nullptr) != 0) {
        fatal("cannot create the stall watch thread");
    }
    pthread_setname_np(thread, "vexa_sim stall");
    pthread_detach(thread);
}

bool jitter_on() {
    return jitter_enabled();
}

void exception_return_after_switch() {
    if (core.first_task_pending) {
        core.first_task_pending = false;  // started by the scheduler, not switched to by PendSV
    } else {
        core.active_depth--;
    }
    deliver();
}

void enter_start_frame() {
    core.first_task_pending = true;
}

void idle_pause() {
    if (core.run.active && core.run.pred != nullptr && core.run.last_idle_pause != now()) {
        core.run.last_idle_pause = now();
        pause();
    }
}

void idle_sleep() {
    wait_for_event(true);
    poll_time();
    deliver();
}

void note_tick() {
    core.run.tick_seen = true;
}

void resume_with_switch(Participant* paused, Participant* next) {
    if (thread_self != &core.controller || core.active_depth != 0) {
        fatal("a paused task can be taken off the core only by the controller");
    }
    // The next task returns from the PendSV it parked in (or starts as one would).
    if (!core.first_task_pending) {
        core.active_stack[core.active_depth++] = kPendSv;
    }
    if (paused != nullptr) {
        paused->switched_while_paused = true;
    }
    core.resume_to = next;
}

void scheduler_started(Participant* first) {
    core.scheduler_started = true;
    core.primask = false;
    core.basepri = 0;
    core.resume_to = first;
    handoff_and_exit(&core.controller);
}

void start_kernel_tick() {
    NVIC_SetPriority(PendSV_IRQn, configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    NVIC_SetPriority(SysTick_IRQn, configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    vexa_sim_reg_systick_load_write(VEXA_SIM_CYCLES_PER_TICK - 1);
    vexa_sim_reg_systick_val_write(0);
    vexa_sim_reg_systick_ctrl_write(SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk |
                                    SysTick_CTRL_ENABLE_Msk);
}

void fatal(const char* format, ...) {
    vexa_sim_host_enter();
    va_list args;
    va_start(args, format);
    fprintf(stderr, "vexa_sim: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
    fflush(stderr);
    abort();
}

}  // namespace vexa_core

using namespace vexa_core;

// ---- Registers and intrinsics ----

extern "C" uint32_t vexa_sim_core_get_ipsr(void) {
    return ipsr();
}

extern "C" uint32_t vexa_sim_core_get_primask(void) {
    return core.primask ? 1U : 0U;
}

extern "C" void vexa_sim_core_set_primask(uint32_t value) {
    bool unmask = core.primask && (value & 1U) == 0;
    core.primask = (value & 1U) != 0;
    if (unmask) {
        jitter_point();
        deliver();
    }
}

extern "C" uint32_t vexa_sim_core_get_basepri(void) {
    return core.basepri;
}

extern "C" void vexa_sim_core_set_basepri(uint32_t value) {
    uint32_t old = core.basepri;
    set_basepri_raw(value);
    if (core.basepri == 0 || (old != 0 && core.basepri > old)) {
        jitter_point();
        deliver();
    }
}

extern "C" void vexa_sim_core_set_basepri_max(uint32_t value) {
    uint32_t masked = value & kImplementedPriorityMask;
    if (masked != 0 && (core.basepri == 0 || masked < core.basepri)) {
        core.basepri = masked;
    }
}

extern "C" void vexa_sim_core_barrier(void) {
    switch_point();
}

extern "C" void vexa_sim_core_wfi(void) {
    if (!on_core_thread()) {
        return;
    }
    if (core.primask) {
        vexa_sim_halt();
    }
    switch_point();
    if (core.active_depth == 0) {
        wait_for_event(false);
        poll_time();
    }
    deliver();
}

static bool debugger_attached() {
    VexaSimHostScope host;
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return false;
    }
    char line[256];
    long tracer = 0;
    while (fgets(line, sizeof(line), status) != nullptr) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            tracer = strtol(line + 10, nullptr, 10);
            break;
        }
    }
    fclose(status);
    return tracer != 0;
}

extern "C" void vexa_sim_core_bkpt(void) {
    if (debugger_attached()) {
        raise(SIGTRAP);
    }
}

static bool valid_irq(int32_t irqn) {
    return irqn >= -14 && irqn < static_cast<int32_t>(VEXA_SIM_NVIC_LINES);
}

static uint32_t exception_of(int32_t irqn) {
    return static_cast<uint32_t>(irqn + 16);
}

static void check_irq(int32_t irqn) {
    if (!valid_irq(irqn)) {
        fatal("interrupt number %d out of range", static_cast<int>(irqn));
    }
}

static void check_line(int32_t irqn) {
    if (irqn < 0 || irqn >= static_cast<int32_t>(VEXA_SIM_NVIC_LINES)) {
        fatal("device interrupt line %d out of range", static_cast<int>(irqn));
    }
}

extern "C" void vexa_sim_nvic_enable(int32_t irqn) {
    check_line(irqn);
    uint32_t exception = exception_of(irqn);
    core.enabled[exception / 32] |= 1U << (exception % 32);
    switch_point();
}

extern "C" void vexa_sim_nvic_disable(int32_t irqn) {
    check_line(irqn);
    uint32_t exception = exception_of(irqn);
    core.enabled[exception / 32] &= ~(1U << (exception % 32));
}

extern "C" uint32_t vexa_sim_nvic_get_enable(int32_t irqn) {
    check_line(irqn);
    uint32_t exception = exception_of(irqn);
    return (core.enabled[exception / 32] >> (exception % 32)) & 1U;
}

extern "C" void vexa_sim_nvic_set_pending(int32_t irqn) {
    check_line(irqn);
    vexa_sim_irq_raise(static_cast<uint32_t>(irqn));
}

extern "C" void vexa_sim_nvic_clear_pending(int32_t irqn) {
    check_line(irqn);
    vexa_sim_irq_clear(static_cast<uint32_t>(irqn));
}

extern "C" uint32_t vexa_sim_nvic_get_pending(int32_t irqn) {
    check_irq(irqn);
    return is_pending(exception_of(irqn)) ? 1U : 0U;
}

extern "C" uint32_t vexa_sim_nvic_get_active(int32_t irqn) {
    check_irq(irqn);
    uint32_t exception = exception_of(irqn);
    for (uint32_t i = 0; i < core.active_depth; i++) {
        if (core.active_stack[i] == exception) {
            return 1U;
        }
    }
    return 0U;
}

extern "C" void vexa_sim_nvic_set_priority(int32_t irqn, uint32_t priority) {
    check_irq(irqn);
    uint8_t value = static_cast<uint8_t>((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFU);
    if (irqn < 0) {
        uint32_t exception = exception_of(irqn);
        if (exception >= 4) {
            SCB->SHP[exception - 4] = value;
        }
    } else {
        NVIC->IP[irqn] = value;
    }
}

extern "C" uint32_t vexa_sim_nvic_get_priority(int32_t irqn) {
    check_irq(irqn);
    int priority = priority_of(exception_of(irqn));
    return priority < 0 ? 0U : static_cast<uint32_t>(priority) >> (8U - __NVIC_PRIO_BITS);
}

extern "C" void vexa_sim_nvic_system_reset(void) {
    {
        VexaSimHostScope host;
        fprintf(stderr, "vexa_sim: system reset requested; the simulated chip stops\n");
    }
    core.primask = true;
    vexa_sim_halt();
}

extern "C" uint32_t vexa_sim_reg_icsr_read(void) {
    uint32_t value = ipsr() & SCB_ICSR_VECTACTIVE_Msk;
    if (is_pending(kPendSv)) {
        value |= SCB_ICSR_PENDSVSET_Msk;
    }
    if (is_pending(kSysTick)) {
        value |= SCB_ICSR_PENDSTSET_Msk;
    }
    for (uint32_t exception = 16; exception < kExceptions; exception++) {
        if (is_pending(exception)) {
            value |= SCB_ICSR_ISRPENDING_Msk;
            break;
        }
    }
    if (core.active_depth <= 1) {
        value |= SCB_ICSR_RETTOBASE_Msk;
    }
    return value;
}

extern "C" void vexa_sim_reg_icsr_write(uint32_t value) {
    if (value & SCB_ICSR_PENDSVCLR_Msk) {
        clear_pending_exception(kPendSv);
    }
    if (value & SCB_ICSR_PENDSTCLR_Msk) {
        clear_pending_exception(kSysTick);
    }
    if (value & SCB_ICSR_PENDSVSET_Msk) {
        pend_exception(kPendSv);
    }
    if (value & SCB_ICSR_PENDSTSET_Msk) {
        pend_exception(kSysTick);
    }
    switch_point();
}

extern "C" uint32_t vexa_sim_reg_aircr_read(void) {
    return (0xFA05UL << SCB_AIRCR_VECTKEY_Pos) | (core.prigroup << SCB_AIRCR_PRIGROUP_Pos);
}

extern "C" void vexa_sim_reg_aircr_write(uint32_t value) {
    if ((value >> SCB_AIRCR_VECTKEY_Pos) != 0x5FAU) {
        return;
    }
    core.prigroup = (value & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
    if (value & SCB_AIRCR_SYSRESETREQ_Msk) {
        vexa_sim_nvic_system_reset();
    }
}

extern "C" uint32_t vexa_sim_reg_cyccnt_read(void) {
    switch_point();
    return cycle_counter();
}

extern "C" void vexa_sim_reg_cyccnt_write(uint32_t value) {
    core.cyccnt_offset = value - now();
}

extern "C" uint32_t vexa_sim_reg_dhcsr_read(void) {
    return debugger_attached() ? CoreDebug_DHCSR_C_DEBUGEN_Msk : 0U;
}

extern "C" void vexa_sim_reg_dhcsr_write(uint32_t) {}

extern "C" uint32_t vexa_sim_reg_systick_ctrl_read(void) {
    poll_time();
    uint32_t value = core.systick_ctrl;
    if (core.systick_countflag) {
        value |= SysTick_CTRL_COUNTFLAG_Msk;
        core.systick_countflag = false;
    }
    return value;
}

extern "C" void vexa_sim_reg_systick_ctrl_write(uint32_t value) {
    bool was_on = (core.systick_ctrl & SysTick_CTRL_ENABLE_Msk) != 0;
    core.systick_ctrl =
        value & (SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_CLKSOURCE_Msk);
    if (!was_on && (value & SysTick_CTRL_ENABLE_Msk)) {
        core.systick_next = now() + static_cast<uint64_t>(core.systick_load) + 1;
    }
}

extern "C" uint32_t vexa_sim_reg_systick_load_read(void) {
    return core.systick_load;
}

extern "C" void vexa_sim_reg_systick_load_write(uint32_t value) {
    core.systick_load = value & SysTick_LOAD_RELOAD_Msk;
}

extern "C" uint32_t vexa_sim_reg_systick_val_read(void) {
    poll_time();
    if ((core.systick_ctrl & SysTick_CTRL_ENABLE_Msk) == 0) {
        return 0;
    }
    uint64_t left = core.systick_next - now();
    return static_cast<uint32_t>(left > 0 ? left - 1 : 0);
}

extern "C" void vexa_sim_reg_systick_val_write(uint32_t) {
    core.systick_next = now() + static_cast<uint64_t>(core.systick_load) + 1;
    core.systick_countflag = false;
}

// ---- Simulator interface ----

extern "C" void vexa_sim_power_on(VexaSimTimeMode mode, uint32_t initial_tick) {
    if (core.powered) {
        fatal("the core is powered on once per process");
    }
    core.events = new std::map<EventKey, Event>();
    core.event_ids = new std::unordered_map<uint32_t, EventKey>();
    core.halt_callbacks = new std::vector<HaltCallback>();
    core.mode = mode;
    core.real_start_ns = host_now_ns();
    core.controller.kind = ParticipantKind::Controller;
    core.reset.kind = ParticipantKind::Reset;
    set_self(&core.controller);
    core.owner.store(&core.controller);
    // System exceptions are always enabled; device lines start disabled.
    core.enabled[0] = 0xFFFCU;
    vexa_kernel::init(initial_tick);
    core.powered = true;
    start_stall_watch();
    uint64_t seed = 0;
    if (vexa_sim_jitter_seed(&seed)) {
        // A failing run names its seed, so that it can be repeated.
        fprintf(stderr, "vexa_sim: jitter seed %llu (VEXA_SIM_JITTER=%llu repeats this run)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    }
}

extern "C" bool vexa_sim_is_powered(void) {
    return core.powered;
}

extern "C" VexaSimTimeMode vexa_sim_time_mode(void) {
    return core.mode;
}

static void check_controller(const char* call) {
    if (!core.powered || thread_self != &core.controller) {
        fatal("%s is for the thread that powered the core on", call);
    }
}

extern "C" void vexa_sim_reset(void (*entry)(void*), void* context) {
    check_controller("vexa_sim_reset");
    if (core.scheduler_started) {
        fatal("vexa_sim_reset after the scheduler started");
    }
    if (core.reset_thread_started) {
        pthread_join(core.reset_thread, nullptr);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8U << 20);
    if (pthread_create(&core.reset_thread, &attr, reset_thread_main, new ResetStart{entry, context}) != 0) {
        fatal("cannot create the reset context thread");
    }
    pthread_attr_destroy(&attr);
    watch_thread(&core.reset, core.reset_thread);
    core.reset_thread_started = true;
    handoff(&core.reset);
}

extern "C" bool vexa_sim_run_until(bool (*pred)(void*), void* context, uint64_t timeout_us) {
    check_controller("vexa_sim_run_until");
    if (!core.scheduler_started) {
        fatal("vexa_sim_run_until before the scheduler started");
    }
    if (pred != nullptr && pred(context)) {
        return true;
    }
    core.run.active = true;
    core.run.pred = pred;
    core.run.context = context;
    core.run.deadline = now() + timeout_us * VEXA_SIM_CYCLES_PER_US;
    bool held = false;
    for (;;) {
        handoff(core.resume_to);
        if (pred != nullptr && pred(context)) {
            held = true;
            break;
        }
        if (now() >= core.run.deadline) {
            break;
        }
    }
    core.run.active = false;
    core.run.pred = nullptr;
    core.real_horizon.store(UINT64_MAX, std::memory_order_release);
    return held;
}

extern "C" void vexa_sim_run_forever(void) {
    check_controller("vexa_sim_run_forever");
    if (!core.scheduler_started) {
        fatal("vexa_sim_run_forever before the scheduler started");
    }
    core.run.active = false;
    for (;;) {
        handoff(core.resume_to);
    }
}

extern "C" uint64_t vexa_sim_now_cycles(void) {
    return now();
}

extern "C" uint64_t vexa_sim_now_us(void) {
    return now() / VEXA_SIM_CYCLES_PER_US;
}

extern "C" void vexa_sim_vector_set(uint32_t exception_number, VexaSimHandler handler) {
    if (exception_number < 2 || exception_number >= kExceptions) {
        fatal("exception number %u out of range", static_cast<unsigned>(exception_number));
    }
    core.vectors[exception_number] = handler;
}

extern "C" VexaSimHandler vexa_sim_vector_get(uint32_t exception_number) {
    return exception_number < kExceptions ? core.vectors[exception_number] : nullptr;
}

extern "C" void vexa_sim_fault(uint32_t exception_number) {
    if (exception_number < 2 || exception_number > 6 || !vexa_sim_in_firmware() || !holds_core()) {
        fatal("a fault is taken only by firmware on the core, exceptions 2 to 6 (got %u)",
              static_cast<unsigned>(exception_number));
    }
    // Synchronous: the faulting code is interrupted right here, whatever the masks say.
    core.active_stack[core.active_depth++] = static_cast<uint16_t>(exception_number);
    handler_of(exception_number)();
    core.active_depth--;
}

extern "C" void vexa_sim_irq_raise(uint32_t line) {
    if (line >= VEXA_SIM_NVIC_LINES) {
        fatal("device interrupt line %u out of range", static_cast<unsigned>(line));
    }
    pend_exception(16 + line);
    if (!core.powered || holds_core()) {
        switch_point();  // delivered at once when raised by firmware code; later from a model
    } else {
        vexa_sim_wake();
    }
}

extern "C" void vexa_sim_irq_clear(uint32_t line) {
    if (line >= VEXA_SIM_NVIC_LINES) {
        fatal("device interrupt line %u out of range", static_cast<unsigned>(line));
    }
    clear_pending_exception(16 + line);
}

extern "C" void vexa_sim_switch_point(void) {
    switch_point();
}

extern "C" void vexa_sim_busy_cycles(uint64_t cycles) {
    busy_cycles(cycles);
}

extern "C" uint32_t vexa_sim_event_at(uint64_t at_cycles, void (*callback)(void*), void* context) {
    VexaSimHostScope host;
    std::lock_guard<std::mutex> lock(core.events_lock);
    uint32_t id = core.next_event_id++;
    if (core.next_event_id == 0) {
        core.next_event_id = 1;
    }
    EventKey key{at_cycles, id};
    (*core.events)[key] = Event{callback, context};
    (*core.event_ids)[id] = key;
    core.next_event_at.store(core.events->begin()->first.first, std::memory_order_release);
    if (!holds_core()) {
        vexa_sim_wake();
    }
    return id;
}

extern "C" void vexa_sim_event_cancel(uint32_t id) {
    VexaSimHostScope host;
    std::lock_guard<std::mutex> lock(core.events_lock);
    auto found = core.event_ids->find(id);
    if (found == core.event_ids->end()) {
        return;
    }
    core.events->erase(found->second);
    core.event_ids->erase(found);
    core.next_event_at.store(core.events->empty() ? UINT64_MAX : core.events->begin()->first.first,
                             std::memory_order_release);
}

extern "C" void vexa_sim_external_source_add(void) {
    core.external_sources.fetch_add(1);
}

extern "C" void vexa_sim_external_source_remove(void) {
    core.external_sources.fetch_sub(1);
    vexa_sim_wake();
}

extern "C" void vexa_sim_wake(void) {
    core.kick.fetch_add(1, std::memory_order_release);
    futex(&core.kick, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

extern "C" void vexa_sim_on_lag(void (*callback)(void* context, const VexaSimLag* lag), void* context) {
    core.lag_callback = callback;
    core.lag_context = context;
}

extern "C" void vexa_sim_on_stall(void (*callback)(void* context, const char* task, uint64_t ms),
                                  void* context) {
    core.stall_callback = callback;
    core.stall_context = context;
}

extern "C" void vexa_sim_on_halt(void (*callback)(void*), void* context) {
    VexaSimHostScope host;
    core.halt_callbacks->push_back(HaltCallback{callback, context});
}

extern "C" void vexa_sim_jitter_start(uint64_t seed) {
    if (core.powered) {
        fatal("vexa_sim_jitter_start after power-on");
    }
    jitter_seed_streams(seed);
}

extern "C" bool vexa_sim_jitter_seed(uint64_t* seed) {
    if (!jitter_enabled()) {
        return false;
    }
    if (seed != nullptr) {
        *seed = jitter.seed;
    }
    return true;
}

extern "C" uint64_t vexa_sim_jitter_draw(VexaSimJitterStream stream, uint64_t bound) {
    if (bound == 0 || static_cast<uint32_t>(stream) >= VexaSimJitterStreams || !jitter_enabled()) {
        return 0;
    }
    uint64_t z =
        jitter_mix(jitter.streams[stream].fetch_add(kJitterStep, std::memory_order_relaxed) + kJitterStep);
    return bound == UINT64_MAX ? z : z % (bound + 1);
}

extern "C" void vexa_sim_halt(void) {
    vexa_sim_halt_with_status(VEXA_SIM_EXIT_HALT);
}

extern "C" void vexa_sim_halt_with_status(int status) {
    core.halted = true;
    core.primask = true;
    stop(status);
}
