// The NWP's flash commands as the flash sees them: the common-flash program in the SDK's pieces, erases
// and the time they take.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "sli_nwp.h"
#include "vexa_chip_costs.h"
#include "vexa_sdk_flash.h"
#include "vexa_sim_core.h"

using vexa_chip::FlashRegion;
using vexa_chip::FlashResult;

namespace {

struct PieceFailure {
    std::mutex lock;
    uint32_t piece = 0;  // 0: none scripted
    sl_status_t status = SL_STATUS_FAIL;
};

PieceFailure piece_failure;

// The caller waits while the NWP programs or erases, so other tasks run meanwhile; store-level tests on
// the test's thread (and the reset context) get their commands done at once.
void command_time(uint32_t work_us) {
    const uint32_t cost_us = vexa_chip::costs().flash_command_us + work_us;
    if (cost_us == 0) {
        vexa_sim_switch_point();
        return;
    }
    sli_nwp_work(cost_us);
}

}  // namespace

namespace vexa_sdk_flash {

void fail_write_at_piece(uint32_t piece, sl_status_t status) {
    std::lock_guard<std::mutex> guard(piece_failure.lock);
    piece_failure.piece = piece;
    piece_failure.status = status;
}

sl_status_t program(FlashRegion& region, size_t offset, std::span<const uint8_t> data, bool pieced) {
    uint32_t fail_piece = 0;
    sl_status_t piece_status = SL_STATUS_FAIL;
    if (pieced) {
        std::lock_guard<std::mutex> guard(piece_failure.lock);
        fail_piece = piece_failure.piece;
        piece_status = piece_failure.status;
        piece_failure.piece = 0;
    }
    command_time(static_cast<uint32_t>((data.size() + 3) / 4) * vexa_chip::costs().flash_program_word_us);
    const size_t piece_size = pieced ? vexa_sdk_flash::kPieceSize : data.size();
    uint32_t piece = 1;
    for (size_t done = 0; done < data.size(); done += piece_size, ++piece) {
        if (piece == fail_piece) return piece_status;
        const size_t length = std::min(piece_size, data.size() - done);
        if (region.program(offset + done, data.subspan(done, length)) != FlashResult::Ok)
            return SL_STATUS_FAIL;
    }
    return SL_STATUS_OK;
}

sl_status_t erase(FlashRegion& region, size_t offset, size_t length) {
    const FlashResult result = region.erase(offset, length);
    if (result == FlashResult::Unaligned || result == FlashResult::OutOfRange)
        return SL_STATUS_INVALID_PARAMETER;
    command_time(static_cast<uint32_t>(length / vexa_chip::kFlashSectorSize) *
                 vexa_chip::costs().flash_erase_sector_us);
    return result == FlashResult::Ok ? SL_STATUS_OK : SL_STATUS_FAIL;
}

}  // namespace vexa_sdk_flash
