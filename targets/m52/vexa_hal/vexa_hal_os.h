/* The kernel's system tick, handed over from the SysTick interrupt. */
#ifndef VEXA_HAL_OS_H
#define VEXA_HAL_OS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Logs "Init OK"; before the scheduler. */
void vexa_hal_os_init(void);

/* The tick hook of SysTick_Handler: passes the tick to the kernel once the scheduler has started and
 * ignores it before. Interrupt context. */
void vexa_hal_os_tick(void);

#ifdef __cplusplus
}
#endif

#endif
