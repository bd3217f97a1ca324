// Lockstep with the controller (the test thread): pauses at idle points and ticks, the idle wait and
// the deadlock report, and the controller's taking a paused task off the core.
#include <algorithm>
#include <cstdio>

#include "core_i.h"
#include "core_state.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

namespace vexa_core {

// Clearing tick_seen lets the controller tell whether a tick came while this thread ran next.
// After handoff returns, a thread the controller switched away from during the pause came back
// through PendSV, so that entry is popped here.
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

// Returns the earliest of SysTick's next expiry, the next event and the run's deadline, or false
// when there is none. Tickless, ticks nobody waits for are skipped. For example, tick64 9, wake
// tick 15 and load 999 give skipped 5 and systick_next + 5000.
bool next_deadline(bool tickless, uint64_t* at) {
    uint64_t best = UINT64_MAX;
    const uint32_t tick_on = SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_TICKINT_Msk;
    // SysTick sets a deadline only when both the counter and its interrupt are enabled.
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

namespace {

[[noreturn]] void report_deadlock() {
    // Halted is set first, so deliver runs no handler while the report prints.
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

}  // namespace

void wait_for_event(bool tickless) {
    // The kick word is read before the deliverable check. A kick that comes after the check
    // changes the word, so the futex wait returns at once instead of missing it.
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
        // With no deadline and no external source, nothing can ever wake a task.
        if (core.external_sources.load() == 0) {
            report_deadlock();
        }
        futex(&core.kick, FUTEX_WAIT_PRIVATE, kick, nullptr);
        return;
    }
    struct timespec timeout;
    struct timespec* timeout_arg = nullptr;
    // The horizon is lifted for the wait. When there is a deadline, it is set again just below.
    core.real_horizon.store(UINT64_MAX, std::memory_order_release);
    if (has_deadline) {
        uint64_t t = now();
        if (at <= t) {
            return;
        }
        // Oversleeping the deadline by more than the limit is time the core did not get.
        set_horizon(at, kWakeLimit);
        // The extra nanosecond keeps the wake from landing before the deadline when the conversion
        // rounds down.
        uint64_t ns = cycles_to_ns(at - t) + 1;
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000ULL);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000ULL);
        timeout_arg = &timeout;
    }
    futex(&core.kick, FUTEX_WAIT_PRIVATE, kick, timeout_arg);
}

void idle_pause() {
    // Pauses at most once per moment of simulated time, so an idle loop that does not move the
    // clock does not keep handing the core to the controller.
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

// Only the controller may do this, and only in thread mode. The pushed PendSV entry is what the
// next task's exception_return_after_switch pops, and the flag makes the paused task pop its own
// when it returns.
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

// Clears the masks, names the first task as the one the controller resumes, then hands the core
// over and ends the reset thread.
void scheduler_started(Participant* first) {
    core.scheduler_started = true;
    core.primask = false;
    core.basepri = 0;
    core.resume_to = first;
    handoff_and_exit(&core.controller);
}

}  // namespace vexa_core
