/* The platform's trusted storage for PSA, provided by the SDK, with the interface mbedTLS declares for
 * it. */
#ifndef VEXA_PSA_INTERNAL_TRUSTED_STORAGE_H
#define VEXA_PSA_INTERNAL_TRUSTED_STORAGE_H

#include "psa_crypto_its.h"

#endif
