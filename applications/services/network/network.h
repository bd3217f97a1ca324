/* The network start hook: lwIP's TCP/IP thread, and record "network" (no data) once it runs. Services
 * that use lwIP open the record before their first call into it. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NETWORK "network"

typedef struct Network Network;

// Start hook: starts the TCP/IP thread, waits until it runs, then creates record "network". Once.
void network_on_system_start(void);

// Per-thread set-up for threads that use the network; nothing is needed on this system.
void network_init_current_thread(Network* network);

#ifdef __cplusplus
}
#endif
