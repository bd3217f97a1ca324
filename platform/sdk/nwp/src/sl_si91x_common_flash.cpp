// The common-flash commands over the NWP's key-store area: one NWP command each, always allowed while the
// NWP is up. An erase waits for the NWP with the command mutex released.
#include "sl_si91x_driver.h"
#include "sli_nwp.h"
#include "vexa_chip_flash.h"
#include "vexa_sdk_flash.h"

namespace {

// Inside the area and not empty.
bool key_store_range_ok(uint32_t offset, uint32_t length) {
    const size_t size = vexa_chip::flash_nwp_key_store().size();
    return length != 0 && offset <= size && length <= size - offset;
}

}  // namespace

extern "C" sl_status_t sl_si91x_command_to_read_common_flash(uint32_t offset, uint32_t length,
                                                             uint8_t* buffer) {
    SliNwpCommandLock lock;
    const sl_status_t status =
        vexa_nwp::begin_command("sl_si91x_command_to_read_common_flash", vexa_nwp::gate_always,
                                "offset=0x%x length=%u", offset, length);
    if (status != SL_STATUS_OK) return status;
    if (!key_store_range_ok(offset, length)) return SL_STATUS_INVALID_PARAMETER;
    if (buffer == nullptr) return SL_STATUS_NULL_POINTER;
    vexa_chip::flash_nwp_key_store().read(offset, std::span<uint8_t>(buffer, length));
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_command_to_write_common_flash(uint32_t offset, const uint8_t* data,
                                                              uint32_t length, uint8_t erase) {
    SliNwpCommandLock lock;
    const sl_status_t status =
        vexa_nwp::begin_command("sl_si91x_command_to_write_common_flash", vexa_nwp::gate_always,
                                "offset=0x%x length=%u erase=%u", offset, length, erase);
    if (status != SL_STATUS_OK) return status;
    if (!key_store_range_ok(offset, length)) return SL_STATUS_INVALID_PARAMETER;
    vexa_chip::FlashRegion& region = vexa_chip::flash_nwp_key_store();
    if (erase != 0) {
        lock.release();
        return vexa_sdk_flash::erase(region, offset, length);
    }
    if (data == nullptr) return SL_STATUS_NULL_POINTER;
    lock.release();
    return vexa_sdk_flash::program(region, offset, std::span<const uint8_t>(data, length), true);
}
