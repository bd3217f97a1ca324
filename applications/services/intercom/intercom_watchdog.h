#pragma once

// "IntercomWatchdogSrv": ends the system when the link's receive thread spends more than 900 ms on one
// frame, typically because a channel callback blocks. Its object is record "intercom_watchdog".

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_WATCHDOG_RECORD "intercom_watchdog"

typedef struct IntercomWatchdog IntercomWatchdog;

// The service entry; never returns.
int32_t intercom_watchdog_srv(void* arg);

// (Re)starts the 900 ms countdown. Any thread; waits without limit for room in the 4-event queue.
void intercom_watchdog_arm(IntercomWatchdog* watchdog);
// Stops the countdown (nothing happens when it is not running). Same rules as arm.
void intercom_watchdog_disarm(IntercomWatchdog* watchdog);

#ifdef __cplusplus
}
#endif
