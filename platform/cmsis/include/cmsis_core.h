/*
 * Core peripherals and intrinsics of the simulated Cortex-M4F application core.
 *
 * The registers are state of the simulated core (vexa_sim_core.h): exception number (IPSR), PRIMASK,
 * BASEPRI, the NVIC with 6 implemented priority bits, the SCB (ICSR pend bits, system handler
 * priorities, priority grouping), SysTick, the DWT cycle counter at the 180 MHz core clock and the
 * debug halting register. In C++ the registers with side effects (ICSR, SysTick, CYCCNT, DHCSR, AIRCR)
 * are small register objects that call into the core on access, so `SCB->ICSR = SCB_ICSR_PENDSVSET_Msk`
 * pends PendSV and a read of `DWT->CYCCNT` advances virtual time. C code sees plain words.
 *
 * A device header may define `IRQn_Type` itself (core exceptions plus its own lines) and then define
 * VEXA_DEVICE_IRQN_TYPE before including this header; otherwise the core exceptions alone are defined.
 */
#ifndef VEXA_CMSIS_CORE_H
#define VEXA_CMSIS_CORE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define __CM4_REV 0x0001U
#define __MPU_PRESENT 1U
#define __FPU_PRESENT 1U
#define __NVIC_PRIO_BITS 6U
#define __Vendor_SysTickConfig 0U

#ifndef __STATIC_INLINE
#define __STATIC_INLINE static inline
#endif
#ifndef __STATIC_FORCEINLINE
#define __STATIC_FORCEINLINE __attribute__((always_inline)) static inline
#endif
#ifndef __INLINE
#define __INLINE inline
#endif
#ifndef __ASM
#define __ASM __asm
#endif
#ifndef __WEAK
#define __WEAK __attribute__((weak))
#endif
#ifndef __USED
#define __USED __attribute__((used))
#endif
#ifndef __NO_RETURN
#define __NO_RETURN __attribute__((__noreturn__))
#endif
#ifndef __PACKED
#define __PACKED __attribute__((packed, aligned(1)))
#endif
#ifndef __PACKED_STRUCT
#define __PACKED_STRUCT struct __attribute__((packed, aligned(1)))
#endif
#ifndef __ALIGNED
#define __ALIGNED(x) __attribute__((aligned(x)))
#endif
#ifndef __UNUSED
#define __UNUSED __attribute__((unused))
#endif

#ifdef __cplusplus
#define __I volatile
#else
#define __I volatile const
#endif
#define __O volatile
#define __IO volatile
#define __IM volatile const
#define __OM volatile
#define __IOM volatile

#ifndef VEXA_DEVICE_IRQN_TYPE
/* Exception numbers of the core (negative) and the device's lines (0 and up). */
typedef enum IRQn {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
} IRQn_Type;
#endif

/* Number of device interrupt lines the simulated NVIC implements (exception numbers 16 to 143). */
#define VEXA_SIM_NVIC_LINES 128U

/* ---- Core calls behind the registers and intrinsics (implemented by the simulated core) ---- */
uint32_t vexa_sim_core_get_ipsr(void);
uint32_t vexa_sim_core_get_primask(void);
void vexa_sim_core_set_primask(uint32_t value);
uint32_t vexa_sim_core_get_basepri(void);
void vexa_sim_core_set_basepri(uint32_t value);
void vexa_sim_core_set_basepri_max(uint32_t value);
void vexa_sim_core_barrier(void);
void vexa_sim_core_wfi(void);
void vexa_sim_core_bkpt(void);
void vexa_sim_nvic_enable(int32_t irqn);
void vexa_sim_nvic_disable(int32_t irqn);
uint32_t vexa_sim_nvic_get_enable(int32_t irqn);
void vexa_sim_nvic_set_pending(int32_t irqn);
void vexa_sim_nvic_clear_pending(int32_t irqn);
uint32_t vexa_sim_nvic_get_pending(int32_t irqn);
uint32_t vexa_sim_nvic_get_active(int32_t irqn);
void vexa_sim_nvic_set_priority(int32_t irqn, uint32_t priority);
uint32_t vexa_sim_nvic_get_priority(int32_t irqn);
void vexa_sim_nvic_system_reset(void);
uint32_t vexa_sim_reg_icsr_read(void);
void vexa_sim_reg_icsr_write(uint32_t value);
uint32_t vexa_sim_reg_aircr_read(void);
void vexa_sim_reg_aircr_write(uint32_t value);
uint32_t vexa_sim_reg_cyccnt_read(void);
void vexa_sim_reg_cyccnt_write(uint32_t value);
uint32_t vexa_sim_reg_dhcsr_read(void);
void vexa_sim_reg_dhcsr_write(uint32_t value);
uint32_t vexa_sim_reg_systick_ctrl_read(void);
void vexa_sim_reg_systick_ctrl_write(uint32_t value);
uint32_t vexa_sim_reg_systick_load_read(void);
void vexa_sim_reg_systick_load_write(uint32_t value);
uint32_t vexa_sim_reg_systick_val_read(void);
void vexa_sim_reg_systick_val_write(uint32_t value);

