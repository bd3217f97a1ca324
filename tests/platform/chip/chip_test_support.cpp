#include "chip_test_support.h"

#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "task.h"

// The kernel's own two tasks take their memory from the application; these tests link no core library.
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    static StaticTask_t idle_tcb;
    static StackType_t idle_stack[512];
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *words = 512;
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    static StaticTask_t timer_tcb;
    static StackType_t timer_stack[512];
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *words = 512;
}

namespace chip_test {

void boot() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
}

void in_task(const std::function<void()>& body) {
    ASSERT_TRUE(vexa_sim::run_task(body));
}

}  // namespace chip_test
