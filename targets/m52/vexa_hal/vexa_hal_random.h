/* The application core's own hardware random-number generator. Any thread. The generator runs only
 * inside a fill, and each fill runs whole in a critical section, so callers never stop it under each
 * other. */
#ifndef VEXA_HAL_RANDOM_H
#define VEXA_HAL_RANDOM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Switches the generator's clock on. Once, during board start-up: a second call crashes. */
void vexa_hal_random_init(void);

/* Fills len bytes (any length, 0 included) with one register read per 4 bytes, in memory order. */
void vexa_hal_random_fill_buf(uint8_t* buf, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
