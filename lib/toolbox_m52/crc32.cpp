#include "toolbox/crc32.h"

#include <array>

#include "core/check.h"

namespace {

// Entry i is the register after shifting the nibble i through four reflected steps.
constexpr std::array<uint32_t, 16> kNibbleTable = [] {
    std::array<uint32_t, 16> table{};
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t reg = i;
        for (int step = 0; step < 4; ++step) {
            reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
        }
        table[i] = reg;
    }
    return table;
}();
static_assert(kNibbleTable[1] == 0x1DB71064u && kNibbleTable[8] == 0xEDB88320u);

}  // namespace

extern "C" uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    vexa_check(buffer != nullptr || size == 0);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t reg = ~crc;
    for (size_t i = 0; i < size; ++i) {
        reg = kNibbleTable[(reg ^ bytes[i]) & 15u] ^ (reg >> 4);
        reg = kNibbleTable[(reg ^ (bytes[i] >> 4)) & 15u] ^ (reg >> 4);
    }
    return ~reg;
}
