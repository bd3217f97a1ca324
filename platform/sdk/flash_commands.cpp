// The NWP's flash commands as the flash sees them: the common-flash program in the SDK's pieces, erases
// and the time they take.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "FreeRTOS.h"
#include "task.h"
#include "vexa_sdk_flash.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

using vexa_chip::FlashRegion;
using vexa_chip::FlashResult;

namespace {

constexpr uint32_t kDefaultEraseMsPerSector = 25;

struct PieceFailure {
    std::mutex lock;
    uint32_t piece = 0;  // 0: none scripted
    sl_status_t status = SL_STATUS_FAIL;
};

PieceFailure piece_failure;
std::atomic<uint32_t> erase_ms_per_sector{kDefaultEraseMsPerSector};

// Only a task can wait for the NWP: store-level tests on the test's thread (and the reset context) get
// their commands done at once.
bool caller_is_task() {
    return vexa_sim_in_firmware() && xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

// A command costs the exchange with the NWP; an erase also blocks the caller while the NWP erases, so
// other tasks run meanwhile.
void command_time(size_t erased_sectors) {
    if (!caller_is_task()) return;
    const uint32_t ms = erase_ms_per_sector.load() * static_cast<uint32_t>(erased_sectors);
    if (ms > 0) {
        vTaskDelay(pdMS_TO_TICKS(ms));
    } else {
        vexa_sim_switch_point();
    }
}

}  // namespace

namespace vexa_sdk_flash {

void set_erase_ms_per_sector(uint32_t ms) {
    erase_ms_per_sector.store(ms);
}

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
    command_time(0);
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
    command_time(length / vexa_chip::kFlashSectorSize);
    return result == FlashResult::Ok ? SL_STATUS_OK : SL_STATUS_FAIL;
}

}  // namespace vexa_sdk_flash
