/* The vendor SDK's mbedTLS set-up. */
#ifndef SL_MBEDTLS_H
#define SL_MBEDTLS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Installs mbedTLS threading on the core library's mutexes (through CMSIS-RTOS2). Once, in a thread,
 * before mbedTLS is used. */
void sl_mbedtls_init(void);

#ifdef __cplusplus
}
#endif

#endif