#ifdef __cplusplus
} /* extern "C" */

/* A 32-bit register whose reads and writes go to the simulated core. Four bytes wide, so the
 * register blocks have the same layout in C and C++. */
template <uint32_t (*Read)(void), void (*Write)(uint32_t)>
struct VexaSimReg32 {
    uint32_t c_view_;
    operator uint32_t() const volatile { return Read(); }
    // Assignments yield void: a volatile reference result would be re-read by the compiler.
    void operator=(uint32_t value) const volatile { Write(value); }
    void operator|=(uint32_t value) const volatile { Write(Read() | value); }
    void operator&=(uint32_t value) const volatile { Write(Read() & value); }
    void operator^=(uint32_t value) const volatile { Write(Read() ^ value); }
};
#define VEXA_SIM_REG(read, write) VexaSimReg32<read, write>
extern "C" {
#else
#define VEXA_SIM_REG(read, write) volatile uint32_t
#endif

/* ---- System control block ---- */
typedef struct {
    __IM uint32_t CPUID;
    VEXA_SIM_REG(vexa_sim_reg_icsr_read, vexa_sim_reg_icsr_write) ICSR;
    __IOM uint32_t VTOR;
    VEXA_SIM_REG(vexa_sim_reg_aircr_read, vexa_sim_reg_aircr_write) AIRCR;
    __IOM uint32_t SCR;
    __IOM uint32_t CCR;
    __IOM uint8_t SHP[12]; /* priorities of exceptions 4 to 15 (the top 6 bits are implemented) */
    __IOM uint32_t SHCSR;
    __IOM uint32_t CFSR;
    __IOM uint32_t HFSR;
    __IOM uint32_t DFSR;
    __IOM uint32_t MMFAR;
    __IOM uint32_t BFAR;
    __IOM uint32_t AFSR;
    __IM uint32_t PFR[2];
    __IM uint32_t DFR;
    __IM uint32_t ADR;
    __IM uint32_t MMFR[4];
    __IM uint32_t ISAR[5];
    uint32_t RESERVED0[5];
    __IOM uint32_t CPACR;
} SCB_Type;

#define SCB_ICSR_NMIPENDSET_Msk (1UL << 31)
#define SCB_ICSR_PENDSVSET_Pos 28U
#define SCB_ICSR_PENDSVSET_Msk (1UL << 28)
#define SCB_ICSR_PENDSVCLR_Msk (1UL << 27)
#define SCB_ICSR_PENDSTSET_Msk (1UL << 26)
#define SCB_ICSR_PENDSTCLR_Msk (1UL << 25)
#define SCB_ICSR_ISRPENDING_Msk (1UL << 22)
#define SCB_ICSR_VECTPENDING_Pos 12U
#define SCB_ICSR_VECTPENDING_Msk (0x1FFUL << 12)
#define SCB_ICSR_RETTOBASE_Msk (1UL << 11)
#define SCB_ICSR_VECTACTIVE_Msk 0x1FFUL

#define SCB_AIRCR_VECTKEY_Pos 16U
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFUL << 16)
#define SCB_AIRCR_VECTKEYSTAT_Msk (0xFFFFUL << 16)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7UL << 8)
#define SCB_AIRCR_SYSRESETREQ_Msk (1UL << 2)

#define SCB_SHCSR_USGFAULTENA_Msk (1UL << 18)
#define SCB_SHCSR_BUSFAULTENA_Msk (1UL << 17)
#define SCB_SHCSR_MEMFAULTENA_Msk (1UL << 16)

#define SCB_HFSR_FORCED_Msk (1UL << 30)
#define SCB_CFSR_MMARVALID_Msk (1UL << 7)
#define SCB_CFSR_BFARVALID_Msk (1UL << 15)

/* ---- SysTick ---- */
typedef struct {
    VEXA_SIM_REG(vexa_sim_reg_systick_ctrl_read, vexa_sim_reg_systick_ctrl_write) CTRL;
    VEXA_SIM_REG(vexa_sim_reg_systick_load_read, vexa_sim_reg_systick_load_write) LOAD;
    VEXA_SIM_REG(vexa_sim_reg_systick_val_read, vexa_sim_reg_systick_val_write) VAL;
    __IM uint32_t CALIB;
} SysTick_Type;

