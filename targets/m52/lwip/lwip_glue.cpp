// lwIP's operating-system port on the core library. Protection is a recursive mutex rather than an
// interrupt mask, so code under it may block and be pre-empted, and lwIP is never entered from an
// interrupt handler.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "lwip/err.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
}

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "vexa_hal_random.h"

#define TAG "Lwip"

struct ThreadWrapper {
    VexaThread* thread;
    lwip_thread_fn function;
    void* arg;
};

namespace {

VexaMutex* lwip_protect_mutex = nullptr;

int32_t lwip_glue_thread_body(void* context) {
    ThreadWrapper* wrapper = static_cast<ThreadWrapper*>(context);
    vexa_check(wrapper != nullptr);
    wrapper->function(wrapper->arg);
    return 0;
}

}  // namespace

extern "C" {

/* The tcpip thread's core lock, defined by lwIP. */
extern sys_mutex_t lock_tcpip_core;

void sys_init(void) {
    vexa_check(lwip_protect_mutex == nullptr);
    lwip_protect_mutex = vexa_mutex_alloc(VexaMutexTypeRecursive);
}

u32_t sys_now(void) {
    return vexa_get_tick();
}

sys_prot_t sys_arch_protect(void) {
    vexa_check(vexa_mutex_acquire(lwip_protect_mutex, VexaWaitForever) == VexaStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t value) {
    (void)value;
    vexa_check(vexa_mutex_release(lwip_protect_mutex) == VexaStatusOk);
}

err_t sys_mutex_new(sys_mutex_t* mutex) {
    vexa_check(mutex != nullptr && mutex->mut == nullptr);
    mutex->mut = vexa_mutex_alloc(VexaMutexTypeNormal);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    vexa_check(mutex != nullptr && mutex->mut != nullptr);
    vexa_check(vexa_mutex_acquire(mutex->mut, VexaWaitForever) == VexaStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    vexa_check(mutex != nullptr && mutex->mut != nullptr);
    vexa_check(vexa_mutex_release(mutex->mut) == VexaStatusOk);
}

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    vexa_check(mbox != nullptr && size > 0);
    mbox->mbx = vexa_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* message) {
    vexa_check(mbox != nullptr && mbox->mbx != nullptr);
    vexa_check(vexa_message_queue_put(mbox->mbx, &message, VexaWaitForever) == VexaStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* message) {
    vexa_check(mbox != nullptr && mbox->mbx != nullptr);
    return vexa_message_queue_put(mbox->mbx, &message, 0) == VexaStatusOk ? ERR_OK : ERR_MEM;
}

/* lwIP's tcpip_callbackmsg_trycallback_fromisr: the queue's put takes its interrupt path by itself. */
err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* message) {
    return sys_mbox_trypost(mbox, message);
}

/* lwIP's result for a fetch that timed out. */
static constexpr u32_t kFetchTimeout = SYS_ARCH_TIMEOUT;

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** message, u32_t timeout_ms) {
    vexa_check(mbox != nullptr && mbox->mbx != nullptr);
    void* received = nullptr;
    if (timeout_ms == 0) {
        vexa_check(vexa_message_queue_get(mbox->mbx, &received, VexaWaitForever) == VexaStatusOk);
    } else {
        VexaStatus status = vexa_message_queue_get(mbox->mbx, &received, vexa_ms_to_ticks(timeout_ms));
        if (status == VexaStatusErrorTimeout) {
            if (message != nullptr) *message = nullptr;
            return kFetchTimeout;
        }
        if (status != VexaStatusOk) vexa_crash("sys_arch_mbox_fetch: unexpected error");
    }
    if (message != nullptr) *message = received;
    return 1;
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn function, void* arg, int stacksize, int prio) {
    (void)prio;  // every lwIP thread runs at the core's Normal priority
    ThreadWrapper* wrapper = static_cast<ThreadWrapper*>(malloc(sizeof(ThreadWrapper)));
    wrapper->function = function;
    wrapper->arg = arg;
    wrapper->thread =
        vexa_thread_alloc_ex(name, static_cast<size_t>(stacksize), lwip_glue_thread_body, wrapper);
    vexa_thread_start(wrapper->thread);
    return sys_thread_t{wrapper};
}

/* Entries into the stack from outside the tcpip thread must hold its core lock; before the lock exists
 * (lwIP's own initialisation) there is nothing to check. */
void sys_check_core_locking(void) {
    if (lock_tcpip_core.mut == nullptr) return;
    vexa_check(vexa_mutex_get_owner(lock_tcpip_core.mut) == vexa_thread_get_current_id());
}

u32_t lwip_port_rand(void) {
    // Ports and initial sequence numbers must not be predictable from the boot time.
    uint32_t value = 0;
    vexa_hal_random_fill_buf(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
}

void lwip_port_diag(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    vexa_log_print_format(VexaLogLevelDebug, TAG, "%s", line);
}

void lwip_port_assert(const char* message, const char* file, int line) {
    (void)file;
    (void)line;
    vexa_crash(message);
}

}  // extern "C"
