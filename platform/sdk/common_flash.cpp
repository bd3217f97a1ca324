// The NWP's flash commands: the common-flash calls over the key-store area, and the write path that
// nvm3's flash layer shares.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "FreeRTOS.h"
#include "flash_i.h"
#include "task.h"
#include "vexa_sdk_flash.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

using vexa_chip::FlashRegion;
using vexa_chip::FlashResult;
using vexa_sdk_flash::Command;

namespace {

constexpr uint32_t kDefaultEraseMsPerSector = 25;

struct ScriptedFailure {
    uint32_t count = 0;
    sl_status_t status = SL_STATUS_FAIL;
};

struct FlashCommands {
    std::mutex lock;          // guards the scripted failures
    ScriptedFailure next[2];  // by Command
    uint32_t fail_piece = 0;  // 0: none scripted
    sl_status_t piece_status = SL_STATUS_FAIL;
};

FlashCommands commands;
std::atomic<bool> nwp_is_up{false};
std::atomic<uint32_t> erase_ms_per_sector{kDefaultEraseMsPerSector};

// The scripted status of this call of command, or OK.
sl_status_t take_scripted(Command command) {
    std::lock_guard<std::mutex> guard(commands.lock);
    ScriptedFailure& failure = commands.next[static_cast<int>(command)];
    if (failure.count == 0) return SL_STATUS_OK;
    --failure.count;
    return failure.status;
}

// The range check of the key-store commands: inside the area and not empty.
bool key_store_range_ok(uint32_t offset, uint32_t length) {
    const size_t size = vexa_chip::flash_nwp_key_store().size();
    return length != 0 && offset <= size && length <= size - offset;
}

// Only a task can wait for the NWP: store-level tests without a scheduler (and the reset context) get
// their commands done at once.
bool caller_is_task() {
    return vexa_sim_in_firmware() && xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

// A command costs the exchange with the NWP; an erase also blocks the caller while the NWP erases,
// so other tasks run meanwhile.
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

void set_nwp_up(bool up) {
    nwp_is_up.store(up);
}

bool nwp_up() {
    return nwp_is_up.load();
}

void set_erase_ms_per_sector(uint32_t ms) {
    erase_ms_per_sector.store(ms);
}

void fail_next(Command command, uint32_t count, sl_status_t status) {
    std::lock_guard<std::mutex> guard(commands.lock);
    commands.next[static_cast<int>(command)] = ScriptedFailure{count, status};
}

void fail_write_at_piece(uint32_t piece, sl_status_t status) {
    std::lock_guard<std::mutex> guard(commands.lock);
    commands.fail_piece = piece;
    commands.piece_status = status;
}

void clear_failures() {
    std::lock_guard<std::mutex> guard(commands.lock);
    commands.next[0] = commands.next[1] = ScriptedFailure{};
    commands.fail_piece = 0;
}

}  // namespace vexa_sdk_flash

namespace vexa_sdk {

sl_status_t flash_program(FlashRegion& region, size_t offset, std::span<const uint8_t> data, bool pieced) {
    if (!nwp_is_up.load()) return SL_STATUS_NOT_INITIALIZED;
    uint32_t fail_piece = 0;
    sl_status_t piece_status = SL_STATUS_FAIL;
    if (pieced) {
        std::lock_guard<std::mutex> guard(commands.lock);
        fail_piece = commands.fail_piece;
        piece_status = commands.piece_status;
        commands.fail_piece = 0;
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

sl_status_t flash_erase(FlashRegion& region, size_t offset, size_t length) {
    if (!nwp_is_up.load()) return SL_STATUS_NOT_INITIALIZED;
    const FlashResult result = region.erase(offset, length);
    if (result == FlashResult::Unaligned || result == FlashResult::OutOfRange)
        return SL_STATUS_INVALID_PARAMETER;
    command_time(length / vexa_chip::kFlashSectorSize);
    return result == FlashResult::Ok ? SL_STATUS_OK : SL_STATUS_FAIL;
}

}  // namespace vexa_sdk

extern "C" sl_status_t sl_si91x_command_to_read_common_flash(uint32_t offset, uint32_t length,
                                                             uint8_t* buffer) {
    if (!nwp_is_up.load()) return SL_STATUS_NOT_INITIALIZED;
    if (const sl_status_t scripted = take_scripted(Command::Read); scripted != SL_STATUS_OK) return scripted;
    if (!key_store_range_ok(offset, length)) return SL_STATUS_INVALID_PARAMETER;
    if (buffer == nullptr) return SL_STATUS_NULL_POINTER;
    vexa_chip::flash_nwp_key_store().read(offset, std::span<uint8_t>(buffer, length));
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_command_to_write_common_flash(uint32_t offset, const uint8_t* data,
                                                              uint32_t length, uint8_t erase) {
    if (!nwp_is_up.load()) return SL_STATUS_NOT_INITIALIZED;
    if (const sl_status_t scripted = take_scripted(Command::Write); scripted != SL_STATUS_OK) return scripted;
    if (!key_store_range_ok(offset, length)) return SL_STATUS_INVALID_PARAMETER;
    FlashRegion& region = vexa_chip::flash_nwp_key_store();
    if (erase != 0) return vexa_sdk::flash_erase(region, offset, length);
    if (data == nullptr) return SL_STATUS_NULL_POINTER;
    return vexa_sdk::flash_program(region, offset, std::span<const uint8_t>(data, length), true);
}
