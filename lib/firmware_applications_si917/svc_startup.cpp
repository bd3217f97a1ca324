#include "svc_startup.h"

#include "applications.h"
#include "core/check.h"
#include "core/log.h"
#include "core/thread.h"

namespace {

constexpr const char* kTag = "SvcStartup";

int32_t hook_trampoline(void* context) {
    static_cast<const TambleInternalOnStartHook*>(context)->callback();
    return 0;
}

// The reaper reports Stopped once the hook has returned; the thread and its stack go back to the heap.
void hook_state_callback(VexaThread* thread, VexaThreadState state, void*) {
    vexa_assert(thread != nullptr);
    if (state == VexaThreadStateStopped) vexa_thread_free(thread);
}

}  // namespace

extern "C" void tamble_init_services(void) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Starting %d services",
                          static_cast<int>(TAMBLE_SERVICES_COUNT));
    for (size_t i = 0; i < TAMBLE_SERVICES_COUNT; ++i) {
        const TambleInternalApplication& row = TAMBLE_SERVICES[i];
        vexa_log_print_format(VexaLogLevelDebug, kTag, "Starting service %s", row.name);
        VexaThread* thread = vexa_thread_alloc_service(row.name, row.stack_size, row.app, nullptr);
        vexa_thread_set_appid(thread, row.appid);
        vexa_thread_start(thread);
    }

    vexa_log_print_format(VexaLogLevelInfo, kTag, "Running %d startup hooks",
                          static_cast<int>(TAMBLE_ON_SYSTEM_START_COUNT));
    for (size_t i = 0; i < TAMBLE_ON_SYSTEM_START_COUNT; ++i) {
        const TambleInternalOnStartHook& row = TAMBLE_ON_SYSTEM_START[i];
        VexaThread* thread = vexa_thread_alloc_ex("Hook thread", row.stack_size, hook_trampoline,
                                                  const_cast<TambleInternalOnStartHook*>(&row));
        vexa_thread_set_state_callback(thread, hook_state_callback);
        vexa_thread_start(thread);
    }
}
