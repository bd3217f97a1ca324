/* Includes only its own layer. */
#include "low.h"

int low_plain = LOW_VALUE;
