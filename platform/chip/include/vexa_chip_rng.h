/* The random-number generator's side for tests and the board: its stream is seeded, so a run repeats
 * exactly, and its reads are counted. Any thread. */
#ifndef VEXA_CHIP_RNG_H
#define VEXA_CHIP_RNG_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Restarts the generator's stream from seed (the power-on stream uses a fixed seed). */
void vexa_chip_rng_seed(uint64_t seed);

/* Reads of the random-number register since power-on, and how many of them found the generator
 * running. */
uint32_t vexa_chip_rng_reads(void);
uint32_t vexa_chip_rng_running_reads(void);

/* A failed generator: while stuck, every read of a running generator yields the same word. */
void vexa_chip_rng_set_stuck(bool stuck);

/* Whether the generator runs now (control bit 0). */
bool vexa_chip_rng_running(void);

#ifdef __cplusplus
}
#endif

#endif
