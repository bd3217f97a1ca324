#pragma once

// The thin layer over the kernel: context tests, the scheduler lock, ticks and delays.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// True in an interrupt handler, and with PRIMASK set once the scheduler has started.
bool vexa_kernel_is_irq_or_masked(void);
// True while the scheduler runs (false before it starts and while it is suspended).
bool vexa_kernel_is_running(void);

// Suspends the scheduler: 0 when it was running, 1 when it was already suspended (nothing done), -1
// before it started. Threads only (crashes in interrupt or masked context).
int32_t vexa_kernel_lock(void);
// lock 1: suspend (nothing when already suspended) and return 1. lock 0: resume; 0 when the scheduler
// runs afterwards, -1 when an outer lock still holds it. -1 before the scheduler started or for any
// other value. Threads only.
int32_t vexa_kernel_restore_lock(int32_t lock);

// 1000 Hz: one tick is one millisecond.
uint32_t vexa_kernel_get_tick_frequency(void);
// Ticks since the scheduler started; wraps at 2^32. Usable anywhere.
uint32_t vexa_get_tick(void);
uint32_t vexa_ms_to_ticks(uint32_t ms);

// Blocks for ticks ticks; 0 requests a task switch. Threads only, never the kernel's idle task.
void vexa_delay_tick(uint32_t ticks);
// Blocks ms + 1 ticks (so at least ms whole milliseconds pass); 0 yields; 0xFFFFFFFE and 0xFFFFFFFF
// are passed on unchanged. In interrupts, masked or without a running scheduler it spins instead.
void vexa_delay_ms(uint32_t ms);
// Spins on the cycle counter. Usable anywhere.
void vexa_delay_us(uint32_t us);

#ifdef __cplusplus
}
#endif
