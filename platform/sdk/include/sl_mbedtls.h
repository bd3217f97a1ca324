/* The vendor SDK's mbedTLS set-up. */
#ifndef SL_MBEDTLS_H
#define SL_MBEDTLS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Installs mbedTLS threading on the core library's mutexes (through CMSIS-RTOS2), its allocator on the
 * heap, and registers the PSA driver of location 1: P-256 key pairs held as the network processor
 * wrapped them, which sign on the processor and export only their public key. Once, in a thread, before
 * any psa_crypto_init. */
void sl_mbedtls_init(void);

#ifdef __cplusplus
}
#endif

#endif
