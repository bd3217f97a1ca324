#include "vexa_hal_interrupt.h"

#include <array>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/check.h"
#include "core/log.h"
#include "vexa_chip_regs.h"
#include "vexa_hal_os.h"

namespace {

constexpr const char* kTag = "VexaHalInterrupt";

struct VexaHalInterruptISRPair {
    VexaHalInterruptISR isr;
    void* context;
};

struct VexaHalIterrupt {
    VexaHalInterruptISRPair isr[VexaHalInterruptIdMax];
    uint32_t counter_time_in_isr_total;  // cycles in slot handlers and SysTick, modulo 2^32
};

VexaHalIterrupt vexa_hal_interrupt;

constexpr int8_t vexa_hal_interrupt_irqn[VexaHalInterruptIdMax] = {
    VEXA_CHIP_IRQ_TIMER0, VEXA_CHIP_IRQ_TIMER1, VEXA_CHIP_IRQ_TIMER2, VEXA_CHIP_IRQ_TIMER3, VEXA_CHIP_IRQ_QEI,
};

// Exception numbers 0 to 90; an external interrupt n is 16 + n. Unnamed numbers are NULL.
constexpr std::array<const char*, 91> kExceptionNames = [] {
    std::array<const char*, 91> names{};
    names[2] = "NMI";
    names[3] = "HardFault";
    names[4] = "MemMgmt";
    names[5] = "BusFault";
    names[6] = "UsageFault";
    names[11] = "SVC";
    names[12] = "DebugMon";
    names[14] = "PendSV";
    names[15] = "SysTick";
    names[18] = "TIMER0";
    names[19] = "TIMER1";
    names[20] = "TIMER2";
    names[21] = "TIMER3";
    names[22] = "CAP_SENSOR";
    names[23] = "COMP2";
    names[24] = "COMP1";
    names[26] = "UDMA1";
    names[27] = "ADC";
    names[28] = "ULPSS_UART";
    names[29] = "I2C2";
    names[30] = "I2S1";
    names[31] = "IR_DECODER";
    names[32] = "SSI2";
    names[33] = "FIM";
    names[34] = "ULP_EGPIO_PIN";
    names[35] = "ULP_EGPIO_GROUP";
    names[36] = "NPSS_TO_MCU_WDT_INTR";
    names[37] = "NPSS_TO_MCU_GPIO_INTR";
    names[38] = "NPSS_TO_MCU_SYSRTC_INTR";
    names[39] = "NPSS_TO_MCU_BOD_INTR";
    names[40] = "NPSS_TO_MCU_BUTTON_INTR";
    names[41] = "NPSS_TO_MCU_SDC_INTR";
    names[42] = "NPSS_TO_MCU_WIRELESS_INTR";
    names[43] = "NPSS_MCU_INTR";
    names[44] = "MCU_CAL_ALARM";
    names[45] = "MCU_CAL_RTC";
    names[47] = "GPDMA";
    names[49] = "UDMA0";
    names[50] = "CT";
    names[51] = "HIF0";
    names[52] = "HIF1";
    names[53] = "SIO";
    names[54] = "USART0";
    names[55] = "UART1";
    names[57] = "EGPIO_WAKEUP";
    names[58] = "I2C0";
    names[60] = "SSISlave";
    names[62] = "GSPI0";
    names[63] = "SSI0";
    names[64] = "MCPWM";
    names[65] = "QEI";
    names[66] = "EGPIO_GROUP_0";
    names[67] = "EGPIO_GROUP_1";
    names[68] = "EGPIO_PIN_0";
    names[69] = "EGPIO_PIN_1";
    names[70] = "EGPIO_PIN_2";
    names[71] = "EGPIO_PIN_3";
    names[72] = "EGPIO_PIN_4";
    names[73] = "EGPIO_PIN_5";
    names[74] = "EGPIO_PIN_6";
    names[75] = "EGPIO_PIN_7";
    names[76] = "QSPI";
    names[77] = "I2C1";
    names[78] = "MVP";
    names[79] = "MVP_WAKEUP";
    names[80] = "I2S0";
    names[85] = "PLL_CLOCK";
    names[90] = "TASS_P2P";
    return names;
}();

// Configurable fault status register bits.
constexpr uint32_t kMmarValid = 1u << 7;
constexpr uint32_t kMstkErr = 1u << 4;
constexpr uint32_t kBfarValid = 1u << 15;
constexpr uint32_t kNullPageEnd = 0x100000;

struct FaultCause {
    uint32_t bit;
    const char* text;
};

constexpr FaultCause kBusFaultCauses[] = {
    {1u << 13, " - lazy stacking for exception entry\r\n"},
    {1u << 12, " - stacking for exception entry\r\n"},
    {1u << 11, " - unstacking for exception return\r\n"},
    {1u << 10, " - imprecise data access\r\n"},
    {1u << 9, " - precise data access\r\n"},
    {1u << 8, " - instruction\r\n"},
};

constexpr FaultCause kUsageFaultCauses[] = {
    {1u << 25, " - division by zero\r\n"}, {1u << 24, " - unaligned access\r\n"},
    {1u << 19, " - no coprocessor\r\n"},   {1u << 18, " - invalid PC\r\n"},
    {1u << 17, " - invalid state\r\n"},    {1u << 16, " - undefined instruction\r\n"},
};

template <size_t N>
void write_causes(uint32_t cfsr, const FaultCause (&causes)[N]) {
    for (const FaultCause& cause : causes) {
        if (cfsr & cause.bit) vexa_log_puts(cause.text);
    }
}

uint32_t encode_priority(uint32_t preempt) {
    return NVIC_EncodePriority(NVIC_GetPriorityGrouping(), preempt, 0);
}

// Handlers preempt each other, so the addition must be one indivisible step.
void add_time_in_isr(uint32_t cycles) {
    __atomic_fetch_add(&vexa_hal_interrupt.counter_time_in_isr_total, cycles, __ATOMIC_RELAXED);
}

void dispatch(VexaHalInterruptId index) {
    const VexaHalInterruptISRPair& pair = vexa_hal_interrupt.isr[index];
    vexa_check(pair.isr != nullptr);
    const uint32_t start = DWT->CYCCNT;
    pair.isr(pair.context);
    add_time_in_isr(DWT->CYCCNT - start);
}

}  // namespace

