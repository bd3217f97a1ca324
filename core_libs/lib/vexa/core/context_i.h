/**
 * @file context_i.h
 * Private to the core library: not for use outside it.
 * The two questions the core asks about the code that is running, each written once. C++ only.
 */
#pragma once

#include "cmsis_core.h"

/** An interrupt handler is running: no blocking call, and the kernel's FromISR forms. */
inline bool vexa_in_isr() {
    return __get_IPSR() != 0U;
}

/** An interrupt handler is running or interrupts are masked: nothing may wait. */
inline bool vexa_in_isr_or_masked() {
    return vexa_in_isr() || __get_PRIMASK() != 0U;
}
