#ifndef VEXA_MBEDTLS_THREADING_ALT_H
#define VEXA_MBEDTLS_THREADING_ALT_H

/* A mutex of the library is one core-library mutex; `valid` guards double init and free. */
typedef struct mbedtls_threading_mutex_t {
    void* handle;
    char valid;
} mbedtls_threading_mutex_t;

#endif
