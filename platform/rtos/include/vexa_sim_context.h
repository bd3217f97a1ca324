/*
 * Context dispatch between the firmware and the host on one Linux process.
 *
 * Firmware code runs on host threads that the simulated core owns: the reset context (the firmware's
 * `main` before the scheduler starts), one thread per kernel task, and the interrupt handlers that run
 * on whichever of those holds the core. Every other thread (the test framework, models' socket readers)
 * is host context. The C library wrappers of the firmware (heap, console) ask here which path to take.
 */
#ifndef VEXA_SIM_CONTEXT_H
#define VEXA_SIM_CONTEXT_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True on a thread of the simulated core (reset context, task, interrupt handler), unless that thread
 * is inside a host scope. Callable from any thread, never blocks. */
bool vexa_sim_in_firmware(void);

/* False for an address the host's allocator cannot have handed out: one in the program's own image
 * (code, constants, static data) or on the calling thread's stack, and under the sanitizer any it did
 * not allocate. The firmware's free takes its own crash path for those. Any thread. */
bool vexa_sim_host_may_own(const void* pointer);

/* Mark platform code on a core thread that uses the host C library or allocates host memory (the
 * kernel creating a thread, a model writing a file). Scopes nest per thread; each enter needs its exit. */
void vexa_sim_host_enter(void);
void vexa_sim_host_exit(void);

#ifdef __cplusplus
}

/* RAII form of a host scope for platform code written in C++. */
struct VexaSimHostScope {
    VexaSimHostScope() { vexa_sim_host_enter(); }
    ~VexaSimHostScope() { vexa_sim_host_exit(); }
    VexaSimHostScope(const VexaSimHostScope&) = delete;
    VexaSimHostScope& operator=(const VexaSimHostScope&) = delete;
};
#endif

#endif /* VEXA_SIM_CONTEXT_H */
