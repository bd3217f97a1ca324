/* The platform's status codes for PSA services: those of the PSA crypto API. */
#ifndef VEXA_PSA_ERROR_H
#define VEXA_PSA_ERROR_H

#include "psa/crypto_types.h"
#include "psa/crypto_values.h"

#endif
