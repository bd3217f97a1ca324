// Interrupt slots, exception names, time-in-ISR accounting and the fault handlers' reports.
#include "vexa_hal_interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "cmsis_core.h"
#include "death_test.h"
#include "hal_test_support.h"
#include "vexa_hal_cortex.h"

using namespace hal_test;

extern "C" {
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
}

namespace {

constexpr auto kQeiLine = static_cast<IRQn_Type>(VEXA_CHIP_IRQ_QEI);

class HalInterrupt : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
};

std::atomic<int> calls;
void count_call(void* context) {
    calls++;
    if (context != nullptr) vexa_hal_cortex_delay_us(*static_cast<uint32_t*>(context));
}

TEST_F(HalInterrupt, NamesFollowTheExceptionNumber) {
    struct Case {
        uint8_t number;
        const char* name;
    };
    const Case cases[] = {
        {65, "QEI"},         {16, nullptr},     {38, "NPSS_TO_MCU_SYSRTC_INTR"},
        {0, nullptr},        {2, "NMI"},        {3, "HardFault"},
        {11, "SVC"},         {13, nullptr},     {15, "SysTick"},
        {49, "UDMA0"},       {56, nullptr},     {68, "EGPIO_PIN_0"},
        {75, "EGPIO_PIN_7"}, {85, "PLL_CLOCK"}, {90, "TASS_P2P"},
        {91, nullptr},       {255, nullptr},
    };
    for (const Case& c : cases) {
        const char* name = vexa_hal_interrupt_get_name(c.number);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << unsigned{c.number};
        } else {
            ASSERT_NE(name, nullptr) << unsigned{c.number};
            EXPECT_STREQ(name, c.name);
        }
    }
    int named = 0;
    for (int number = 0; number < 256; ++number) named += vexa_hal_interrupt_get_name(number) != nullptr;
    EXPECT_EQ(named, 68);
}

TEST_F(HalInterrupt, InitGivesSvcallAndPendsvTheirPrioritiesAndEnablesTheFaults) {
    in_task([] { vexa_hal_interrupt_init(); });
    EXPECT_EQ(NVIC_GetPriority(SVCall_IRQn), 0u);
    EXPECT_EQ(NVIC_GetPriority(PendSV_IRQn), 15u);
    const uint32_t faults = SCB_SHCSR_USGFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_MEMFAULTENA_Msk;
    EXPECT_EQ(SCB->SHCSR & faults, faults);
}

TEST_F(HalInterrupt, SlotPriorityIsTenMinusTheLevel) {
    struct Case {
        VexaHalInterruptPriority priority;
        uint32_t nvic;
    };
    const Case cases[] = {{VexaHalInterruptPriorityLowest, 13},
                          {VexaHalInterruptPriorityLow, 11},
                          {VexaHalInterruptPriorityNormal, 10},
                          {VexaHalInterruptPriorityHighest, 7},
                          {VexaHalInterruptPriorityKamiSama, 4}};
    for (const Case& c : cases) {
        in_task(
            [&] { vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdQEI, c.priority, count_call, nullptr); });
        EXPECT_EQ(NVIC_GetPriority(kQeiLine), c.nvic) << int{c.priority};
        EXPECT_TRUE(NVIC_GetEnableIRQ(kQeiLine));
        in_task([] { vexa_hal_interrupt_set_isr(VexaHalInterruptIdQEI, nullptr, nullptr); });
        EXPECT_FALSE(NVIC_GetEnableIRQ(kQeiLine));
    }
}

TEST_F(HalInterrupt, BrokenSlotContractsCrash) {
    struct Case {
        VexaHalInterruptId index;
        VexaHalInterruptPriority priority;
    };
    const Case cases[] = {{VexaHalInterruptIdMax, VexaHalInterruptPriorityNormal}, {4, 4}, {4, 5}, {4, -4}};
    for (const Case& c : cases) {
        EXPECT_EXIT(in_task([&] { vexa_hal_interrupt_set_isr_ex(c.index, c.priority, count_call, nullptr); }),
                    vexa_test::halted(), "vexa_check failed")
            << unsigned{c.index} << " " << int{c.priority};
    }
}

TEST_F(HalInterrupt, SlotMustBeEmptiedBeforeItTakesAnotherHandler) {
    in_task([] {
        vexa_hal_interrupt_set_isr(VexaHalInterruptIdQEI, count_call, nullptr);
        vexa_hal_interrupt_set_isr(VexaHalInterruptIdQEI, nullptr, nullptr);
        vexa_hal_interrupt_set_isr(VexaHalInterruptIdQEI, count_call, nullptr);
    });
    EXPECT_EXIT(in_task([] { vexa_hal_interrupt_set_isr(VexaHalInterruptIdQEI, count_call, nullptr); }),
                vexa_test::halted(), "vexa_check failed");
}

