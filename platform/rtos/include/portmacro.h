/*
 * Port layer of the kernel on the simulated Cortex-M4F: base types, critical sections, yields and
 * interrupt masking, written as on the chip (BASEPRI masking, PendSV for switches).
 */
#ifndef PORTMACRO_H
#define PORTMACRO_H

#include <stdint.h>

#include "cmsis_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define portCHAR char
#define portFLOAT float
#define portDOUBLE double
#define portLONG long
#define portSHORT short
#define portSTACK_TYPE uint32_t
#define portBASE_TYPE long

typedef portSTACK_TYPE StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFUL)
#define portTICK_TYPE_IS_ATOMIC 1
#define portSTACK_GROWTH (-1)
#define portTICK_PERIOD_MS ((TickType_t)1)
#define portBYTE_ALIGNMENT 8
#define portNOP() __NOP()
#define portMEMORY_BARRIER() __atomic_signal_fence(__ATOMIC_SEQ_CST)

/* Kernel entry points behind the macros. */
void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t ulNewMaskValue);
void vPortYield(void);
uint32_t ulPortGetRunTimeCounterValue(void);

/* A switch is a PendSV request; it happens at once unless interrupts or the kernel's critical
 * section hold PendSV off, and then when they end. */
#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() portYIELD()
#define portEND_SWITCHING_ISR(xSwitchRequired) \
    do {                                       \
        if ((xSwitchRequired) != 0) {          \
            portYIELD();                       \
        }                                      \
    } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

#define portNVIC_INT_CTRL_REG (SCB->ICSR)
#define portNVIC_PENDSVSET_BIT SCB_ICSR_PENDSVSET_Msk

#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()

#define portGET_RUN_TIME_COUNTER_VALUE() ulPortGetRunTimeCounterValue()
#define portCONFIGURE_TIMER_FOR_RUN_TIME_STATS()

#define portTASK_FUNCTION_PROTO(vFunction, pvParameters) void vFunction(void* pvParameters)
#define portTASK_FUNCTION(vFunction, pvParameters) void vFunction(void* pvParameters)

#ifdef __cplusplus
}
#endif

#endif /* PORTMACRO_H */
