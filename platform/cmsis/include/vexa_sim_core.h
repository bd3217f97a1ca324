/*
 * The simulated core as seen by the simulator's own code: peripheral models, the board and the test
 * harness. Firmware code never includes this header; it uses cmsis_core.h and the kernel headers.
 *
 * One task at a time holds the core. Time is one simulated clock counted in core cycles (180 MHz;
 * 1 kernel tick = 1 ms = 180,000 cycles). In virtual time the clock stands still while code runs,
 * except for a fixed cost of 1 us at every switch point and every cycle-counter read, and jumps to
 * the next deadline when nothing can run. In real time it follows the host's monotonic clock.
 *
 * Threads: calls marked "core only" must be made by the thread that holds the core (firmware code,
 * a model called from it, an event callback, or the test thread while the core is paused). Calls
 * marked "any thread" are safe from model threads (socket readers) too.
 */
#ifndef VEXA_SIM_CORE_H
#define VEXA_SIM_CORE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXA_SIM_CORE_CLOCK_HZ 180000000U
#define VEXA_SIM_CYCLES_PER_TICK 180000U
#define VEXA_SIM_CYCLES_PER_US 180U

typedef enum {
    VexaSimTimeVirtual = 0,
    VexaSimTimeReal = 1,
} VexaSimTimeMode;

/* Exit statuses of the process. */
#define VEXA_SIM_EXIT_HALT 3
#define VEXA_SIM_EXIT_DEADLOCK 4

/* ---- Life cycle (host thread; used by the harness and the firmware executable's host main) ---- */

/* Powers the core on once per process: registers at reset values, clock at 0, tick count at
 * `initial_tick` (lets tests cross the 32-bit tick wrap). The calling thread becomes the controller
 * that holds the core while it is paused. */
void vexa_sim_power_on(VexaSimTimeMode mode, uint32_t initial_tick);
bool vexa_sim_is_powered(void);
VexaSimTimeMode vexa_sim_time_mode(void);

/* Runs entry(context) as the reset context (firmware context, thread mode, scheduler not started) on
 * a thread of the core. Returns when entry returns, or once entry has started the scheduler (the core
 * is then paused before the first task runs). Controller only. */
void vexa_sim_reset(void (*entry)(void*), void* context);

/* Lets the core run until pred(context) holds or `timeout_us` of simulated time has passed; pred may
 * be NULL (run for the whole timeout). pred is evaluated on the controller's thread while the core is
 * paused, at every idle point and after every tick. Returns whether pred held. Controller only; the
 * scheduler must have started. */
bool vexa_sim_run_until(bool (*pred)(void*), void* context, uint64_t timeout_us);

/* Lets the core run for good: returns never (the process ends by halt, deadlock or exit). */
__attribute__((noreturn)) void vexa_sim_run_forever(void);

/* ---- Time ---- */

/* Simulated time in core cycles since power-on (64-bit, never wraps). Any thread. */
uint64_t vexa_sim_now_cycles(void);
uint64_t vexa_sim_now_us(void);

/* Real time: the clock never runs ahead of the core, and never steps back for any reader, on the core
 * or outside it. Host time in which the core did not run (the process or the thread holding the core
 * was not scheduled) is left out of the clock, so no device timeout expires in it: beyond 1 ms between
 * two reads of the clock by a running core, and beyond 0.2 ms from a task switch to the next task's
 * first read, or past the end of an idle wait or of a busy cost. The controller's time counts in
 * full between runs; inside a run each of its looks at the core counts as the core's time, with the
 * same 1 ms limit. */

typedef struct {
    uint32_t count;      /* gaps since the last note */
    uint64_t largest_us; /* the longest the core did not run, its limit included */
    uint64_t total_us;   /* in all */
    uint64_t at_us;      /* simulated time of the last */
} VexaSimLag;

/* Registers the one callback told (in host scope, on the core) about the gaps left out of the clock
 * since it was last told: at once after a gap of 100 ms or more, else at most once every 5 s once they
 * add up to 5 ms. Core only. */
void vexa_sim_on_lag(void (*callback)(void* context, const VexaSimLag* lag), void* context);

/* ---- Interrupt lines and the vector table ---- */

typedef void (*VexaSimHandler)(void);

/* Installs the handler of an exception (2 to 15) or device line (exception 16 + line). Handlers
 * left unset: SysTick runs the kernel's tick, PendSV and SVCall are the kernel's; any other
 * exception that fires reports "Unhandled exception N" and halts. Core only. */
void vexa_sim_vector_set(uint32_t exception_number, VexaSimHandler handler);
VexaSimHandler vexa_sim_vector_get(uint32_t exception_number);