#define SysTick_CTRL_COUNTFLAG_Msk (1UL << 16)
#define SysTick_CTRL_CLKSOURCE_Msk (1UL << 2)
#define SysTick_CTRL_TICKINT_Msk (1UL << 1)
#define SysTick_CTRL_ENABLE_Msk 1UL
#define SysTick_LOAD_RELOAD_Msk 0xFFFFFFUL
#define SysTick_VAL_CURRENT_Msk 0xFFFFFFUL

/* ---- Data watchpoint and trace: the cycle counter ---- */
typedef struct {
    __IOM uint32_t CTRL;
    VEXA_SIM_REG(vexa_sim_reg_cyccnt_read, vexa_sim_reg_cyccnt_write) CYCCNT;
    __IOM uint32_t CPICNT;
    __IOM uint32_t EXCCNT;
    __IOM uint32_t SLEEPCNT;
    __IOM uint32_t LSUCNT;
    __IOM uint32_t FOLDCNT;
    __IM uint32_t PCSR;
} DWT_Type;

#define DWT_CTRL_CYCCNTENA_Pos 0U
#define DWT_CTRL_CYCCNTENA_Msk 1UL

/* ---- Core debug ---- */
typedef struct {
    VEXA_SIM_REG(vexa_sim_reg_dhcsr_read, vexa_sim_reg_dhcsr_write) DHCSR;
    __OM uint32_t DCRSR;
    __IOM uint32_t DCRDR;
    __IOM uint32_t DEMCR;
} CoreDebug_Type;

#define CoreDebug_DHCSR_C_DEBUGEN_Pos 0U
#define CoreDebug_DHCSR_C_DEBUGEN_Msk 1UL
#define CoreDebug_DEMCR_TRCENA_Pos 24U
#define CoreDebug_DEMCR_TRCENA_Msk (1UL << 24)
#define CoreDebug_DEMCR_MON_EN_Pos 16U
#define CoreDebug_DEMCR_MON_EN_Msk (1UL << 16)

/* ---- NVIC: priority bytes are plain memory; enable and pend go through the calls below ---- */
typedef struct {
    __IOM uint8_t IP[VEXA_SIM_NVIC_LINES]; /* priority of each line (the top 6 bits are implemented) */
} NVIC_Type;

extern SCB_Type vexa_sim_scb;
extern SysTick_Type vexa_sim_systick;
extern DWT_Type vexa_sim_dwt;
extern CoreDebug_Type vexa_sim_core_debug;
extern NVIC_Type vexa_sim_nvic;

#define SCB (&vexa_sim_scb)
#define SysTick (&vexa_sim_systick)
#define DWT (&vexa_sim_dwt)
#define CoreDebug (&vexa_sim_core_debug)
#define NVIC (&vexa_sim_nvic)

