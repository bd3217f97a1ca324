#pragma once

#include <stdbool.h>

#include "vexa_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

// The two-phase start handshake (0x55 repeated until a 0x55 arrives, then one 0xAA and wait for the
// peer's 0xAA; 1000 ms per phase) on a port that has no DMA transfer running. True when both phases
// succeeded; the peer's first frame is then the next 1024 bytes received. Thread only; blocks.
bool intercom_sync_serial(VexaHalSerialHandle* serial);

#ifdef __cplusplus
}
#endif
