/*
 * The simulator's side of the NWP's flash commands: whether the NWP can take them, their cost in
 * simulated time and scripted failures. Tests and the board only; firmware code never includes this.
 *
 * The NWP takes flash commands only while it is Up (between a successful start and the next stop of
 * the network processor); the NWP model reports its state through set_nwp_up. Every call is safe from
 * any thread.
 */
#ifndef VEXA_SDK_FLASH_H
#define VEXA_SDK_FLASH_H

#include <cstdint>

#include "sl_si91x_common_flash.h"

namespace vexa_sdk_flash {

/* The NWP's state as the flash commands see it; Off at reset. */
void set_nwp_up(bool up);
bool nwp_up();

/* Simulated time an erase blocks its calling task, per 4096-byte sector (25 ms unless set). Without a
 * running scheduler, commands return at once. */
void set_erase_ms_per_sector(uint32_t ms);

/* The SDK splits common-flash programs into pieces of this many bytes. */
inline constexpr uint32_t kPieceSize = 1400;

enum class Command { Read, Write };

/* The next count calls of command fail with status and change nothing. */
void fail_next(Command command, uint32_t count, sl_status_t status = SL_STATUS_FAIL);
/* The next common-flash program fails at its piece-th piece (1 is the first) with status, the earlier
 * pieces programmed: a write interrupted part-way. */
void fail_write_at_piece(uint32_t piece, sl_status_t status = SL_STATUS_FAIL);
/* Clears every scripted failure. */
void clear_failures();

}  // namespace vexa_sdk_flash

#endif
