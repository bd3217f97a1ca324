/*
 * Test harness for the simulated core: drives firmware code in real kernel tasks, in lockstep.
 *
 * One core per test process (gtest_discover_tests runs each test case in its own process). The test's
 * own thread is host context and holds the core while it works: no task runs and virtual time stands
 * still until it calls run_for / run_until / run_task / run_isr. From the test thread, while the core is
 * paused, non-blocking kernel calls are allowed (send, give, notify, queries); they take effect when
 * the core runs again.
 *
 *   vexa_sim::power_on();                       // virtual time, tick 0
 *   vexa_sim::start_scheduler();                // idle "(-_-)" and "TimersSrv" exist, core paused
 *   auto t = vexa_sim::spawn("worker", [] { ... }, 20);
 *   ASSERT_TRUE(vexa_sim::run_until([&] { return done; }, 1000));
 *
 * The firmware's `main` instead: vexa_sim::reset(main_fn) runs it in the reset context; when it starts
 * the scheduler, reset returns with the core paused before the first task.
 *
 * Bodies passed to spawn / run_task / run_isr run as firmware (their allocations go to the firmware
 * heap when the core library is linked): record results in variables and check them on the test thread.
 * Crashes halt the core and end the process with status 3 (death tests); a deadlock ends it with 4.
 */
#ifndef VEXA_SIM_H
#define VEXA_SIM_H

#include <cstdint>
#include <functional>

#include "FreeRTOS.h"
#include "task.h"
#include "vexa_sim_core.h"

namespace vexa_sim {

enum class TimeMode { Virtual, Real };

/* Device line used by run_isr unless another is given (no chip model uses it). */
constexpr uint32_t kTestIrqLine = 120;

/* Powers the core on (once per process). initial_tick lets a test start near the 32-bit tick wrap. */
void power_on(TimeMode mode = TimeMode::Virtual, uint32_t initial_tick = 0);

/* Runs main_fn as the firmware's `main` (reset context: firmware, thread mode, scheduler not started).
 * Returns when main_fn returns, or once it has started the scheduler (core paused). */
void reset(std::function<void()> main_fn);

/* Starts the scheduler with no application main (vTaskStartScheduler in the reset context); the test
 * itself defines vApplicationGetIdleTaskMemory / vApplicationGetTimerTaskMemory unless the core
 * library is linked. Returns with the core paused. */
void start_scheduler();

/* Creates a task running body; when body returns the task deletes itself. Storage is host memory kept
 * for the process. Callable from the test thread or from a task. */
TaskHandle_t spawn(const char* name, std::function<void()> body, UBaseType_t priority = 16,
                   uint32_t stack_bytes = 4096);

/* Lets the core run for ms milliseconds of simulated time. */
void run_for(uint32_t ms);

/* Lets the core run until pred holds (checked on the test thread, with the core paused, at every idle
 * point and after every tick) or timeout_ms passes. Returns whether pred held. */
bool run_until(const std::function<bool()>& pred, uint32_t timeout_ms);

/* Runs body in a new task at priority until it returns; false on timeout (the task is left as is). */
bool run_task(std::function<void()> body, uint32_t timeout_ms = 10000, UBaseType_t priority = 16);

/* Runs fn as the handler of device line irqn at NVIC priority `priority` (0-63, smaller is more
 * urgent; the kernel masks 5 and above in critical sections). From the test thread: pends the line
 * and runs the core until the handler has returned; false if it did not run within timeout_ms (masked
 * or disabled). From a task or handler: pends the line, which is delivered at once when not masked;
 * returns whether the handler has run. */
bool run_isr(std::function<void()> fn, uint32_t priority = 10, uint32_t irqn = kTestIrqLine,
             uint32_t timeout_ms = 1000);

/* Sets PRIMASK (true masks every configurable interrupt) or BASEPRI (0 masks nothing) of the core;
 * meant for task bodies. Unmasking runs what became deliverable at once. */
void set_primask(bool masked);
void set_basepri(uint32_t value);

/* Runs the rest of the test without jitter, whatever VEXA_SIM_JITTER says (test thread, before power_on
 * or with the core paused). Only for a test whose meaning is exactly the plain schedule, such as the
 * order of equal tasks, which a seed's time slices at any switch point change as the chip's would. */
void without_jitter();

/* Kernel tick count (xTaskGetTickCount) and simulated time in milliseconds since power-on. */
TickType_t tick();
uint64_t now_ms();

}  // namespace vexa_sim

#endif /* VEXA_SIM_H */
