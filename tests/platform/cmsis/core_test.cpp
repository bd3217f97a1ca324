// The simulated core: exception numbers, nesting by priority, PRIMASK and BASEPRI masking, switches
// on interrupt exit, the cycle counter, SysTick, the halt and the firmware/host context dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmsis_core.h"
#include "death_test.h"
#include "semphr.h"
#include "task.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace {

class Core : public ::testing::Test {
protected:
    void SetUp() override {
        vexa_sim::power_on();
        vexa_sim::start_scheduler();
    }
};

constexpr uint32_t kLineA = 100;
constexpr uint32_t kLineB = 101;

TEST_F(Core, HandlersRunWithTheirExceptionNumberAndNestByPriority) {
    struct Case {
        uint32_t inner_priority;
        const char* order;  // A: outer enters, a: outer returns, B/b the same for the inner one
    };
    const Case cases[] = {
        {5, "ABba"},   // more urgent: pre-empts the outer handler
        {10, "AaBb"},  // same priority: waits for the outer one to return
        {12, "AaBb"},  // less urgent: waits too
    };
    for (const Case& c : cases) {
        std::string order;
        uint32_t ipsr_inner = 0;
        uint32_t ipsr_outer_after = 0;
        uint32_t ipsr_thread = 0xFF;
        ASSERT_TRUE(vexa_sim::run_task([&] {
            ipsr_thread = __get_IPSR();
            vexa_sim::run_isr(
                [&] {
                    order += 'A';
                    vexa_sim::run_isr(
                        [&] {
                            order += 'B';
                            ipsr_inner = __get_IPSR();
                            order += 'b';
                        },
                        c.inner_priority, kLineB);
                    ipsr_outer_after = __get_IPSR();
                    order += 'a';
                },
                10, kLineA);
        }));
        EXPECT_EQ(c.order, order) << "inner priority " << c.inner_priority;
        EXPECT_EQ(0U, ipsr_thread);
        EXPECT_EQ(16U + kLineB, ipsr_inner);
        EXPECT_EQ(16U + kLineA, ipsr_outer_after);
    }
}

TEST_F(Core, InterruptThatReadiesAMoreUrgentTaskSwitchesOnExit) {
    static StaticSemaphore_t storage;
    SemaphoreHandle_t semaphore = xSemaphoreCreateBinaryStatic(&storage);
    std::string order;
    uint32_t urgent_ipsr = 0xFF;
    vexa_sim::spawn(
        "urgent",
        [&] {
            xSemaphoreTake(semaphore, portMAX_DELAY);
            urgent_ipsr = __get_IPSR();
            order += 'U';
        },
        20);
    vexa_sim::run_for(1);
    ASSERT_TRUE(vexa_sim::run_task(
        [&] {
            order += 'l';
            vexa_sim::run_isr([&] {
                BaseType_t woken = pdFALSE;
                xSemaphoreGiveFromISR(semaphore, &woken);
                order += woken ? 'w' : '-';
                portYIELD_FROM_ISR(woken);
                order += 'i';  // the switch waits for the handler to return
            });
            order += 'L';
        },
        1000, 5));
    EXPECT_EQ("lwiUL", order);
    EXPECT_EQ(0U, urgent_ipsr);
}

struct MaskCase {
    const char* name;
    uint32_t primask;
    uint32_t basepri;
    bool critical_section;
    uint32_t isr_priority;
    bool runs_at_once;
};

class Masking : public ::testing::TestWithParam<MaskCase> {};

void PrintTo(const MaskCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(Masking, MaskedInterruptsWaitAndRunWhenUnmasked) {
    const MaskCase& c = GetParam();
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
    bool at_once = false;
    bool while_masked = false;
    bool after = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        bool ran = false;
        if (c.critical_section) {
            taskENTER_CRITICAL();
        }
        if (c.primask != 0) {
            vexa_sim::set_primask(true);
        }
        if (c.basepri != 0) {
            vexa_sim::set_basepri(c.basepri);
        }
        at_once = vexa_sim::run_isr([&] { ran = true; }, c.isr_priority);
        vTaskSuspendAll();  // kernel calls meanwhile are switch points; the line stays pending
        xTaskResumeAll();
        while_masked = ran;
        if (c.basepri != 0) {
            vexa_sim::set_basepri(0);
        }
        if (c.primask != 0) {
            vexa_sim::set_primask(false);
        }
        if (c.critical_section) {
            taskEXIT_CRITICAL();
        }
        after = ran;
    }));
    EXPECT_EQ(c.runs_at_once, at_once);
    EXPECT_EQ(c.runs_at_once, while_masked);
    EXPECT_TRUE(after);
}

