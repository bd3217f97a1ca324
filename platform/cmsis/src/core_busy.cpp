// Busy costs: firmware that spends time without blocking (a spin on the cycle counter, a model's
// fixed cost) moves the clock in steps, with the interrupts and pre-emption due in between.
#include <time.h>

#include <algorithm>
#include <optional>

#include "core_i.h"
#include "core_state.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

namespace vexa_core {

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

}  // namespace vexa_core

using namespace vexa_core;

extern "C" void vexa_sim_busy_cycles(uint64_t cycles) {
    busy_cycles(cycles);
}
