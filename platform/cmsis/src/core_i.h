// The simulated core's internals shared with the kernel (same library).
//
// The baton: every host thread that can hold the core is a Participant with its own wake-up. Exactly
// one participant owns the core; only the owner touches core or kernel state, so that state needs no
// host locks. A switch sets the new owner, wakes it and parks the old one.
#pragma once

#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vexa_core {

// The exception that switches tasks.
constexpr uint32_t kPendSv = 14;

// A binary wake-up on a futex: post() from any thread, wait() by its owner.
class Wakeup {
public:
    void post();
    void wait();

private:
    std::atomic<uint32_t> word_{0};
};

enum class ParticipantKind : uint8_t {
    Controller,  // the thread that powered the core on (the test thread); holds it while paused
    Reset,       // the reset context: the firmware's main before the scheduler
    Task,        // a kernel task's thread
};

struct Participant {
    Wakeup wake;
    ParticipantKind kind = ParticipantKind::Task;
    std::atomic<bool> dead{false};       // ends the thread when it wakes, without running firmware code
    jmp_buf exit_point;                  // where a dead thread leaves to (its thread entry)
    void* task = nullptr;                // the kernel's task of a Task participant
    bool switched_while_paused = false;  // taken off the core at a pause: comes back through PendSV
    std::atomic<bool> has_cpu_clock{false};
    clockid_t cpu_clock{};  // its thread's CPU clock, for the stall watch
};

// The participant of the calling thread (NULL on threads outside the simulation).
Participant* self();
void set_self(Participant* participant);
// The calling thread is a core thread (reset context or task), as opposed to the controller.
bool on_core_thread();
// The calling thread may touch core state now: it owns the core, or the core is not powered yet.
bool holds_core();

// Lets the stall watch measure the participant's thread; by its creator, before the thread gets the core.
void watch_thread(Participant* participant, pthread_t thread);
// Hands the core to `to` and parks until it comes back (or the caller is made dead).
void handoff(Participant* to);
// Hands the core to `to` and ends the calling thread at once.
[[noreturn]] void handoff_and_exit(Participant* to);
// Parks a new thread until it first gets the core.
void wait_for_first_baton(Participant* me);
// Ends the calling thread through its exit point, skipping every frame in between.
[[noreturn]] void exit_thread();

// Simulated time in cycles.
uint64_t now();
bool virtual_time();
// The DWT cycle counter's value without the read cost.
uint32_t cycle_counter();

// Advances virtual time by the switch cost, polls time sources and delivers what may run (with
// jitter, now and then a switch to an equal of the running task).
void switch_point();
// Whether the run varies by a jitter seed (vexa_sim_jitter_seed).
bool jitter_on();
// Where an interrupt may come between two instructions the kernel's own switch points do not
// separate (a kernel-lock release, a critical-section exit): with jitter, what switch_point's jitter
// does (an interrupt due soon brought here) and the delivery of what is pending; nothing without.
void jitter_point();
// Delivers every pending exception that may run now, then lets the paused controller in if due.
void deliver();
void pend_exception(uint32_t exception_number);
// Pends PendSV (a task switch) and delivers what may run now.
void pend_switch();
void clear_pending_exception(uint32_t exception_number);
uint32_t ipsr();
bool primask();
uint32_t basepri();
void set_basepri_raw(uint32_t value);
// Priority byte of the active exception (0x100 in thread mode).
uint32_t active_priority();
// Whether PendSV (a task switch) could be delivered now: thread mode, not masked.
bool switch_possible();
// Called on a thread that just got the core through a switch: leaves the switch exception.
void exception_return_after_switch();
// The next task to get the core is the first one: it enters from the start, not from PendSV.
void enter_start_frame();

// The idle loop: lets the controller check its predicate (once per moment of simulated time)...
void idle_pause();
// ...then waits for the next event (virtual time: jumps to the earliest deadline, skipping ticks
// nobody waits for).
void idle_sleep();
// A tick was processed (the controller's predicate is checked after each one).
void note_tick();
// The controller took the paused task off the core: `next` continues instead, and the paused one comes
// back later through a switch.
void resume_with_switch(Participant* paused, Participant* next);
// The scheduler has started: the reset context hands the core to the controller and ends.
[[noreturn]] void scheduler_started(Participant* first);
// Programs SysTick for the 1 kHz kernel tick at the lowest priority, as the port does at start.
void start_kernel_tick();

// Prints and aborts on misuse of the simulation itself (not a firmware fault).
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vexa_core

// Hooks the kernel provides to the core.
namespace vexa_kernel {
bool started();
// Ticks that passed without a tick interrupt (tickless idle, late host wake-ups).
void step_ticks(uint64_t count);
// The earliest tick at which a delayed or timed-out task wakes; false when none.
bool next_wake_tick(uint64_t* tick);
uint64_t tick64();
// PendSV: picks the next task and switches to it.
void switch_context();
// The running task may be switched for another ready task of its priority now (the scheduler runs).
bool peer_ready();
// Writes every task with its state and what it waits on.
void report_tasks(FILE* out);
// The name of the task that holds the core, or NULL before the first one runs. Read by the stall watch
// from outside the core while the core makes no progress.
const char* running_task_name();
void init(uint32_t initial_tick);
}  // namespace vexa_kernel
