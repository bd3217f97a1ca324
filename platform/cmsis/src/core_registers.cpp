// The core's registers and intrinsics as the CMSIS stand-in reaches them: PRIMASK, BASEPRI, WFI and
// BKPT, the NVIC, the SCB's ICSR and AIRCR, the DWT cycle counter, DHCSR and SysTick.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmsis_core.h"
#include "core_i.h"
#include "core_state.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"
#include "vexa_sim_cpu.h"

using namespace vexa_core;

// ---- Registers and intrinsics ----

extern "C" uint32_t vexa_sim_core_get_ipsr(void) {
    return ipsr();
}

extern "C" uint32_t vexa_sim_core_get_primask(void) {
    return core.primask ? 1U : 0U;
}

extern "C" void vexa_sim_core_set_primask(uint32_t value) {
    bool unmask = core.primask && (value & 1U) == 0;
    core.primask = (value & 1U) != 0;
    if (unmask) {
        jitter_point();
        deliver();
    }
}

extern "C" uint32_t vexa_sim_core_get_basepri(void) {
    return core.basepri;
}

extern "C" void vexa_sim_core_set_basepri(uint32_t value) {
    uint32_t old = core.basepri;
    set_basepri_raw(value);
    if (core.basepri == 0 || (old != 0 && core.basepri > old)) {
        jitter_point();
        deliver();
    }
}

extern "C" void vexa_sim_core_set_basepri_max(uint32_t value) {
    uint32_t masked = value & kImplementedPriorityMask;
    if (masked != 0 && (core.basepri == 0 || masked < core.basepri)) {
        core.basepri = masked;
    }
}

extern "C" void vexa_sim_core_barrier(void) {
    switch_point();
}

extern "C" void vexa_sim_core_wfi(void) {
    if (!on_core_thread()) {
        return;
    }
    if (core.primask) {
        vexa_sim_halt();
    }
    switch_point();
    if (core.active_depth == 0) {
        wait_for_event(false);
        poll_time();
    }
    deliver();
}

static bool debugger_attached() {
    VexaSimHostScope host;
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return false;
    }
    char line[256];
    long tracer = 0;
    while (fgets(line, sizeof(line), status) != nullptr) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            tracer = strtol(line + 10, nullptr, 10);
            break;
        }
    }
    fclose(status);
    return tracer != 0;
}

extern "C" void vexa_sim_core_bkpt(void) {
    if (debugger_attached()) {
        raise(SIGTRAP);
    }
}

static bool valid_irq(int32_t irqn) {
    return irqn >= -14 && irqn < static_cast<int32_t>(VEXA_SIM_NVIC_LINES);
}

static uint32_t exception_of(int32_t irqn) {
    return static_cast<uint32_t>(irqn + 16);
}

static void check_irq(int32_t irqn) {
    if (!valid_irq(irqn)) {
        fatal("interrupt number %d out of range", static_cast<int>(irqn));
    }
}

static void check_line(int32_t irqn) {
    if (irqn < 0 || irqn >= static_cast<int32_t>(VEXA_SIM_NVIC_LINES)) {
        fatal("device interrupt line %d out of range", static_cast<int>(irqn));
    }
}

extern "C" void vexa_sim_nvic_enable(int32_t irqn) {
    check_line(irqn);
    uint32_t exception = exception_of(irqn);
    core.enabled[exception / 32] |= 1U << (exception % 32);
    switch_point();
}

extern "C" void vexa_sim_nvic_disable(int32_t irqn) {
    check_line(irqn);
    uint32_t exception = exception_of(irqn);
    core.enabled[exception / 32] &= ~(1U << (exception % 32));
}

extern "C" uint32_t vexa_sim_nvic_get_enable(int32_t irqn) {
    check_line(irqn);
    uint32_t exception = exception_of(irqn);
    return (core.enabled[exception / 32] >> (exception % 32)) & 1U;
}

extern "C" void vexa_sim_nvic_set_pending(int32_t irqn) {
    check_line(irqn);
    vexa_sim_irq_raise(static_cast<uint32_t>(irqn));
}

extern "C" void vexa_sim_nvic_clear_pending(int32_t irqn) {
    check_line(irqn);
    vexa_sim_irq_clear(static_cast<uint32_t>(irqn));
}

extern "C" uint32_t vexa_sim_nvic_get_pending(int32_t irqn) {
    check_irq(irqn);
    return is_pending(exception_of(irqn)) ? 1U : 0U;
}

extern "C" uint32_t vexa_sim_nvic_get_active(int32_t irqn) {
    check_irq(irqn);
    uint32_t exception = exception_of(irqn);
    for (uint32_t i = 0; i < core.active_depth; i++) {
        if (core.active_stack[i] == exception) {
            return 1U;
        }
    }
    return 0U;
}