INSTANTIATE_TEST_SUITE_P(Masks, Masking,
                         ::testing::Values(MaskCase{"Primask", 1, 0, false, 0, false},
                                           MaskCase{"Basepri0x14Priority5", 0, 0x14, false, 5, false},
                                           MaskCase{"Basepri0x14Priority4", 0, 0x14, false, 4, true},
                                           MaskCase{"CriticalSectionPriority10", 0, 0, true, 10, false},
                                           MaskCase{"CriticalSectionPriority4", 0, 0, true, 4, true},
                                           MaskCase{"Basepri0x28Priority9", 0, 0x28, false, 9, true}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Core, CriticalSectionFromAnInterruptUsesTheBasepriMask) {
    uint32_t saved = 0xFF;
    uint32_t inside = 0;
    uint32_t restored = 0xFF;
    ASSERT_TRUE(vexa_sim::run_isr([&] {
        UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
        saved = static_cast<uint32_t>(mask);
        inside = __get_BASEPRI();
        taskEXIT_CRITICAL_FROM_ISR(mask);
        restored = __get_BASEPRI();
    }));
    EXPECT_EQ(0U, saved);
    EXPECT_EQ(0x14U, inside);
    EXPECT_EQ(0U, restored);
}

TEST_F(Core, PendSvRequestSwitchesToAnEqualTask) {
    // The order of two equal tasks is the plain schedule's; a seed's time slice may switch them anywhere.
    vexa_sim::without_jitter();
    std::string order;
    vexa_sim::spawn(
        "first",
        [&] {
            order += '1';
            SCB->ICSR = SCB_ICSR_PENDSVSET_Msk;
            __DSB();
            __ISB();
            order += '3';
        },
        12);
    vexa_sim::spawn(
        "second", [&] { order += '2'; }, 12);
    vexa_sim::run_for(2);
    EXPECT_EQ("123", order);
}

TEST_F(Core, CycleCounterAdvancesWithReadsAndDrivesTheTick) {
    uint32_t first = 0;
    uint32_t second = 0;
    TickType_t ticks = 0;
    uint32_t after_write = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        first = DWT->CYCCNT;
        second = DWT->CYCCNT;
        TickType_t start = xTaskGetTickCount();
        uint32_t begin = DWT->CYCCNT;
        while (DWT->CYCCNT - begin < 3U * 180000U) {  // spin 3 ms
        }
        ticks = xTaskGetTickCount() - start;
        DWT->CYCCNT = 0;
        after_write = DWT->CYCCNT;
    }));
    EXPECT_EQ(180U, second - first);  // 1 us per read in virtual time
    EXPECT_EQ(3U, ticks);
    EXPECT_LT(after_write, 1000U);
}

TEST_F(Core, KernelProgramsSysTickForOneMillisecond) {
    EXPECT_EQ(179999U, static_cast<uint32_t>(SysTick->LOAD));
    uint32_t control = SysTick->CTRL;
    EXPECT_EQ(SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_CLKSOURCE_Msk,
              control & ~SysTick_CTRL_COUNTFLAG_Msk);
    EXPECT_EQ(15U, NVIC_GetPriority(SysTick_IRQn));
    EXPECT_EQ(15U, NVIC_GetPriority(PendSV_IRQn));
}

int board_ticks = 0;

void board_systick_handler() {
    board_ticks++;
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        xPortSysTickHandler();
    }
}

TEST_F(Core, BoardSysTickHandlerFromTheVectorTableDrivesTheKernel) {
    vexa_sim_vector_set(15, board_systick_handler);
    bool done = false;
    vexa_sim::spawn("busy", [&] {
        for (int i = 0; i < 5; i++) {
            vTaskDelay(1);
        }
        done = true;
    });
    ASSERT_TRUE(vexa_sim::run_until([&] { return done; }, 100));
    EXPECT_EQ(5U, vexa_sim::tick());
    EXPECT_EQ(5, board_ticks);
}

