/**
 * @file primitive_i.h
 * What the blocking primitives of the core share: the two interrupt-context tests and the result rule
 * of a failed wait.
 */
#pragma once

#include "FreeRTOS.h"
#include "core/common.h"
#include "core/kernel.h"
#include "cmsis_core.h"

/** The narrow test: an interrupt handler is running. */
static inline bool vexa_primitive_in_isr(void) {
    return __get_IPSR() != 0U;
}

/** A wait that did not succeed: a timeout when the caller was willing to wait, else no resource. */
static inline VexaStatus vexa_primitive_wait_failed(VexaWait timeout) {
    return timeout != 0U ? VexaStatusErrorTimeout : VexaStatusErrorResource;
}

/** The same rule for calls that answer with a flag word. */
static inline uint32_t vexa_primitive_flag_wait_failed(VexaWait timeout) {
    return timeout != 0U ? (uint32_t)VexaFlagErrorTimeout : (uint32_t)VexaFlagErrorResource;
}