extern "C" void vexa_sim_nvic_set_priority(int32_t irqn, uint32_t priority) {
    check_irq(irqn);
    uint8_t value = static_cast<uint8_t>((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFU);
    if (irqn < 0) {
        uint32_t exception = exception_of(irqn);
        if (exception >= 4) {
            SCB->SHP[exception - 4] = value;
        }
    } else {
        NVIC->IP[irqn] = value;
    }
}

extern "C" uint32_t vexa_sim_nvic_get_priority(int32_t irqn) {
    check_irq(irqn);
    int priority = priority_of(exception_of(irqn));
    return priority < 0 ? 0U : static_cast<uint32_t>(priority) >> (8U - __NVIC_PRIO_BITS);
}

extern "C" void vexa_sim_nvic_system_reset(void) {
    {
        VexaSimHostScope host;
        fprintf(stderr, "vexa_sim: system reset requested; the simulated chip stops\n");
    }
    core.primask = true;
    vexa_sim_halt();
}

extern "C" uint32_t vexa_sim_reg_icsr_read(void) {
    uint32_t value = ipsr() & SCB_ICSR_VECTACTIVE_Msk;
    if (is_pending(kPendSv)) {
        value |= SCB_ICSR_PENDSVSET_Msk;
    }
    if (is_pending(kSysTick)) {
        value |= SCB_ICSR_PENDSTSET_Msk;
    }
    for (uint32_t exception = 16; exception < kExceptions; exception++) {
        if (is_pending(exception)) {
            value |= SCB_ICSR_ISRPENDING_Msk;
            break;
        }
    }
    if (core.active_depth <= 1) {
        value |= SCB_ICSR_RETTOBASE_Msk;
    }
    return value;
}

extern "C" void vexa_sim_reg_icsr_write(uint32_t value) {
    if (value & SCB_ICSR_PENDSVCLR_Msk) {
        clear_pending_exception(kPendSv);
    }
    if (value & SCB_ICSR_PENDSTCLR_Msk) {
        clear_pending_exception(kSysTick);
    }
    if (value & SCB_ICSR_PENDSVSET_Msk) {
        pend_exception(kPendSv);
    }
    if (value & SCB_ICSR_PENDSTSET_Msk) {
        pend_exception(kSysTick);
    }
    switch_point();
}

extern "C" uint32_t vexa_sim_reg_aircr_read(void) {
    return (0xFA05UL << SCB_AIRCR_VECTKEY_Pos) | (core.prigroup << SCB_AIRCR_PRIGROUP_Pos);
}

extern "C" void vexa_sim_reg_aircr_write(uint32_t value) {
    if ((value >> SCB_AIRCR_VECTKEY_Pos) != 0x5FAU) {
        return;
    }
    core.prigroup = (value & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
    if (value & SCB_AIRCR_SYSRESETREQ_Msk) {
        vexa_sim_nvic_system_reset();
    }
}

extern "C" uint32_t vexa_sim_reg_cyccnt_read(void) {
    switch_point();
    return cycle_counter();
}

extern "C" void vexa_sim_reg_cyccnt_write(uint32_t value) {
    core.cyccnt_offset = value - now();
}

extern "C" uint32_t vexa_sim_reg_dhcsr_read(void) {
    return debugger_attached() ? CoreDebug_DHCSR_C_DEBUGEN_Msk : 0U;
}

extern "C" void vexa_sim_reg_dhcsr_write(uint32_t) {}

extern "C" uint32_t vexa_sim_reg_systick_ctrl_read(void) {
    poll_time();
    uint32_t value = core.systick_ctrl;
    if (core.systick_countflag) {
        value |= SysTick_CTRL_COUNTFLAG_Msk;
        core.systick_countflag = false;
    }
    return value;
}

extern "C" void vexa_sim_reg_systick_ctrl_write(uint32_t value) {
    bool was_on = (core.systick_ctrl & SysTick_CTRL_ENABLE_Msk) != 0;
    core.systick_ctrl =
        value & (SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_CLKSOURCE_Msk);
    if (!was_on && (value & SysTick_CTRL_ENABLE_Msk)) {
        core.systick_next = now() + static_cast<uint64_t>(core.systick_load) + 1;
    }
}

extern "C" uint32_t vexa_sim_reg_systick_load_read(void) {
    return core.systick_load;
}

extern "C" void vexa_sim_reg_systick_load_write(uint32_t value) {
    core.systick_load = value & SysTick_LOAD_RELOAD_Msk;
}

extern "C" uint32_t vexa_sim_reg_systick_val_read(void) {
    poll_time();
    if ((core.systick_ctrl & SysTick_CTRL_ENABLE_Msk) == 0) {
        return 0;
    }
    uint64_t left = core.systick_next - now();
    return static_cast<uint32_t>(left > 0 ? left - 1 : 0);
}

extern "C" void vexa_sim_reg_systick_val_write(uint32_t) {
    core.systick_next = now() + static_cast<uint64_t>(core.systick_load) + 1;
    core.systick_countflag = false;
}
