// The simulated clock (virtual or real time), SysTick and the events scheduled on the clock.
#include <time.h>

#include <algorithm>

#include "FreeRTOS.h"
#include "core_i.h"
#include "core_state.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"
#include "vexa_sim_cpu.h"

namespace vexa_core {

namespace {

constexpr uint64_t kLagNoteTotalUs = 5000;              // small gaps are told once they add up to this
constexpr uint64_t kLagNoteIntervalNs = 5000000000ULL;  // between notes of small gaps only
constexpr uint64_t kLagNoteAlwaysUs = 100000;

}  // namespace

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

// ---- SysTick and the other time sources ----

namespace {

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

}  // namespace

void poll_time() {
    poll_systick();
    run_due_events();
    note_lag();
}

void start_kernel_tick() {
    NVIC_SetPriority(PendSV_IRQn, configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    NVIC_SetPriority(SysTick_IRQn, configLIBRARY_LOWEST_INTERRUPT_PRIORITY);
    vexa_sim_reg_systick_load_write(VEXA_SIM_CYCLES_PER_TICK - 1);
    vexa_sim_reg_systick_val_write(0);
    vexa_sim_reg_systick_ctrl_write(SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk |
                                    SysTick_CTRL_ENABLE_Msk);
}

}  // namespace vexa_core
