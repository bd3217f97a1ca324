// The register space: address decoding to the modelled blocks, the chip set-up registers that only
// hold what is written to them, and the memory the uDMA can reach.
#include <array>

#include "chip_i.h"
#include "vexa_chip_bus.h"

extern "C" {
// Bounds of the executable's static image, from the linker.
extern char __executable_start[];
extern char _end[];
}

namespace vexa_chip {
namespace {

// Registers whose meaning the firmware does not rely on: written as stated, read back as written.
struct PlainRegister {
    uint32_t address;
    uint32_t value;
};

std::array<PlainRegister, 8> plain_registers{{
    {VEXA_CHIP_SETUP_REG_20280024, 0},
    {VEXA_CHIP_SETUP_REG_46008018, 0},
    {VEXA_CHIP_SETUP_REG_46008044, 0},
    {VEXA_CHIP_SETUP_REG_46008058, 0},
    {VEXA_CHIP_SETUP_REG_4611000C, 0},
    {VEXA_CHIP_SETUP_REG_24048120, 0},
    {VEXA_CHIP_PAD_OWNER_REG_41300610, 0},
    {VEXA_CHIP_PAD_OWNER_REG_41300618, 0},
}};

PlainRegister* plain_register(uint32_t address) {
    for (PlainRegister& reg : plain_registers) {
        if (reg.address == address) return &reg;
    }
    return nullptr;
}

// Filled before main by the blocks' registrations; zero-initialised, so it is valid before any of them.
constinit const BlockRegistration* registered_blocks = nullptr;

bool overlaps(const Block& a, const Block& b) {
    return a.base - b.base < b.size || b.base - a.base < a.size;
}

const Block* block_at(uint32_t address) {
    for (const BlockRegistration* entry = registered_blocks; entry != nullptr; entry = entry->next) {
        if (address - entry->block->base < entry->block->size) return entry->block;
    }
    return nullptr;
}

}  // namespace

BlockRegistration::BlockRegistration(const Block* registered) : block(registered), next(registered_blocks) {
    for (const BlockRegistration* entry = registered_blocks; entry != nullptr; entry = entry->next) {
        if (overlaps(*entry->block, *block)) {
            chip_fatal("block at 0x%08x overlaps the block at 0x%08x", block->base, entry->block->base);
        }
    }
    registered_blocks = this;
}

std::recursive_mutex& chip_lock() {
    static std::recursive_mutex lock;
    return lock;
}

bool bus_is_register(uint32_t address) {
    return block_at(address) != nullptr || plain_register(address) || flash_is_mapped(address);
}

bool bus_read_locked(uint32_t address, uint32_t* value) {
    if (address & 3u) return false;
    if (const Block* block = block_at(address)) return block->read(address - block->base, value);
    if (PlainRegister* reg = plain_register(address)) {
        *value = reg->value;
        return true;
    }
    return flash_read_locked(address, value);
}

bool bus_write_locked(uint32_t address, uint32_t value) {
    if (address & 3u) return false;
    if (const Block* block = block_at(address)) return block->write(address - block->base, value);
    if (PlainRegister* reg = plain_register(address)) {
        reg->value = value;
        return true;
    }
    return false;
}

uint8_t* memory_at(uint32_t address, uint32_t size) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(__executable_start);
    const uintptr_t end = reinterpret_cast<uintptr_t>(_end);
    if (address < start || address > end || size > end - address) return nullptr;
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

}  // namespace vexa_chip

using namespace vexa_chip;

extern "C" uint32_t vexa_chip_read32(uint32_t address) {
    uint32_t value = 0;
    bool decoded;
    {
        ChipGuard guard(chip_lock());
        decoded = bus_read_locked(address, &value);
    }
    if (!decoded) core_bus_fault(address, false);
    core_switch_point();
    return value;
}

extern "C" void vexa_chip_write32(uint32_t address, uint32_t value) {
    if (flash_is_mapped(address)) {
        chip_fatal("write of 0x%08x to flash at 0x%08x: flash changes only through the flash commands", value,
                   address);
    }
    bool decoded;
    {
        ChipGuard guard(chip_lock());
        decoded = bus_write_locked(address, value);
    }
    if (!decoded) core_bus_fault(address, true);
    core_switch_point();
}