extern "C" {

void vexa_hal_interrupt_init(void) {
    NVIC_SetPriority(SVCall_IRQn, encode_priority(0));
    NVIC_SetPriority(PendSV_IRQn, encode_priority(15));
    SCB->SHCSR =
        SCB->SHCSR | SCB_SHCSR_USGFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_MEMFAULTENA_Msk;
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Init OK");
}

void vexa_hal_interrupt_set_isr_ex(VexaHalInterruptId index, VexaHalInterruptPriority priority,
                                   VexaHalInterruptISR isr, void* context) {
    vexa_check(index < VexaHalInterruptIdMax);
    vexa_check((priority >= VexaHalInterruptPriorityLowest && priority <= VexaHalInterruptPriorityHighest) ||
               priority == VexaHalInterruptPriorityKamiSama);
    const auto irqn = static_cast<IRQn_Type>(vexa_hal_interrupt_irqn[index]);
    const uint32_t preempt = static_cast<uint32_t>(10 - priority);
    VexaHalInterruptISRPair& pair = vexa_hal_interrupt.isr[index];
    if (isr != nullptr) {
        vexa_check(pair.isr == nullptr);
        pair.isr = isr;
        pair.context = context;
        __DMB();
        NVIC_ClearPendingIRQ(irqn);
        NVIC_SetPriority(irqn, encode_priority(preempt));
        NVIC_EnableIRQ(irqn);
    } else {
        NVIC_DisableIRQ(irqn);
        NVIC_ClearPendingIRQ(irqn);
        pair.isr = nullptr;
        pair.context = context;
        __DMB();
    }
}

void vexa_hal_interrupt_set_isr(VexaHalInterruptId index, VexaHalInterruptISR isr, void* context) {
    vexa_hal_interrupt_set_isr_ex(index, VexaHalInterruptPriorityNormal, isr, context);
}

uint32_t vexa_hal_interrupt_get_time_in_isr_total(void) {
    return __atomic_load_n(&vexa_hal_interrupt.counter_time_in_isr_total, __ATOMIC_RELAXED);
}

const char* vexa_hal_interrupt_get_name(uint8_t exception_number) {
    return exception_number < kExceptionNames.size() ? kExceptionNames[exception_number] : nullptr;
}

// Slot dispatchers: the installed handler acknowledges its peripheral.
void IRQ002_Handler(void) {
    dispatch(VexaHalInterruptIdTimer0);
}
void IRQ003_Handler(void) {
    dispatch(VexaHalInterruptIdTimer1);
}
void IRQ004_Handler(void) {
    dispatch(VexaHalInterruptIdTimer2);
}
void IRQ005_Handler(void) {
    dispatch(VexaHalInterruptIdTimer3);
}
void IRQ049_Handler(void) {
    dispatch(VexaHalInterruptIdQEI);
}

void SysTick_Handler(void) {
    const uint32_t start = DWT->CYCCNT;
    vexa_hal_os_tick();
    add_time_in_isr(DWT->CYCCNT - start);
}

void NMI_Handler(void) {
    vexa_crash("NMIHandler");
}

void HardFault_Handler(void) {
    vexa_crash("HardFault");
}

void MemManage_Handler(void) {
    const uint32_t cfsr = SCB->CFSR;
    if (cfsr & kMmarValid) {
        vexa_crash(SCB->MMFAR < kNullPageEnd ? "NULL pointer dereference"
                                             : "MPU fault, possibly stack overflow");
    }
    if (cfsr & kMstkErr) vexa_crash("MemManage fault, possibly stack overflow");
    vexa_crash("MemManage");
}

void BusFault_Handler(void) {
    const uint32_t cfsr = SCB->CFSR;
    vexa_log_puts("\r\n\x1b[0;31mBus fault:\r\n");
    write_causes(cfsr, kBusFaultCauses);
    if (cfsr & kBfarValid) {
        const uint32_t address = SCB->BFAR;
        vexa_log_puts(" -- at 0x");
        vexa_log_puthex32(address);
        vexa_log_puts("\r\n");
        if (address == 0) vexa_log_puts(" -- NULL pointer dereference");
    }
    vexa_log_puts("\x1b[0m\r\n");
    vexa_crash("BusFault");
}

void UsageFault_Handler(void) {
    const uint32_t cfsr = SCB->CFSR;
    vexa_log_puts("\r\n\x1b[0;31mUsage fault\r\n");
    write_causes(cfsr, kUsageFaultCauses);
    vexa_log_puts("possible stack overflow\r\n");
    vexa_log_puts("\x1b[0m");
    vexa_crash("UsageFault");
}

void DebugMon_Handler(void) {}

// Chip interrupts this system never enables.
void IRQ006_Handler(void) {}
void IRQ007_Handler(void) {}
void IRQ008_Handler(void) {}
void IRQ009_Handler(void) {}
void IRQ011_Handler(void) {}
void IRQ013_Handler(void) {}
void IRQ014_Handler(void) {}
void IRQ015_Handler(void) {}
void IRQ016_Handler(void) {}
void IRQ017_Handler(void) {}
void IRQ020_Handler(void) {}
void IRQ022_Handler(void) {}
void IRQ023_Handler(void) {}
void IRQ024_Handler(void) {}
void IRQ025_Handler(void) {}
void IRQ026_Handler(void) {}
void IRQ027_Handler(void) {}
void IRQ028_Handler(void) {}
void IRQ029_Handler(void) {}
void IRQ034_Handler(void) {}
void HIF1_IRQHandler(void) {}
void HIF2_IRQHandler(void) {}
void IRQ037_Handler(void) {}
void IRQ041_Handler(void) {}
void IRQ042_Handler(void) {}
void IRQ044_Handler(void) {}
void IRQ046_Handler(void) {}
void IRQ048_Handler(void) {}
void IRQ060_Handler(void) {}
void IRQ061_Handler(void) {}
void IRQ062_Handler(void) {}
void IRQ064_Handler(void) {}
void IRQ066_Handler(void) {}
void IRQ068_Handler(void) {}
void IRQ069_Handler(void) {}
void IRQ071_Handler(void) {}
void IRQ072_Handler(void) {}
void IRQ073_Handler(void) {}

}  // extern "C"
