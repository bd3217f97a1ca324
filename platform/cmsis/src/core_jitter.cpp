// Jitter: with a seed, the run varies where the plain schedule is one choice among several the chip
// could take (a time slice ending, an interrupt landing a little earlier).
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core_i.h"
#include "core_state.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

namespace vexa_core {

namespace {

// With jitter, one switch point in this many lets another ready task of the running one's priority
// take the core, as a time slice that ends at any instruction on the chip would.
constexpr uint64_t kJitterSliceOneIn = 16;
// With jitter, at one switch point, kernel-lock release or critical-section exit in this many, the
// next event due within the limit comes at once, as if the code before had run that much slower:
// its interrupt then lands between two instructions the plain schedule keeps together.
constexpr uint64_t kJitterEarlyOneIn = 16;
constexpr uint64_t kJitterEarlyLimit = 200 * VEXA_SIM_CYCLES_PER_US;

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

}  // namespace

void jitter_slice() {
    if (jitter.state.load(std::memory_order_relaxed) != JitterState::On || core.active_depth != 0 ||
        !vexa_kernel::peer_ready()) {
        return;
    }
    if (vexa_sim_jitter_draw(VexaSimJitterSchedule, kJitterSliceOneIn - 1) == 0) {
        pend_exception(kPendSv);
    }
}

// With jitter, in virtual time, now and then moves the clock to the next event if it is due soon, and
// runs it: in thread mode with nothing waiting to be delivered, so that no handler is made slower and
// nothing pending comes later. A real-time clock cannot be moved; its host already varies where events
// land.
void jitter_early() {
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

void jitter_point() {
    if (jitter.state.load(std::memory_order_relaxed) != JitterState::On || !vexa_sim_in_firmware() ||
        !holds_core()) {
        return;
    }
    jitter_early();
    deliver();
}

bool jitter_on() {
    return jitter_enabled();
}

}  // namespace vexa_core

using namespace vexa_core;

extern "C" void vexa_sim_jitter_start(uint64_t seed) {
    if (core.powered) {
        fatal("vexa_sim_jitter_start after power-on");
    }
    jitter_seed_streams(seed);
}

extern "C" void vexa_sim_jitter_stop(void) {
    if (core.powered && !holds_core()) {
        fatal("vexa_sim_jitter_stop from a thread that does not hold the paused core");
    }
    // Resolved first, so that a later first call does not read the environment's seed again.
    jitter_enabled();
    jitter.state.store(JitterState::Off, std::memory_order_release);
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
