/*
 * The chip's flash arrays, as NOR flash behaves: erased bytes read 0xFF, programming only clears bits
 * (the stored byte becomes old AND new), and only whole 4096-byte sectors return to 0xFF.
 *
 * Three regions: the boot record and the nvm3 area in the M4's flash, and the NWP's common-flash
 * key-store area. The firmware reads the first two through the register space (vexa_chip_read32 on
 * their addresses) and changes flash only through the SDK's flash commands, which call program and
 * erase here. The board backs a region by its image file; tests load and snapshot images and cut the
 * power at a chosen byte.
 *
 * Every call is safe from any thread; none blocks or switches tasks (the SDK models the latency).
 */
#ifndef VEXA_CHIP_FLASH_H
#define VEXA_CHIP_FLASH_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexa_chip {

inline constexpr size_t kFlashSectorSize = 4096;

inline constexpr uint32_t kBootRecordAddress = 0x081F0000;
inline constexpr size_t kBootRecordSize = 496;
inline constexpr uint32_t kNvm3AreaAddress = 0x083F5000;
inline constexpr size_t kNvm3AreaSize = 40960;
inline constexpr size_t kNwpKeyStoreSize = 20480;

enum class FlashResult { Ok, OutOfRange, Unaligned, PowerLost };

struct FlashCounters {
    uint64_t programmed_bytes = 0;  // bytes that landed
    uint64_t program_calls = 0;
    uint64_t erases = 0;            // sectors returned to 0xFF, torn ones included
    uint64_t bit_set_attempts = 0;  // bytes asked to turn a 0 into a 1 (NOR keeps the 0, silently)
    uint64_t dropped = 0;           // program and erase calls dropped after a power cut
};

class FlashRegion {
public:
    // A region of size bytes in storage of its own, every byte `fill` (0xFF: erased).
    FlashRegion(const char* name, size_t size, uint8_t fill = 0xFF);
    FlashRegion(const FlashRegion&) = delete;
    FlashRegion& operator=(const FlashRegion&) = delete;

    const char* name() const { return name_; }
    size_t size() const { return size_; }

    // Copies bytes out. A range outside the region is a simulator bug: a clear message, then the halt.
    void read(size_t offset, std::span<uint8_t> out) const;
    // Programs in ascending address order, each byte becoming stored AND new. Out of range programs
    // nothing.
    FlashResult program(size_t offset, std::span<const uint8_t> data);
    // Erases whole sectors; an offset or length not a multiple of 4096 erases nothing (Unaligned).
    FlashResult erase(size_t offset, size_t length);

    FlashCounters counters() const;
    void reset_counters();

    // The whole image, and its replacement (false, nothing changed, when the size differs).
    std::vector<uint8_t> snapshot() const;
    bool load(std::span<const uint8_t> image);

    // From now on the region's bytes are those at bytes (size() of them, kept as they are: the board's
    // shared mapping of the image file). nullptr goes back to the region's own storage as it was left.
    void attach(uint8_t* bytes);

    // Power cut: the next `bytes` programmed bytes land, then power is lost; the rest of that program
    // and every later program and erase are dropped and return PowerLost. Erases before the cut are
    // whole.
    void arm_power_cut(uint64_t bytes);
    // The k-th erase from now (1 is the next) tears: the lower half of each of its sectors becomes
    // 0xFF, the upper half keeps its bytes, then power is lost.
    void arm_power_cut_in_erase(uint32_t k);
    // Called once per loss, on the thread that hit the cut, without any lock held (a program or erase
    // then returns only if the callback does).
    void on_power_lost(void (*callback)(void* context), void* context);
    bool power_lost() const;
    // Clears an armed or happened cut: the image is what a rebooted device finds.
    void power_on();

    // Reads of the memory map (lock held by the caller): the byte at offset.
    uint8_t byte_at(size_t offset) const { return bytes_[offset]; }

private:
    void lose_power_locked();
    template <typename Locked>
    FlashResult change(size_t offset, size_t length, Locked locked);

    const char* name_;
    size_t size_;
    std::vector<uint8_t> own_;  // the storage while nothing is attached; allocated before power-on
    uint8_t* bytes_;
    FlashCounters counters_;
    bool cut_armed_ = false;
    uint64_t cut_after_ = 0;   // programmed bytes left before the cut
    uint32_t tear_erase_ = 0;  // 0: no torn erase armed; else erases left until the torn one
    bool lost_ = false;
    void (*power_lost_)(void*) = nullptr;
    void* power_lost_context_ = nullptr;
};

FlashRegion& flash_boot_record();
FlashRegion& flash_nvm3_area();
FlashRegion& flash_nwp_key_store();

}  // namespace vexa_chip

#endif
