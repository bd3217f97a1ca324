// The exception model: pending and active exceptions, their priorities and masks, delivery at switch
// points and the switch exception's entry and return.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "FreeRTOS.h"
#include "core_i.h"
#include "core_state.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

namespace vexa_core {

namespace {

// The preemption (group) part of a priority byte under the current grouping.
int group_of(int priority) {
    // Negative priorities, which belong to the fixed-priority exceptions, are not split by
    // grouping. They are returned unchanged, so they always beat a group value of 0 or more.
    if (priority < 0) {
        return priority;
    }
    // The mask keeps the bits above prigroup. For example, prigroup 4 gives (0xFF << 5) & 0xFF =
    // 0xE0, so priority 0xB0 groups as 0xA0. Only this group part decides preemption.
    uint32_t mask = (0xFFU << (core.prigroup + 1)) & 0xFFU;
    return static_cast<int>(static_cast<uint32_t>(priority) & mask);
}

// Lower numbers are more urgent. The level is the lowest of three values: the active handler's
// group, BASEPRI's group, and 0 under PRIMASK. Under PRIMASK, only negative priorities can still
// preempt.
int execution_priority() {
    int level = kThreadModePriority;
    if (core.active_depth > 0) {
        level = group_of(priority_of(core.active_stack[core.active_depth - 1]));
    }
    // A BASEPRI of 0 means no masking, so it is skipped rather than taken as level 0.
    if (core.basepri != 0) {
        level = std::min(level, group_of(static_cast<int>(core.basepri & kImplementedPriorityMask)));
    }
    if (core.primask) {
        level = std::min(level, 0);
    }
    return level;
}

}  // namespace

// Picks the lowest priority number among the bits that are both pending and enabled. Only a
// strictly smaller number replaces the current pick, so on a tie the lower exception number wins.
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
    // Exception number 0 is never pended, so best 0 means nothing is waiting. An exception whose
    // group is not strictly above the running level waits, so an equal group never preempts.
    if (best == 0 || group_of(best_priority) >= execution_priority()) {
        return 0;
    }
    // A task switch happens in thread mode only: it waits for every active handler to return.
    if (best == kPendSv && core.active_depth != 0) {
        return 0;
    }
    return best;
}

namespace {

// The top of the active stack is the exception that has no handler. Setting PRIMASK masks every
// exception of priority 0 or more before the halt.
void unhandled_exception() {
    uint32_t exception = core.active_stack[core.active_depth - 1];
    {
        VexaSimHostScope host;
        fprintf(stderr, "vexa_sim: unhandled exception %u\n", static_cast<unsigned>(exception));
    }
    core.primask = true;
    vexa_sim_halt();
}

// SysTick interrupts that come before the kernel reports it has started are dropped.
void default_systick() {
    if (vexa_kernel::started()) {
        xPortSysTickHandler();
    }
}

}  // namespace

// A vector the firmware set wins. Otherwise SVCall does nothing, PendSV and SysTick go to the
// kernel port, and any other exception halts the core.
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

// The pending bit is cleared before the handler runs, so a handler that pends its own exception
// gets it again later. The push raises the execution level while the handler runs.
void run_exception(uint32_t exception) {
    clear_pending_exception(exception);
    core.active_stack[core.active_depth++] = static_cast<uint16_t>(exception);
    handler_of(exception)();
    core.active_depth--;
}

// The word is exception/32 and the bit is exception%32; for example, PendSV (14) is bit 14 of word
// 0. The atomic OR keeps the word's other bits.
void pend_exception(uint32_t exception) {
    core.pending[exception / 32].fetch_or(1U << (exception % 32), std::memory_order_relaxed);
}

void clear_pending_exception(uint32_t exception) {
    core.pending[exception / 32].fetch_and(~(1U << (exception % 32)), std::memory_order_relaxed);
}

// Reads 0 in thread mode, otherwise the innermost active exception number.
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

// A switch also needs PendSV's group to beat the current level. For example, a BASEPRI at or above
// PendSV's priority blocks it.
bool switch_possible() {
    return core.active_depth == 0 && group_of(priority_of(kPendSv)) < execution_priority();
}

void deliver() {
    // Handlers run as firmware only: never on the controller, nor inside a model's host scope.
    if (!vexa_sim_in_firmware() || core.halted || core.owner.load(std::memory_order_relaxed) != thread_self) {
        return;
    }
    // Marks progress for the stall watch before any handler runs.
    note_progress();
    // Each handler may pend more exceptions, so the loop runs until nothing is deliverable. The
    // controller's pause is taken only in thread mode, after everything deliverable has run.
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

// Time sources are polled after the cost is charged, so interrupts that came due are pending
// before jitter and delivery choose what runs.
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

// The first task enters from its start frame with no PendSV entry to pop. Later tasks pop the
// PendSV that switched to them, then deliver whatever became pending meanwhile.
void exception_return_after_switch() {
    if (core.first_task_pending) {
        core.first_task_pending = false;  // started by the scheduler, not switched to by PendSV
    } else {
        core.active_depth--;
    }
    deliver();
}

// While this flag is set, exception_return_after_switch and resume_with_switch leave the PendSV
// entry alone.
void enter_start_frame() {
    core.first_task_pending = true;
}

}  // namespace vexa_core
