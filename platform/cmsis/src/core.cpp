// The simulated Cortex-M4F core: baton between host threads, exception model (IPSR, PRIMASK, BASEPRI,
// NVIC with 6 priority bits, PendSV, SysTick), the simulated clock and the controller's lockstep runs.
// This file: the register blocks, power-on and the simulator's interface; the rest by part in
// core_baton.cpp, core_time.cpp, core_busy.cpp, core_exceptions.cpp, core_jitter.cpp, core_lockstep.cpp,
// core_stall.cpp and core_registers.cpp, sharing the state of core_state.h.
#include <pthread.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core_i.h"
#include "core_state.h"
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

CoreState core;

void stop(int status) {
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

namespace {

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

}  // namespace vexa_core

using namespace vexa_core;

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

extern "C" void vexa_sim_halt(void) {
    vexa_sim_halt_with_status(VEXA_SIM_EXIT_HALT);
}

extern "C" void vexa_sim_halt_with_status(int status) {
    core.halted = true;
    core.primask = true;
    stop(status);
}
