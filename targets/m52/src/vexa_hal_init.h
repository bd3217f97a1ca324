/* The board's bring-up, in two stages: before the scheduler starts and in the "Init" thread. */
#ifndef VEXA_HAL_INIT_H
#define VEXA_HAL_INIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Cycle counter, core clock value, bus gates, DMA, pins and the OS tick hook. Before the scheduler. */
void vexa_hal_init_early(void);

/* Memory, the full clock set-up, the serial-port owner, interrupts, pin interrupts, PWM and mbedTLS
 * threading. Once, in the "Init" thread. */
void vexa_hal_init(void);

#ifdef __cplusplus
}
#endif

#endif
