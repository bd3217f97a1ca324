// nvm3 write throughput in simulated time (flash commands cost their switch point, erases 25 ms per
// sector) and write amplification, for 100-byte objects over eight keys: until the first compaction,
// then through ten compactions.
#include <chrono>
#include <cstdio>

#include "nvm3.h"
#include "nvm3_default.h"
#include "nvm3_sim.h"
#include "nwp_test_support.h"
#include "vexa_chip_flash.h"
#include "vexa_sim.h"

extern "C" void nvm3_lockBegin(void) {}
extern "C" void nvm3_lockEnd(void) {}

namespace {

constexpr size_t kObjectSize = 100;
constexpr uint32_t kKeys = 8;

struct Phase {
    uint32_t writes = 0;
    uint64_t sim_ms = 0;
    uint64_t programmed = 0;
    uint64_t erased_sectors = 0;
    double wall_ms = 0;
};

// Writes until `compactions` more compactions have happened, in a task.
Phase run_until_compactions(uint32_t compactions) {
    static Phase phase;
    static uint32_t target;
    phase = Phase{};
    target = nvm3_sim::stats().compactions + compactions;
    vexa_chip::flash_nvm3_area().reset_counters();
    const auto wall_start = std::chrono::steady_clock::now();
    vexa_sim::run_task(
        [] {
            uint8_t data[kObjectSize];
            const uint64_t start = vexa_sim::now_ms();
            static uint32_t sequence;
            while (nvm3_sim::stats().compactions < target) {
                for (size_t i = 0; i < kObjectSize; ++i) data[i] = static_cast<uint8_t>(sequence + i);
                if (nvm3_writeData(nvm3_defaultHandle, 0x10100 + sequence % kKeys, data, kObjectSize) !=
                    ECODE_NVM3_OK)
                    return;
                ++sequence;
                ++phase.writes;
            }
            phase.sim_ms = vexa_sim::now_ms() - start;
        },
        100000000);
    phase.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
    const vexa_chip::FlashCounters counters = vexa_chip::flash_nvm3_area().counters();
    phase.programmed = counters.programmed_bytes;
    phase.erased_sectors = counters.erases;
    return phase;
}

void report(const char* name, const Phase& phase) {
    const double seconds = static_cast<double>(phase.sim_ms) / 1000.0;
    std::printf(
        "%-28s %6u writes in %7llu ms simulated: %9.0f writes/s; %6.1f programmed bytes per write "
        "(%.2fx the data); %llu sectors erased; %.1f ms wall\n",
        name, phase.writes, static_cast<unsigned long long>(phase.sim_ms),
        seconds > 0 ? phase.writes / seconds : 0.0, static_cast<double>(phase.programmed) / phase.writes,
        static_cast<double>(phase.programmed) / (static_cast<double>(phase.writes) * kObjectSize),
        static_cast<unsigned long long>(phase.erased_sectors), phase.wall_ms);
}

}  // namespace

int main() {
    nwp_test::boot();
    nwp_test::init();
    vexa_sim::run_task([] { nvm3_initDefault(); });
    // The first write of an empty store builds its first bank: a compaction of its own, not counted.
    run_until_compactions(1);
    report("until the first compaction", run_until_compactions(1));
    report("through ten compactions", run_until_compactions(10));
    return 0;
}
