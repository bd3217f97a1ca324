// Static memory of the kernel's idle and timer tasks, as the core library gives it on the device.
#include "FreeRTOS.h"
#include "task.h"

namespace {
StaticTask_t idle_tcb;
StackType_t idle_stack[512];
StaticTask_t timer_tcb;
StackType_t timer_stack[512];
}  // namespace

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *words = 512;
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *words = 512;
}
