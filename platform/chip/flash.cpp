// The flash arrays: NOR rules, counters, images and the power cut.
#include <algorithm>
#include <cstring>

#include "chip_i.h"
#include "vexa_chip_flash.h"

namespace vexa_chip {
namespace {

// Built at static initialisation, on the host, so their storage never comes from the firmware heap.
FlashRegion boot_record("boot record", kBootRecordSize, 0x00);
FlashRegion nvm3_area("nvm3 area", kNvm3AreaSize);
FlashRegion nwp_key_store("NWP key store", kNwpKeyStoreSize);

bool range_ok(size_t offset, size_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

FlashRegion::FlashRegion(const char* name, size_t size, uint8_t fill)
    : name_(name), size_(size), own_(size, fill), bytes_(own_.data()) {}

void FlashRegion::read(size_t offset, std::span<uint8_t> out) const {
    ChipGuard guard(chip_lock());
    if (!range_ok(offset, out.size(), size_)) {
        chip_fatal("flash read of %zu bytes at offset 0x%zx lies outside the %s (%zu bytes)", out.size(),
                   offset, name_, size_);
    }
    std::memcpy(out.data(), bytes_ + offset, out.size());
}

void FlashRegion::lose_power_locked() {
    lost_ = true;
    cut_armed_ = false;
    tear_erase_ = 0;
}

// The frame of program and erase: refused once power is lost, range-checked, the callback told of a
// loss this call caused once the lock is released.
template <typename Locked>
FlashResult FlashRegion::change(size_t offset, size_t length, Locked locked) {
    FlashResult result;
    {
        ChipGuard guard(chip_lock());
        if (lost_) {
            ++counters_.dropped;
            return FlashResult::PowerLost;
        }
        if (!range_ok(offset, length, size_)) return FlashResult::OutOfRange;
        result = locked();
    }
    if (result == FlashResult::PowerLost && power_lost_ != nullptr) power_lost_(power_lost_context_);
    return result;
}

FlashResult FlashRegion::program(size_t offset, std::span<const uint8_t> data) {
    return change(offset, data.size(), [&] {
        ++counters_.program_calls;
        size_t landing = data.size();
        if (cut_armed_ && cut_after_ < landing) landing = static_cast<size_t>(cut_after_);
        for (size_t i = 0; i < landing; ++i) {
            uint8_t& stored = bytes_[offset + i];
            if (data[i] & ~stored) ++counters_.bit_set_attempts;
            stored &= data[i];
        }
        counters_.programmed_bytes += landing;
        if (!cut_armed_) return FlashResult::Ok;
        cut_after_ -= landing;
        if (landing == data.size()) return FlashResult::Ok;
        ++counters_.dropped;
        lose_power_locked();
        return FlashResult::PowerLost;
    });
}

FlashResult FlashRegion::erase(size_t offset, size_t length) {
    return change(offset, length, [&] {
        if (offset % kFlashSectorSize != 0 || length % kFlashSectorSize != 0) return FlashResult::Unaligned;
        const bool tear = tear_erase_ == 1;
        if (tear_erase_ > 0) --tear_erase_;
        for (size_t sector = offset; sector < offset + length; sector += kFlashSectorSize) {
            std::memset(bytes_ + sector, 0xFF, tear ? kFlashSectorSize / 2 : kFlashSectorSize);
            ++counters_.erases;
        }
        if (!tear) return FlashResult::Ok;
        lose_power_locked();
        return FlashResult::PowerLost;
    });
}

FlashCounters FlashRegion::counters() const {
    ChipGuard guard(chip_lock());
    return counters_;
}

void FlashRegion::reset_counters() {
    ChipGuard guard(chip_lock());
    counters_ = FlashCounters{};
}

std::vector<uint8_t> FlashRegion::snapshot() const {
    ChipGuard guard(chip_lock());
    return std::vector<uint8_t>(bytes_, bytes_ + size_);
}

bool FlashRegion::load(std::span<const uint8_t> image) {
    if (image.size() != size_) return false;
    ChipGuard guard(chip_lock());
    std::copy(image.begin(), image.end(), bytes_);
    return true;
}

void FlashRegion::attach(uint8_t* bytes) {
    ChipGuard guard(chip_lock());
    bytes_ = bytes != nullptr ? bytes : own_.data();
}

void FlashRegion::arm_power_cut(uint64_t bytes) {
    ChipGuard guard(chip_lock());
    cut_armed_ = true;
    cut_after_ = bytes;
}

void FlashRegion::arm_power_cut_in_erase(uint32_t k) {
    ChipGuard guard(chip_lock());
    tear_erase_ = std::max<uint32_t>(k, 1);
}

void FlashRegion::on_power_lost(void (*callback)(void*), void* context) {
    ChipGuard guard(chip_lock());
    power_lost_ = callback;
    power_lost_context_ = context;
}

bool FlashRegion::power_lost() const {
    ChipGuard guard(chip_lock());
    return lost_;
}

void FlashRegion::power_on() {
    ChipGuard guard(chip_lock());
    lost_ = false;
    cut_armed_ = false;
    tear_erase_ = 0;
}

FlashRegion& flash_boot_record() {
    return boot_record;
}

FlashRegion& flash_nvm3_area() {
    return nvm3_area;
}

FlashRegion& flash_nwp_key_store() {
    return nwp_key_store;
}

// The M4's flash in the register space: word reads of the boot record and the nvm3 area (both a
// multiple of 4 bytes long, and the bus takes aligned words only).
bool flash_read_locked(uint32_t address, uint32_t* value) {
    for (const FlashRegion* region : {&boot_record, &nvm3_area}) {
        const uint32_t base = region == &boot_record ? kBootRecordAddress : kNvm3AreaAddress;
        const uint32_t offset = address - base;
        if (offset >= region->size()) continue;
        uint32_t word = 0;
        for (uint32_t i = 0; i < 4; ++i)
            word |= static_cast<uint32_t>(region->byte_at(offset + i)) << (8 * i);
        *value = word;
        return true;
    }
    return false;
}

bool flash_is_mapped(uint32_t address) {
    return address - kBootRecordAddress < kBootRecordSize || address - kNvm3AreaAddress < kNvm3AreaSize;
}

}  // namespace vexa_chip
