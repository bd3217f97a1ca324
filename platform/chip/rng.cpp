// The random-number generator: a control register that runs it and a register that yields one fresh
// word per read while it runs. The words come from a seeded stream, so runs repeat.
#include "chip_i.h"
#include "vexa_chip_rng.h"

namespace vexa_chip {
namespace {

constexpr uint64_t kPowerOnSeed = 0x5EED0F4E6C0A1B2Dull;

struct Rng {
    uint32_t ctrl = 0;
    uint64_t state = kPowerOnSeed;
    uint32_t reads = 0;
    uint32_t running_reads = 0;
    bool stuck = false;
};

Rng rng;

// splitmix64: every seed gives a full-period stream of well mixed words.
uint32_t next_word() {
    uint64_t z = (rng.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
}

// An unclocked generator does not answer the bus.
bool rng_read(uint32_t offset, uint32_t* value) {
    if (!clock_gate_is_on(gate_HWRNG_PCLK)) return false;
    switch (offset) {
        case VEXA_CHIP_HWRNG_CTRL:
            *value = rng.ctrl;
            return true;
        case VEXA_CHIP_HWRNG_RANDOM: {
            ++rng.reads;
            const bool running = rng.ctrl & VEXA_CHIP_HWRNG_CTRL_START_BIT;
            if (running) ++rng.running_reads;
            *value = !running ? 0 : rng.stuck ? 0x5A5A5A5A : next_word();
            return true;
        }
        default:
            return false;
    }
}

bool rng_write(uint32_t offset, uint32_t value) {
    if (!clock_gate_is_on(gate_HWRNG_PCLK)) return false;
    switch (offset) {
        case VEXA_CHIP_HWRNG_CTRL:
            rng.ctrl = value & VEXA_CHIP_HWRNG_CTRL_START_BIT;
            return true;
        case VEXA_CHIP_HWRNG_RANDOM:
            return true;  // read-only
        default:
            return false;
    }
}

}  // namespace

VEXA_CHIP_BLOCK(hwrng_block){VEXA_CHIP_HWRNG_BASE, VEXA_CHIP_HWRNG_SIZE, rng_read, rng_write};

}  // namespace vexa_chip

using namespace vexa_chip;

extern "C" void vexa_chip_rng_seed(uint64_t seed) {
    ChipGuard guard(chip_lock());
    rng.state = seed;
}

extern "C" uint32_t vexa_chip_rng_reads(void) {
    ChipGuard guard(chip_lock());
    return rng.reads;
}

extern "C" uint32_t vexa_chip_rng_running_reads(void) {
    ChipGuard guard(chip_lock());
    return rng.running_reads;
}

extern "C" void vexa_chip_rng_set_stuck(bool stuck) {
    ChipGuard guard(chip_lock());
    rng.stuck = stuck;
}

extern "C" bool vexa_chip_rng_running(void) {
    ChipGuard guard(chip_lock());
    return rng.ctrl & VEXA_CHIP_HWRNG_CTRL_START_BIT;
}
