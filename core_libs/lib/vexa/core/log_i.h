/**
 * @file log_i.h
 * Private to the core library: not for use outside it.
 * What the crash path needs of the log.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** The core is halting with interrupts masked: nothing else runs again, so no thread will ever finish
 * what it holds the log for. From now on raw output goes to the handlers whoever holds the lock. */
void vexa_log_enter_halt(void);

#ifdef __cplusplus
}
#endif
