// The chip model's side of the simulated core: time, interrupt lines, model events and faults.
#include <cstdarg>
#include <cstdio>

#include "chip_i.h"
#include "cmsis_core.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

namespace vexa_chip {
namespace {

constexpr uint32_t kBusFaultException = 5;
constexpr uint32_t kHardFaultException = 3;
constexpr uint32_t kPreciseDataAccess = 1u << 9;

}  // namespace

static_assert(cycles_per_us == VEXA_SIM_CYCLES_PER_US);

uint64_t core_now_cycles() {
    return vexa_sim_now_cycles();
}

void core_raise_irq(uint32_t irqn) {
    vexa_sim_irq_raise(irqn);
}

void core_switch_point() {
    vexa_sim_switch_point();
}

void core_schedule(uint64_t at_cycles, void (*fn)(void* arg), void* arg) {
    vexa_sim_event_at(at_cycles, fn, arg);
}

uint64_t core_interrupt_jitter(uint64_t bound_cycles) {
    return vexa_sim_jitter_draw(VexaSimJitterInterrupt, bound_cycles);
}

// A precise data bus error, as the core reports it: the fault address and cause in the fault status
// registers, then the bus fault handler, or the hard fault when bus faults are not enabled.
void core_bus_fault(uint32_t address, bool write) {
    if (!vexa_sim_in_firmware()) {
        chip_fatal("bus error: %s of 0x%08x, which no block of the chip decodes", write ? "write" : "read",
                   address);
    }
    SCB->BFAR = address;
    SCB->CFSR = SCB->CFSR | kPreciseDataAccess | SCB_CFSR_BFARVALID_Msk;
    const bool bus_fault_enabled = SCB->SHCSR & SCB_SHCSR_BUSFAULTENA_Msk;
    if (!bus_fault_enabled) SCB->HFSR = SCB->HFSR | SCB_HFSR_FORCED_Msk;
    vexa_sim_fault(bus_fault_enabled ? kBusFaultException : kHardFaultException);
    // A fault handler returned, or there is none: the access cannot complete.
    chip_fatal("bus error: %s of 0x%08x, which no block of the chip decodes", write ? "write" : "read",
               address);
}

void chip_fatal(const char* format, ...) {
    {
        VexaSimHostScope host;
        std::va_list args;
        va_start(args, format);
        std::fputs("chip: ", stderr);
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
        va_end(args);
    }
    vexa_sim_halt();
}

}  // namespace vexa_chip