TEST_F(HalInterrupt, SlotDispatchRunsTheHandlerAndCountsItsCycles) {
    static uint32_t spin_us = 200;
    in_task([] { vexa_hal_interrupt_set_isr(VexaHalInterruptIdQEI, count_call, &spin_us); });
    const uint32_t before = vexa_hal_interrupt_get_time_in_isr_total();
    NVIC_SetPendingIRQ(kQeiLine);
    ASSERT_TRUE(vexa_sim::run_until([] { return calls == 1; }, 100));
    const uint32_t spent = vexa_hal_interrupt_get_time_in_isr_total() - before;
    EXPECT_GE(spent, spin_us * 180);
    EXPECT_LT(spent, spin_us * 180 + 180000) << "only the handler's own time, plus at most a tick";
}

TEST_F(HalInterrupt, SystemTickCountsIntoTimeInIsrAndKeepsTheKernelTicking) {
    const uint32_t before = vexa_hal_interrupt_get_time_in_isr_total();
    const TickType_t tick = vexa_sim::tick();
    vexa_sim::run_for(10);
    EXPECT_GE(vexa_sim::tick() - tick, 10u);
    EXPECT_GT(vexa_hal_interrupt_get_time_in_isr_total() - before, 0u);
}

TEST_F(HalInterrupt, SlotInterruptWithoutHandlerCrashesInItsInterrupt) {
    const auto timer0 = static_cast<IRQn_Type>(VEXA_CHIP_IRQ_TIMER0);
    NVIC_EnableIRQ(timer0);
    EXPECT_EXIT(
        {
            NVIC_SetPendingIRQ(timer0);
            vexa_sim::run_for(10);
        },
        vexa_test::halted(), "\\[ISR TIMER0\\] vexa_check failed");
}

// The fault handlers end in the crash report; their cause comes from the fault status registers.
struct FaultCase {
    uint32_t exception;  // taken as the core takes a fault: IPSR set, the handler from the vector table
    void (*handler)(void);
    uint32_t cfsr;
    uint32_t fault_address;
    const char* report;  // a regular expression
};

void expect_fault_report(const FaultCase& c) {
    EXPECT_EXIT(in_task([&] {
                    SCB->CFSR = c.cfsr;
                    SCB->MMFAR = c.fault_address;
                    SCB->BFAR = c.fault_address;
                    vexa_sim_vector_set(c.exception, c.handler);
                    vexa_sim_fault(c.exception);
                }),
                vexa_test::halted(), c.report);
}

TEST_F(HalInterrupt, FaultHandlersNameTheFault) {
    const FaultCase cases[] = {
        {2, NMI_Handler, 0, 0, "\\[CRASH\\].*NMIHandler"},
        {3, HardFault_Handler, 0, 0, "\\[CRASH\\]\\[ISR HardFault\\] HardFault"},
        {4, MemManage_Handler, 1u << 7, 0x20, "NULL pointer dereference"},
        {4, MemManage_Handler, (1u << 7) | (1u << 4), 0x20000000, "MPU fault, possibly stack overflow"},
        {4, MemManage_Handler, 1u << 4, 0, "MemManage fault, possibly stack overflow"},
        {4, MemManage_Handler, 0, 0, "\\] MemManage\r\n"},
    };
    for (const FaultCase& c : cases) expect_fault_report(c);
}

TEST_F(HalInterrupt, BusFaultDescribesItsCausesAndAddress) {
    expect_fault_report(
        {5, BusFault_Handler, (1u << 15) | (1u << 12) | (1u << 9), 0,
         "\r\n\x1b\\[0;31mBus fault:\r\n - stacking for exception entry\r\n - precise data "
         "access\r\n -- at 0x0\r\n -- NULL pointer dereference\x1b\\[0m\r\n.*\\[CRASH\\].*BusFault"});
    expect_fault_report({5, BusFault_Handler, (1u << 15) | (1u << 8), 0x4600abc0,
                         "Bus fault:\r\n - instruction\r\n -- at 0x4600abc0\r\n\x1b\\[0m"});
    expect_fault_report(
        {5, BusFault_Handler, 1u << 10, 0x1234, "Bus fault:\r\n - imprecise data access\r\n\x1b\\[0m"});
}

TEST_F(HalInterrupt, UsageFaultWithoutCauseStillNamesTheLikelyOverflow) {
    expect_fault_report({6, UsageFault_Handler, 0, 0,
                         "\r\n\x1b\\[0;31mUsage fault\r\npossible stack overflow\r\n\x1b\\[0m.*UsageFault"});
    expect_fault_report(
        {6, UsageFault_Handler, (1u << 25) | (1u << 16), 0,
         "Usage fault\r\n - division by zero\r\n - undefined instruction\r\npossible stack overflow"});
}

TEST_F(HalInterrupt, RegisterAccessNoBlockDecodesTakesTheBusFault) {
    EXPECT_EXIT(in_task([] {
                    vexa_hal_interrupt_init();
                    rd(0x40000000);
                }),
                vexa_test::halted(),
                "Bus fault:\r\n - precise data access\r\n -- at 0x40000000\r\n.*\\[CRASH\\]\\[ISR "
                "BusFault\\] BusFault");
}

}  // namespace
