/* The board's interrupt layer: five numbered slots through which drivers attach a handler to a chip
 * interrupt, the cycles spent in those handlers and in the system tick, exception names for the crash
 * report (those two in core/board_hooks.h), and the fault handlers, which end in the crash report. */
#ifndef VEXA_HAL_INTERRUPT_H
#define VEXA_HAL_INTERRUPT_H

#include <stdint.h>

#include "core/board_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t VexaHalInterruptId;
enum {
    VexaHalInterruptIdTimer0 = 0,
    VexaHalInterruptIdTimer1 = 1,
    VexaHalInterruptIdTimer2 = 2,
    VexaHalInterruptIdTimer3 = 3,
    VexaHalInterruptIdQEI = 4,
    VexaHalInterruptIdMax = 5,
};

/* The controller's preemption priority is 10 minus the value; a smaller number preempts a larger one.
 * KamiSama (4) is above the kernel's reach: its handler must not call the kernel. */
typedef int8_t VexaHalInterruptPriority;
enum {
    VexaHalInterruptPriorityLowest = -3,
    VexaHalInterruptPriorityLower = -2,
    VexaHalInterruptPriorityLow = -1,
    VexaHalInterruptPriorityNormal = 0,
    VexaHalInterruptPriorityHigh = 1,
    VexaHalInterruptPriorityHigher = 2,
    VexaHalInterruptPriorityHighest = 3,
    VexaHalInterruptPriorityKamiSama = 6,
};

typedef void (*VexaHalInterruptISR)(void* context);

/* Sets SVCall to preemption priority 0 and PendSV to 15, and lets usage, bus and memory faults reach
 * their own handlers. Once, in the "Init" thread. */
void vexa_hal_interrupt_init(void);

/* Installs a handler in a slot (isr not NULL) and enables its interrupt, or disables the interrupt and
 * empties the slot (isr NULL). Crashes for an index above 4, a priority outside -3..3 that is not 6,
 * and a handler for a slot that holds one. Threads only. */
void vexa_hal_interrupt_set_isr_ex(VexaHalInterruptId index, VexaHalInterruptPriority priority,
                                   VexaHalInterruptISR isr, void* context);
/* The same at VexaHalInterruptPriorityNormal. */
void vexa_hal_interrupt_set_isr(VexaHalInterruptId index, VexaHalInterruptISR isr, void* context);

#ifdef __cplusplus
}
#endif

#endif
