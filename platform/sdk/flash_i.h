// The NWP's flash path inside the SDK layer, shared by the common-flash commands and nvm3's flash
// layer (whose writes and erases are NWP commands too).
#pragma once

#include <cstddef>
#include <span>

#include "sl_si91x_common_flash.h"
#include "vexa_chip_flash.h"

namespace vexa_sdk {

// One program command: NOT_INITIALIZED while the NWP is Off (nothing programmed), FAIL when the flash
// lost power part-way. pieced: split into the SDK's pieces, where a scripted piece failure applies.
sl_status_t flash_program(vexa_chip::FlashRegion& region, size_t offset, std::span<const uint8_t> data,
                          bool pieced);
// One erase command of whole sectors; blocks the calling task for the NWP's erase time.
sl_status_t flash_erase(vexa_chip::FlashRegion& region, size_t offset, size_t length);

}  // namespace vexa_sdk
