/* Reaches the layer above through a header beside it, on no library's path. */
#include "../low_private/low_up.h"

int low_through_header = HIGH_VALUE;
