#pragma once

// The board's memory: the one region the heap takes whole, and the never-freed pool (none on this
// board: its calls answer NULL, and 0 free bytes). The calls the core asks are in core/board_hooks.h.

#include "core/board_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

void vexa_hal_memory_init(void);

#ifdef __cplusplus
}
#endif
