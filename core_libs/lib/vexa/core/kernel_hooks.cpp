// What the kernel asks of the application: memory for its own idle and timer tasks, and what a failed
// kernel assertion does.

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/memmgr.h"
#include "task.h"

namespace {

// Told to the kernel in words; the stacks are 2048 bytes.
constexpr uint32_t kKernelTaskStackWords = 512;

void give_task_memory(StaticTask_t** task_buffer, StackType_t** stack_buffer, uint32_t* stack_words) {
    *task_buffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack_buffer =
        static_cast<StackType_t*>(memmgr_alloc_from_pool(kKernelTaskStackWords * sizeof(StackType_t)));
    *stack_words = kKernelTaskStackWords;
}

}  // namespace

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                              uint32_t* stack_words) {
    give_task_memory(task_buffer, stack_buffer, stack_words);
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                               uint32_t* stack_words) {
    give_task_memory(task_buffer, stack_buffer, stack_words);
}

extern "C" void vApplicationAssert(const char*, int) {
    vexa_crash("FreeRTOS Assert");
}
