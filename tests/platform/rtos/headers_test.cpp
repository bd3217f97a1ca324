// The public headers compile as C++ and C, with the layouts and constants the firmware relies on.
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

extern "C" size_t rtos_headers_c_static_task_size(void);

TEST(RtosHeaders, StorageTypesHaveTheSameSizeInCAndCpp) {
    EXPECT_EQ(rtos_headers_c_static_task_size(), sizeof(StaticTask_t));
    EXPECT_EQ(4U, sizeof(SCB->ICSR));
    EXPECT_EQ(4U, sizeof(DWT->CYCCNT));
}

TEST(RtosHeaders, KernelConstants) {
    EXPECT_EQ(0xFFFFFFFFU, portMAX_DELAY);
    EXPECT_EQ(0x14, configMAX_SYSCALL_INTERRUPT_PRIORITY);
    EXPECT_EQ(32, configMAX_PRIORITIES);
    EXPECT_EQ(250U, pdMS_TO_TICKS(250));
}

TEST(RtosHeaders, EncodePriorityFollowsTheGrouping) {
    EXPECT_EQ(10U, NVIC_EncodePriority(0, 10, 0));
    EXPECT_EQ((10U << 2) | 1U, NVIC_EncodePriority(3, 10, 1));  // 4 preemption bits over 2 sub-priority bits
    uint32_t preempt = 0;
    uint32_t sub = 0;
    NVIC_DecodePriority(NVIC_EncodePriority(0, 15, 0), 0, &preempt, &sub);
    EXPECT_EQ(15U, preempt);
    EXPECT_EQ(0U, sub);
}

TEST(RtosHeaders, TestThreadIsHostContext) {
    EXPECT_FALSE(vexa_sim_in_firmware());
}