/* ---- Intrinsics ---- */
/* Active exception number: 0 in thread mode, 2-15 system exceptions, 16 + line for device lines. */
__STATIC_INLINE uint32_t __get_IPSR(void) {
    return vexa_sim_core_get_ipsr();
}
__STATIC_INLINE uint32_t __get_PRIMASK(void) {
    return vexa_sim_core_get_primask();
}
__STATIC_INLINE void __set_PRIMASK(uint32_t value) {
    vexa_sim_core_set_primask(value);
}
__STATIC_INLINE void __disable_irq(void) {
    vexa_sim_core_set_primask(1U);
}
/* Unmasking is a switch point: pending interrupts that are now allowed run before this returns. */
__STATIC_INLINE void __enable_irq(void) {
    vexa_sim_core_set_primask(0U);
}
__STATIC_INLINE uint32_t __get_BASEPRI(void) {
    return vexa_sim_core_get_basepri();
}
__STATIC_INLINE void __set_BASEPRI(uint32_t value) {
    vexa_sim_core_set_basepri(value);
}
__STATIC_INLINE void __set_BASEPRI_MAX(uint32_t value) {
    vexa_sim_core_set_basepri_max(value);
}
__STATIC_INLINE void __ISB(void) {
    vexa_sim_core_barrier();
}
__STATIC_INLINE void __DSB(void) {
    vexa_sim_core_barrier();
}
__STATIC_INLINE void __DMB(void) {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
__STATIC_INLINE void __NOP(void) {}
/* Wait for an interrupt. With PRIMASK set nothing can ever wake the core: it halts for good. */
__STATIC_INLINE void __WFI(void) {
    vexa_sim_core_wfi();
}
__STATIC_INLINE void __WFE(void) {
    vexa_sim_core_wfi();
}
__STATIC_INLINE void __SEV(void) {}
/* Breakpoint: stops in the debugger when one is attached (C_DEBUGEN), otherwise does nothing. */
#define __BKPT(value) vexa_sim_core_bkpt()
__STATIC_INLINE uint32_t __REV(uint32_t value) {
    return __builtin_bswap32(value);
}
__STATIC_INLINE uint32_t __RBIT(uint32_t value) {
    uint32_t result = 0;
    for (unsigned bit = 0; bit < 32U; bit++) {
        result = (result << 1) | ((value >> bit) & 1U);
    }
    return result;
}
__STATIC_INLINE uint8_t __CLZ(uint32_t value) {
    return value == 0U ? 32U : (uint8_t)__builtin_clz(value);
}

/* ---- NVIC calls (negative numbers are the core's exceptions) ---- */
__STATIC_INLINE void NVIC_SetPriorityGrouping(uint32_t group) {
    SCB->AIRCR = (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | ((group & 7UL) << SCB_AIRCR_PRIGROUP_Pos);
}
__STATIC_INLINE uint32_t NVIC_GetPriorityGrouping(void) {
    return ((uint32_t)SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}
__STATIC_INLINE void NVIC_EnableIRQ(IRQn_Type irqn) {
    vexa_sim_nvic_enable((int32_t)irqn);
}
__STATIC_INLINE uint32_t NVIC_GetEnableIRQ(IRQn_Type irqn) {
    return vexa_sim_nvic_get_enable((int32_t)irqn);
}
__STATIC_INLINE void NVIC_DisableIRQ(IRQn_Type irqn) {
    vexa_sim_nvic_disable((int32_t)irqn);
}
__STATIC_INLINE uint32_t NVIC_GetPendingIRQ(IRQn_Type irqn) {
    return vexa_sim_nvic_get_pending((int32_t)irqn);
}
__STATIC_INLINE void NVIC_SetPendingIRQ(IRQn_Type irqn) {
    vexa_sim_nvic_set_pending((int32_t)irqn);
}
__STATIC_INLINE void NVIC_ClearPendingIRQ(IRQn_Type irqn) {
    vexa_sim_nvic_clear_pending((int32_t)irqn);
}
__STATIC_INLINE uint32_t NVIC_GetActive(IRQn_Type irqn) {
    return vexa_sim_nvic_get_active((int32_t)irqn);
}
/* Priority in the CMSIS form: the implemented bits, not yet shifted into the register byte. */
__STATIC_INLINE void NVIC_SetPriority(IRQn_Type irqn, uint32_t priority) {
    vexa_sim_nvic_set_priority((int32_t)irqn, priority);
}
__STATIC_INLINE uint32_t NVIC_GetPriority(IRQn_Type irqn) {
    return vexa_sim_nvic_get_priority((int32_t)irqn);
}
__STATIC_INLINE uint32_t NVIC_EncodePriority(uint32_t group, uint32_t preempt, uint32_t sub) {
    uint32_t g = group & 7UL;
    uint32_t preempt_bits = (7UL - g) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : 7UL - g;
    uint32_t sub_bits = (g + __NVIC_PRIO_BITS) < 7UL ? 0UL : (g - 7UL) + __NVIC_PRIO_BITS;
    return ((preempt & ((1UL << preempt_bits) - 1UL)) << sub_bits) | (sub & ((1UL << sub_bits) - 1UL));
}
__STATIC_INLINE void NVIC_DecodePriority(uint32_t priority, uint32_t group, uint32_t* preempt,
                                         uint32_t* sub) {
    uint32_t g = group & 7UL;
    uint32_t preempt_bits = (7UL - g) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : 7UL - g;
    uint32_t sub_bits = (g + __NVIC_PRIO_BITS) < 7UL ? 0UL : (g - 7UL) + __NVIC_PRIO_BITS;
    *preempt = (priority >> sub_bits) & ((1UL << preempt_bits) - 1UL);
    *sub = priority & ((1UL << sub_bits) - 1UL);
}
/* A reset request stops the simulated chip (the firmware never resets itself). */
__STATIC_INLINE void NVIC_SystemReset(void) {
    vexa_sim_nvic_system_reset();
}

/* SysTick at `ticks` core cycles per period, lowest priority; 1 when the count does not fit. */
__STATIC_INLINE uint32_t SysTick_Config(uint32_t ticks) {
    if ((ticks - 1UL) > SysTick_LOAD_RELOAD_Msk) {
        return 1UL;
    }
    SysTick->LOAD = ticks - 1UL;
    NVIC_SetPriority(SysTick_IRQn, (1UL << __NVIC_PRIO_BITS) - 1UL);
    SysTick->VAL = 0UL;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0UL;
}

#ifdef __cplusplus
}
#endif

#endif /* VEXA_CMSIS_CORE_H */
