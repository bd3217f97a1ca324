/*
 * The NWP's flash commands as the simulated flash performs them, for the SDK layer's modules (the
 * common-flash calls, nvm3's flash layer) once the NWP has taken the command; and for tests, their cost
 * in simulated time and a scripted partial write. Firmware code never includes this.
 */
#ifndef VEXA_SDK_FLASH_H
#define VEXA_SDK_FLASH_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "sl_status.h"
#include "vexa_chip_flash.h"

namespace vexa_sdk_flash {

/* A program or erase blocks its calling task for the cost table's time (vexa_chip_costs.h). Outside a
 * task (store-level tests on the test's thread) commands return at once. */

/* The SDK splits common-flash programs into pieces of this many bytes. */
inline constexpr uint32_t kPieceSize = 1400;

/* The next common-flash program fails at its piece-th piece (1 is the first) with status, the earlier
 * pieces programmed: a write interrupted part-way. */
void fail_write_at_piece(uint32_t piece, sl_status_t status = SL_STATUS_FAIL);

/* One program command: FAIL when the flash lost power part-way. pieced: split into the SDK's pieces,
 * where a scripted piece failure applies. */
sl_status_t program(vexa_chip::FlashRegion& region, size_t offset, std::span<const uint8_t> data,
                    bool pieced);
/* One erase command of whole sectors (INVALID_PARAMETER otherwise); blocks the calling task for the
 * NWP's erase time. */
sl_status_t erase(vexa_chip::FlashRegion& region, size_t offset, size_t length);

}  // namespace vexa_sdk_flash

#endif
