/*
 * Core time spent computing, for the chip model's cost of software work (vexa_chip_cpu.h): simulator
 * code only, as vexa_sim_core.h.
 */
#ifndef VEXA_SIM_CPU_H
#define VEXA_SIM_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread computes for `cycles` of core time: it keeps the core while its time passes, so
 * interrupts and more urgent tasks pre-empt it (their time is not counted) and nothing else runs; the
 * paused controller may take the core at its deadline or predicate. Real time: the host thread sleeps
 * meanwhile, and device time in which the host did not run it, between the sleeps too, is the cost's
 * own. Nothing outside firmware context (the controller, a model's host scope). Core only. */
void vexa_sim_busy_cycles(uint64_t cycles);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_SIM_CPU_H */
