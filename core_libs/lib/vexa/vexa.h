#pragma once

// Entry points of the core library, in the order main and the "Init" thread call them.

#ifdef __cplusplus
extern "C" {
#endif

// Sets up the thread reaper, the log and the record registry. Before the scheduler starts, outside
// interrupts (crashes otherwise).
void vexa_init(void);
// Starts the scheduler; returns only if the kernel could not start. Same context rules as vexa_init.
void vexa_run(void);
// The reaper loop of ended threads, for good. The "Init" thread calls it last.
void vexa_background(void);

#ifdef __cplusplus
}
#endif
