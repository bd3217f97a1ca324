/*
 * The C library port: which calls the firmware's replacements of the C library serve.
 *
 * The firmware replaces the allocator, the console functions and the last-resort handlers. Where other
 * code shares the program with it, the port says which calls are the firmware's own; the rest keep the
 * C library's functions, reached through their __real_ names. A port where everything is firmware
 * answers true and true.
 */
#ifndef LIBC_PORT_H
#define LIBC_PORT_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True when the calling code is the firmware's (a task, an interrupt handler, the reset context). Any
 * thread, never blocks. */
bool libc_port_serves_firmware(void);

/* False for an address the C library's own allocator cannot have handed out (the program image, the
 * caller's stack): the firmware's free treats those as its own error. Any thread. */
bool libc_port_may_be_libc_block(const void* pointer);

#ifdef __cplusplus
}
#endif

#endif /* LIBC_PORT_H */