TEST_F(Core, WaitForInterruptSleepsUntilTheNextTick) {
    TickType_t before = 0;
    TickType_t after = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        before = xTaskGetTickCount();
        __WFI();
        after = xTaskGetTickCount();
    }));
    EXPECT_EQ(before + 1, after);
}

TEST_F(Core, NvicStateIsReadBack) {
    NVIC_SetPriority(static_cast<IRQn_Type>(kLineA), 13);
    EXPECT_EQ(13U, NVIC_GetPriority(static_cast<IRQn_Type>(kLineA)));
    EXPECT_EQ(13U << 2, NVIC->IP[kLineA]);
    EXPECT_EQ(0U, NVIC_GetEnableIRQ(static_cast<IRQn_Type>(kLineA)));
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLineA));
    EXPECT_EQ(1U, NVIC_GetPendingIRQ(static_cast<IRQn_Type>(kLineA)));
    EXPECT_NE(0U, SCB->ICSR & SCB_ICSR_ISRPENDING_Msk);
    NVIC_ClearPendingIRQ(static_cast<IRQn_Type>(kLineA));
    EXPECT_EQ(0U, NVIC_GetPendingIRQ(static_cast<IRQn_Type>(kLineA)));
    NVIC_SetPriorityGrouping(3);
    EXPECT_EQ(3U, NVIC_GetPriorityGrouping());
    uint32_t active_in_handler = 0;
    uint32_t vectactive = 0;
    ASSERT_TRUE(vexa_sim::run_isr(
        [&] {
            active_in_handler = NVIC_GetActive(static_cast<IRQn_Type>(kLineB));
            vectactive = SCB->ICSR & SCB_ICSR_VECTACTIVE_Msk;
        },
        10, kLineB));
    EXPECT_EQ(1U, active_in_handler);
    EXPECT_EQ(16U + kLineB, vectactive);
}

TEST_F(Core, ContextDispatchTellsFirmwareFromHost) {
    bool in_task = false;
    bool in_isr = false;
    bool in_host_scope = true;
    bool after_host_scope = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        in_task = vexa_sim_in_firmware();
        vexa_sim::run_isr([&] { in_isr = vexa_sim_in_firmware(); });
        vexa_sim_host_enter();
        vexa_sim_host_enter();
        vexa_sim_host_exit();
        in_host_scope = vexa_sim_in_firmware();
        vexa_sim_host_exit();
        after_host_scope = vexa_sim_in_firmware();
    }));
    EXPECT_TRUE(in_task);
    EXPECT_TRUE(in_isr);
    EXPECT_FALSE(in_host_scope);
    EXPECT_TRUE(after_host_scope);
    EXPECT_FALSE(vexa_sim_in_firmware());
}

void print_halt(void* text) {
    fprintf(stderr, "%s\n", static_cast<const char*>(text));
}

TEST(CoreDeath, WaitForInterruptWithInterruptsMaskedHaltsForGood) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vexa_sim::power_on();
            vexa_sim::start_scheduler();
            vexa_sim_on_halt(print_halt, const_cast<char*>("log port flushed"));
            vexa_sim::spawn(
                "other",
                [] {
                    for (;;) {
                        fprintf(stderr, "other task ran\n");
                        vTaskDelay(1);
                    }
                },
                1);
            vexa_sim::run_task([] {
                __disable_irq();
                for (;;) {
                    __WFI();
                }
            });
        },
        // Nothing but the halt's own line, after the seed's at power-on when a jitter seed is given.
        vexa_test::halted(), "^(vexa_sim: jitter seed [0-9]+ [^\n]*\n)?log port flushed\n$");
}

TEST(CoreDeath, UnhandledInterruptHalts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vexa_sim::power_on();
            vexa_sim::start_scheduler();
            vexa_sim::run_task([] {
                NVIC_EnableIRQ(static_cast<IRQn_Type>(7));
                NVIC_SetPendingIRQ(static_cast<IRQn_Type>(7));
            });
        },
        vexa_test::halted(), "unhandled exception 23");
}

TEST(CoreDeath, KernelCallFromAnUrgentHandlerAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vexa_sim::power_on();
            vexa_sim::start_scheduler();
            vexa_sim::run_isr([] { xTaskGetTickCountFromISR(); }, 4);
        },
        vexa_test::halted(), "FreeRTOS Assert");
}

}  // namespace
