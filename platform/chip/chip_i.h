// Internals of the chip model, shared by its blocks. Not for firmware code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "vexa_chip_regs.h"

namespace vexa_chip {

// One lock for the whole chip: every register access, every model event and every call from the board
// or a peripheral model holds it while it touches model state. Raising an interrupt line under it is
// allowed; calling firmware code under it is not. Recursive, so that the halt of a fatal model error
// may reach the models again (the board flushing its ports).
std::recursive_mutex& chip_lock();
using ChipGuard = std::lock_guard<std::recursive_mutex>;

// A block of the register space. read/write get the offset from base and run under the chip lock;
// they return false for an offset the block does not decode (a bus error).
struct Block {
    uint32_t base;
    uint32_t size;
    bool (*read)(uint32_t offset, uint32_t* value);
    bool (*write)(uint32_t offset, uint32_t value);
};

// Register access from inside the model (the uDMA moving data to or from a peripheral); the lock is
// held. False for an address no block decodes.
bool bus_read_locked(uint32_t address, uint32_t* value);
bool bus_write_locked(uint32_t address, uint32_t value);
bool bus_is_register(uint32_t address);

// Firmware memory as the uDMA sees it: a 32-bit bus address of the executable's static image (data,
// bss, the heap region), or nullptr when the range is not memory the model can reach.
uint8_t* memory_at(uint32_t address, uint32_t size);

// The M4's flash in the register space (flash.cpp): a word of the boot record or the nvm3 area, lock
// held; false outside them. Writes there are refused: flash changes only through flash commands.
bool flash_read_locked(uint32_t address, uint32_t* value);
bool flash_is_mapped(uint32_t address);

// The simulated core, as the peripheral models need it.
uint64_t core_now_cycles();          // the simulated clock, in cycles of the 180 MHz core clock
void core_raise_irq(uint32_t irqn);  // set a chip interrupt pending (any thread, lock held or not)
void core_switch_point();            // after a firmware register access, lock released
// Call fn(arg) on the simulated clock at at_cycles (at the next switch point when that has passed),
// on the core and without the chip lock.
void core_schedule(uint64_t at_cycles, void (*fn)(void* arg), void* arg);
// With a jitter seed, a delay from 0 to bound_cycles for an interrupt's delivery; 0 without one.
uint64_t core_interrupt_jitter(uint64_t bound_cycles);
constexpr uint64_t cycles_per_us = 180;
// A register access that no block decodes: the core takes a precise bus fault.
[[noreturn]] void core_bus_fault(uint32_t address, bool write);
// A model state the firmware cannot cause on the chip and the model cannot go on from.
[[noreturn]] void chip_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The uDMA request line of a channel, for peripheral models that hold the lock already.
void udma_request_locked(uint32_t channel, bool active);

// A clock gate: its enable register (1 to 3, or VEXA_CHIP_GATE_REG_ULP) and bit.
struct Gate {
    uint32_t reg;
    uint32_t mask;
};
bool clock_gate_is_on(Gate gate);  // lock held

// Each block is defined and registered in its model's source, `VEXA_CHIP_BLOCK(name){base, size, read,
// write};`, so a new model touches no list; the bus decodes every registered block. Registration runs
// during static initialisation (the library is linked whole for that) and refuses overlapping ranges.
struct BlockRegistration {
    explicit BlockRegistration(const Block* block);
    const Block* block;
    const BlockRegistration* next;
};
#define VEXA_CHIP_BLOCK(name)                                               \
    extern const Block name;                                                \
    static const ::vexa_chip::BlockRegistration name##_registration{&name}; \
    const Block name

// The function an HP or ULP block pin is set to and whether its output driver is on, read as the
// block holds them (lock held); false while the block is not clocked.
inline bool gpio_pin_config_locked(uint32_t block_base, uint32_t pin, uint32_t* function, bool* output) {
    uint32_t config = 0;
    if (!bus_read_locked(block_base + VEXA_CHIP_GPIO_PIN_STRIDE * pin + VEXA_CHIP_GPIO_CONFIG_OFFSET,
                         &config))
        return false;
    *function = (config >> VEXA_CHIP_GPIO_CONFIG_MODE_SHIFT) & VEXA_CHIP_GPIO_CONFIG_MODE_MASK;
    *output = !(config & VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT);
    return true;
}

// Gates by name, from the shared list.
#define VEXA_CHIP_GATE_CONSTANT(name, reg, bit) inline constexpr Gate gate_##name{reg, 1u << (bit)};
VEXA_CHIP_BUS_GATES(VEXA_CHIP_GATE_CONSTANT)
#undef VEXA_CHIP_GATE_CONSTANT

}  // namespace vexa_chip
