/* Includes a header of the layer above. */
#include "high.h"

int low_up = HIGH_VALUE;
