// Which code runs on a thread: firmware (core threads) or host (everything else, host scopes).
#include "vexa_sim_context.h"

#include "kernel_i.h"

namespace {

struct ThreadContext {
    bool core_thread = false;  // a task, the reset context or the idle loop of the simulated core
    int host_depth = 0;        // nesting of host scopes on this thread
};

thread_local ThreadContext thread_context;

}  // namespace

extern "C" bool vexa_sim_in_firmware(void)
{
    return thread_context.core_thread && thread_context.host_depth == 0;
}

extern "C" void vexa_sim_host_enter(void) { thread_context.host_depth++; }

extern "C" void vexa_sim_host_exit(void) { thread_context.host_depth--; }

void vexa_sim_context_mark_core_thread() { thread_context.core_thread = true; }
