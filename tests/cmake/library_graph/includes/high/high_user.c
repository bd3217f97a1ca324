/* Includes its own layer and the one below. */
#include <high.h>

#include "low.h"

int high_user = HIGH_VALUE + LOW_VALUE;
