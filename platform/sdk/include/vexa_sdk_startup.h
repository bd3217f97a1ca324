/* The vendor start-up: the vector table of the application core under the handler names the firmware
 * defines, and SystemInit, which the reset path runs before main. */
#ifndef VEXA_SDK_STARTUP_H
#define VEXA_SDK_STARTUP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Points the core at the vector table: every handler the program defines is installed; the others
 * stay with the core (the kernel's SVCall, PendSV and tick, and an unhandled-exception halt for the
 * rest). Runs in the reset context, before main. */
void SystemInit(void);

#ifdef __cplusplus
}
#endif

#endif