/* Raises (pends) or clears a device line; delivered when enabled and not masked. Any thread; a raise
 * from another thread wakes the idle core. */
void vexa_sim_irq_raise(uint32_t line);
void vexa_sim_irq_clear(uint32_t line);

/* Takes a synchronous fault (exception 2 to 6: NMI, HardFault, MemManage, BusFault, UsageFault) on the
 * calling firmware thread: its handler runs at once with IPSR set, whatever the masks; returns if the
 * handler returns. Core only. */
void vexa_sim_fault(uint32_t exception_number);

/* A switch point: pending interrupts that may run now run, time advances by the switch cost, the
 * paused controller may take the core. Called by platform code that touches the hardware models. */
void vexa_sim_switch_point(void);

/* ---- Events on the simulated clock (models in virtual time) ---- */

/* Runs callback(context) on the core in host scope when simulated time reaches `at_cycles` (at once
 * at the next switch point if already past). Returns an id for vexa_sim_event_cancel (never 0).
 * Events run in time order, ties in the order scheduled. Any thread. */
uint32_t vexa_sim_event_at(uint64_t at_cycles, void (*callback)(void*), void* context);
/* Cancels a scheduled event; nothing happens if it already ran. Any thread. */
void vexa_sim_event_cancel(uint32_t id);

/* Input from outside the simulation is possible (a socket, a terminal): while any source is
 * registered an idle core with nothing scheduled waits for it instead of reporting a deadlock.
 * Any thread. */
void vexa_sim_external_source_add(void);
void vexa_sim_external_source_remove(void);
/* Wakes an idle core waiting for outside input. Any thread. */
void vexa_sim_wake(void);

/* ---- Jitter: seeded variation of what may vary on a chip ---- */

/* Off unless a seed is given, by vexa_sim_jitter_start or by VEXA_SIM_JITTER=SEED in the environment
 * (read at the first jitter call or at power-on). While off every draw is 0 and runs are as without
 * jitter; with a seed the same code and input give the same run again. One stream per kind of
 * variation, so a change in how often one is drawn leaves the others' sequences alone. */
typedef enum {
    VexaSimJitterSchedule = 0,  /* which of several ready tasks of one priority runs, and when */
    VexaSimJitterInterrupt = 1, /* a peripheral's interrupt delivery after its cause */
    VexaSimJitterNwp = 2,       /* the network processor's answers and events */
    VexaSimJitterWindow = 3,    /* an interrupt due soon brought to a lock release or switch point */
    VexaSimJitterStreams = 4,
} VexaSimJitterStream;

/* Turns jitter on with `seed` (before power-on; overrides the environment). Host thread. */
void vexa_sim_jitter_start(uint64_t seed);
/* Turns jitter off from now on, whatever the environment says: before power-on, or from the host thread
 * that holds the paused core. Every draw after it is 0. */
void vexa_sim_jitter_stop(void);
/* Whether jitter is on; its seed in *seed (may be NULL). Exits with a message when VEXA_SIM_JITTER
 * holds no number. Any thread. */
bool vexa_sim_jitter_seed(uint64_t* seed);
/* A draw from 0 to `bound` (both included) from the stream; always 0 while jitter is off. Any thread;
 * reproducible when the draws come in a reproducible order (virtual time). */
uint64_t vexa_sim_jitter_draw(VexaSimJitterStream stream, uint64_t bound);

/* ---- Halt ---- */

/* Registers a callback run (in host scope, on the halting thread) when the core halts for good or
 * a deadlock is reported, before the process exits; the board flushes the log port here. Core only. */
void vexa_sim_on_halt(void (*callback)(void*), void* context);
/* A core thread (a task, a handler on it, the reset context) that runs for 900 ms of its own CPU time
 * without reaching a switch point hangs the simulation as a spin would hang the chip without its tick.
 * The simulation ends it as the link's watchdog ends the chip: it says so on stderr, tells the one
 * registered callback (in host scope, on a thread outside the core) the running task's name ("main"
 * before the scheduler) and the time, then halts as vexa_sim_halt does. The controller's own time is
 * never taken for a stall. Core only. */
void vexa_sim_on_stall(void (*callback)(void* context, const char* task, uint64_t ms), void* context);
/* Halts the core for good: no task or interrupt runs again; runs the halt callbacks and exits with
 * VEXA_SIM_EXIT_HALT. */
__attribute__((noreturn)) void vexa_sim_halt(void);
/* The same halt, ending the process with `status` instead (the board's power cut). */
__attribute__((noreturn)) void vexa_sim_halt_with_status(int status);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_SIM_CORE_H */
