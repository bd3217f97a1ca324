/*
 * Work the application core does in software that the host does many times faster: firmware code names
 * the work where it is done, and the simulated core spends the chip's time on it (the cost table's
 * figure), with the calling task holding the core: interrupts and more urgent tasks pre-empt it, tasks of
 * its priority and below wait. On the chip the work takes this time by itself and the call is empty.
 * Thread or interrupt context; never blocks.
 */
#ifndef VEXA_CHIP_CPU_H
#define VEXA_CHIP_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexaChipCpuP256Keygen = 0, /* also a public key from its private key: one multiplication of the base */
    VexaChipCpuP256Sign,
    VexaChipCpuP256Verify,
    VexaChipCpuP256Ecdh,
    VexaChipCpuSpake2pPointMul,
    VexaChipCpuSpake2pPointAddMul,
    VexaChipCpuPbkdf2Iteration,
    VexaChipCpuHkdf,
    VexaChipCpuP224Keygen,
} VexaChipCpuWork;

#if defined(__arm__)
static inline void vexa_chip_cpu_work(VexaChipCpuWork work, uint32_t count) {
    (void)work;
    (void)count;
}
#else
/* Spends `count` times the work's cost on the core. */
void vexa_chip_cpu_work(VexaChipCpuWork work, uint32_t count);
#endif

#ifdef __cplusplus
}
#endif

#endif
