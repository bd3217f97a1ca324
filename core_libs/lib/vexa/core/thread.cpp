/*
 * Wraps each kernel task in a VexaThread object whose StaticTask_t comes first, so the task
 * handle, the thread id and the object address are one pointer, and a thread-local slot maps a
 * task back to its object. A thread is configured only while Stopped. vexa_thread_start sets
 * Starting and creates the task. thread_body moves to Running, runs the body, sets Stopping and
 * posts the object to the reaper queue. vexa_thread_scrub then deletes the task and only
 * afterwards reports Stopped, which is the state join polls for. Standard output is line-buffered
 * per thread, standard input serves handed-back bytes ahead of a callback's, and flags use an
 * indexed task notification word.
 */
#include "core/thread.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "core/board_hooks.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/kernel_slots_i.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/primitive_i.h"
#include "core/string.h"
#include "task.h"

#define TAG "VexaThread"

// Upper bound in bytes accepted by vexa_thread_set_stack_size; the kernel is given size /
// sizeof(StackType_t) words.
#define VEXA_THREAD_STACK_SIZE_MAX 0x3FFFCU
// Capacity of the reaper queue; when it is full, an ending thread blocks in its put, which waits
// forever, until the reaper takes an entry.
#define VEXA_THREAD_REAPER_QUEUE_SIZE 8
// Join checks the state at this interval instead of waiting on an event.
#define VEXA_THREAD_JOIN_POLL_TICKS 2
// Lets a traced body's last frees (in threads it handed work to) land before the balance is taken.
#define VEXA_THREAD_HEAP_SETTLE_MS 33

// Per-thread output state: bytes accumulate in buffer until a newline or a flush hands them to the
// sink.
struct VexaThreadStdout {
    VexaThreadStdoutWriteCallback write_callback;  // NULL: the log handlers
    VexaString* buffer;                            // the pending part of the current line
    void* context;
};

// Per-thread input state consulted by vexa_thread_stdin_read.
struct VexaThreadStdin {
    VexaThreadStdinReadCallback read_callback;
    VexaString* unread_buffer;  // bytes handed back, served before the callback is asked
    void* context;
};

struct VexaThread {
    StaticTask_t container;  // first, so that the task handle is this object's address
    StackType_t* stack_buffer;

    volatile VexaThreadState state;  // written by the starter, the thread and the reaper; joiners poll it
    // The body's return value, stored by thread_body once the callback returns.
    int32_t ret;

    VexaThreadCallback callback;
    void* context;

    VexaThreadStateCallback state_callback;
    void* state_context;

    VexaThreadSignalCallback signal_callback;
    void* signal_context;

    // Heap copies owned by the object, replaced through thread_copy_text and released by
    // vexa_thread_free.
    char* name;
    char* appid;
    VexaThreadPriority priority;

    size_t stack_size;
    size_t heap_size;  // heap still held when a traced body returned

    VexaThreadStdout output;
    VexaThreadStdin input;

    // Set only by vexa_thread_alloc_service; free, join and set_stack_size refuse such a thread,
    // and its body returning crashes.
    bool is_service;
    // Decided at creation from the heap track mode; when set, thread_body traces this thread's
    // allocations around the callback.
    bool heap_trace_enabled;
};

namespace {

// Ended threads wait here until the reaper deletes their task.
VexaMessageQueue* vexa_thread_reaper_queue = nullptr;

// Stores the state before calling the observer, so a callback that reads vexa_thread_get_state
// sees the new value; the callback runs in whichever task makes the change.
void thread_set_state(VexaThread* thread, VexaThreadState state) {
    thread->state = state;
    if (thread->state_callback) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

// Guard for every setter: configuration may change only while the object is Stopped.
void thread_check_stopped(VexaThread* thread) {
    vexa_check(thread);
    vexa_check(thread->state == VexaThreadStateStopped);
}

// Frees the old copy and returns a fresh strdup, or NULL when text is NULL, so callers simply
// assign the result.
char* thread_copy_text(char* old_copy, const char* text) {
    free(old_copy);
    return text ? strdup(text) : nullptr;
}

// All traces every thread. Tree traces only threads created by a traced thread, and none before
// the scheduler, where there is no current thread. Any other mode traces none.
bool thread_heap_trace_default(void) {
    switch (vexa_hal_memory_get_heap_track_mode()) {
        case VexaHalMemoryHeapTrackModeAll:
            return true;
        case VexaHalMemoryHeapTrackModeTree: {
            VexaThread* creator = vexa_thread_get_current();
            return creator && creator->heap_trace_enabled;
        }
        default:
            return false;
    }
}

// What every new object gets, whatever memory it came from.
void thread_init_common(VexaThread* thread) {
    // Both strings are created here, and the stdio paths use them without checking for NULL.
    thread->output.buffer = vexa_string_alloc();
    thread->input.unread_buffer = vexa_string_alloc();

    // A thread made before the scheduler runs is attributed to "driver"; afterwards it inherits
    // its creator's appid, or "unknown" when the creator is a kernel task or has none.
    const char* appid = "driver";
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        VexaThread* creator = vexa_thread_get_current();
        appid = creator && creator->appid ? creator->appid : "unknown";
    }
    // Always a heap copy, even of the literals, so vexa_thread_free and set_appid can free it the
    // same way.
    thread->appid = strdup(appid);

    thread->priority = VexaThreadPriorityNormal;
    // Fixed at creation: tracing follows the creator at alloc time, not the thread that later
    // starts it.
    thread->heap_trace_enabled = thread_heap_trace_default();
}

// Used by the stdio calls, which take no thread argument and crash when the caller is not a
// VexaThread.
VexaThread* thread_current_checked(void) {
    VexaThread* thread = vexa_thread_get_current();
    vexa_check(thread);
    return thread;
}

// Sends bytes to the thread's callback or, with none set, straight to the log transmitter; nothing
// is buffered at this level.
void thread_stdout_sink(VexaThread* thread, const char* data, size_t size) {
    if (thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        vexa_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

// An empty buffer is skipped, so repeated flushes deliver pending text to the sink once.
void thread_stdout_flush(VexaThread* thread) {
    VexaString* buffer = thread->output.buffer;
    if (!vexa_string_empty(buffer)) {
        thread_stdout_sink(thread, vexa_string_get_cstr(buffer), vexa_string_size(buffer));
        // Keeps the text's memory for the next line.
        vexa_string_left(buffer, 0);
    }
}

// Runs in the ending thread after its body returned: waits the settle time, takes what the memory
// manager still counts for this thread, logs it at Error if non-zero and Info if zero, then stops
// tracing. Example: a body whose allocations were all freed logs "<name> allocation balance: 0" at
// Info.
void thread_heap_trace_finish(VexaThread* thread) {
    vexa_delay_ms(VEXA_THREAD_HEAP_SETTLE_MS);
    thread->heap_size = memmgr_heap_get_thread_memory(thread);
    vexa_log_print_format(thread->heap_size ? VexaLogLevelError : VexaLogLevelInfo, TAG,
                          "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                          thread->heap_size);
    memmgr_heap_disable_thread_trace(thread);
}

// The kernel task of every VexaThread runs this, with the thread as argument.
void thread_body(void* context) {
    VexaThread* thread = static_cast<VexaThread*>(context);
    vexa_check(thread);
    // The starter set the slot while the scheduler was suspended, so by this task's first run the
    // slot must point at this object.
    vexa_check(pvTaskGetThreadLocalStoragePointer(NULL, VEXA_THREAD_TLS_INDEX) == thread);

    // Only vexa_thread_start creates this task, and it left the state at Starting.
    vexa_check(thread->state == VexaThreadStateStarting);
    thread_set_state(thread, VexaThreadStateRunning);

    // Tracing covers only the body, not the start-up steps above.
    if (thread->heap_trace_enabled) {
        memmgr_heap_enable_thread_trace(thread);
    }
    thread->ret = thread->callback(thread->context);
    // A service's return is fatal before any of the ending steps below run.
    if (thread->is_service) {
        vexa_crash("Service threads MUST NOT return");
    }
    if (thread->heap_trace_enabled) {
        thread_heap_trace_finish(thread);
    }

    // The body must not have changed the state. Output is flushed before Stopping so observers of
    // that state come after all of the thread's text.
    vexa_check(thread->state == VexaThreadStateRunning);
    thread_stdout_flush(thread);
    thread_set_state(thread, VexaThreadStateStopping);

    // A thread never deletes itself: the reaper does, once this task is parked.
    vexa_check(vexa_message_queue_put(vexa_thread_reaper_queue, &thread, VexaWaitForever) == VexaStatusOk);
    // Parks the task so it runs no more; the reaper deletes it from its own task. The crash below
    // is reached only if something resumes this task.
    vTaskSuspend(NULL);
    vexa_crash("You are doing it wrong");
}

}  // namespace

// Must run once, before any thread ends and posts to the queue; a second call crashes.
void vexa_thread_init(void) {
    vexa_check(vexa_thread_reaper_queue == nullptr);
    vexa_thread_reaper_queue = vexa_message_queue_alloc(VEXA_THREAD_REAPER_QUEUE_SIZE, sizeof(VexaThread*));
}

// Takes the object from the general heap, so vexa_thread_free can later release it, unlike a
// service object.
VexaThread* vexa_thread_alloc(void) {
    VexaThread* thread = static_cast<VexaThread*>(malloc(sizeof(VexaThread)));
    thread_init_common(thread);
    return thread;
}

VexaThread* vexa_thread_alloc_ex(const char* name, size_t stack_size, VexaThreadCallback callback,
                                 void* context) {
    VexaThread* thread = vexa_thread_alloc();
    vexa_thread_set_name(thread, name);
    vexa_thread_set_stack_size(thread, stack_size);
    vexa_thread_set_callback(thread, callback);
    vexa_thread_set_context(thread, context);
    return thread;
}

VexaThread* vexa_thread_alloc_service(const char* name, size_t stack_size, VexaThreadCallback callback,
                                      void* context) {
    // Zeroed first: state is Stopped (0), all callbacks are NULL, and name is NULL, so
    // thread_copy_text frees nothing.
    VexaThread* thread = static_cast<VexaThread*>(memmgr_alloc_from_pool(sizeof(VexaThread)));
    memset(thread, 0, sizeof(VexaThread));
    thread_init_common(thread);
    // The pool stack is set directly because vexa_thread_set_stack_size refuses services and would
    // free the buffer; this size is not checked against that setter's limits.
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    vexa_thread_set_name(thread, name);
    vexa_thread_set_callback(thread, callback);
    vexa_thread_set_context(thread, context);
    return thread;
}

void vexa_thread_free(VexaThread* thread) {
    // Only a Stopped object may be freed, which for a started thread means the reaper has already
    // deleted its task.
    thread_check_stopped(thread);
    vexa_check(!thread->is_service);

    free(thread->name);
    free(thread->appid);
    // Releases the stack the kernel task ran on; the Stopped check means that task no longer
    // exists.
    free(thread->stack_buffer);
    vexa_string_free(thread->output.buffer);
    vexa_string_free(thread->input.unread_buffer);
    free(thread);
}

void vexa_thread_set_name(VexaThread* thread, const char* name) {
    thread_check_stopped(thread);
    thread->name = thread_copy_text(thread->name, name);
}

void vexa_thread_set_appid(VexaThread* thread, const char* appid) {
    thread_check_stopped(thread);
    thread->appid = thread_copy_text(thread->appid, appid);
}

void vexa_thread_set_stack_size(VexaThread* thread, size_t size) {
    thread_check_stopped(thread);
    // Example, with 4-byte words: 4096 passes, 4098 fails the word-multiple check and 0x40000
    // exceeds the maximum.
    vexa_check(size > 0 && size % sizeof(StackType_t) == 0 && size <= VEXA_THREAD_STACK_SIZE_MAX);
    vexa_check(!thread->is_service);

    // The old stack is freed before the new one is taken, and its contents are not kept.
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(size));
    thread->stack_size = size;
}

void vexa_thread_set_callback(VexaThread* thread, VexaThreadCallback callback) {
    thread_check_stopped(thread);
    thread->callback = callback;
}

void vexa_thread_set_context(VexaThread* thread, void* context) {
    thread_check_stopped(thread);
    thread->context = context;
}

void vexa_thread_set_state_callback(VexaThread* thread, VexaThreadStateCallback callback) {
    thread_check_stopped(thread);
    thread->state_callback = callback;
}

void vexa_thread_set_priority(VexaThread* thread, VexaThreadPriority priority) {
    thread_check_stopped(thread);
    // Any value up to VexaThreadPriorityIsr (31) passes; higher ones crash.
    vexa_check(priority <= VexaThreadPriorityIsr);
    thread->priority = priority;
}

void vexa_thread_set_signal_callback(VexaThread* thread, VexaThreadSignalCallback callback, void* context) {
    vexa_check(thread);
    // Comparing the current task id with the object works because the id is the object's address.
    vexa_check(thread->state == VexaThreadStateStopped || vexa_thread_get_current_id() == thread);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

VexaThreadState vexa_thread_get_state(VexaThread* thread) {
    vexa_check(thread);
    return thread->state;
}

VexaThreadSignalCallback vexa_thread_get_signal_callback(VexaThread* thread) {
    vexa_check(thread);
    return thread->signal_callback;
}

// Identity cast: the id is the object address, which start checked against the created task's
// handle.
VexaThreadId vexa_thread_get_id(VexaThread* thread) {
    vexa_check(thread);
    return thread;
}

VexaThreadId vexa_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

VexaThread* vexa_thread_get_current(void) {
    // Before the scheduler starts there is no current task to ask.
    if (xTaskGetCurrentTaskHandle() == NULL) {
        return NULL;
    }
    // NULL for tasks whose slot was never set, such as kernel tasks that are not VexaThreads.
    return static_cast<VexaThread*>(pvTaskGetThreadLocalStoragePointer(NULL, VEXA_THREAD_TLS_INDEX));
}

const char* vexa_thread_get_appid(VexaThreadId thread_id) {
    // Interrupt context has no task to read, so it and NULL report "system", as do tasks with no
    // VexaThread in their slot.
    if (vexa_in_isr() || thread_id == NULL) {
        return "system";
    }
    VexaThread* thread = static_cast<VexaThread*>(
        pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), VEXA_THREAD_TLS_INDEX));
    return thread ? thread->appid : "system";
}

uint32_t vexa_thread_get_stack_space(VexaThreadId thread_id) {
    if (vexa_in_isr() || thread_id == NULL) {
        return 0;
    }
    // The kernel reports the high-water mark in words; multiplying by the word size gives bytes,
    // e.g. 50 words of 4 bytes give 200.
    return uxTaskGetStackHighWaterMark(static_cast<TaskHandle_t>(thread_id)) * sizeof(StackType_t);
}

// The stack size is kept in bytes and converted to kernel words for xTaskCreateStatic.
void vexa_thread_start(VexaThread* thread) {
    vexa_check(thread);
    vexa_check(thread->callback);
    vexa_check(thread->state == VexaThreadStateStopped);
    vexa_check(thread->stack_size > 0 && thread->stack_buffer);

    thread_set_state(thread, VexaThreadStateStarting);
    // The task is a VexaThread from its creation on: others may ask about it (its appid) before it
    // first runs, which an equal task created later may delay. With the scheduler held, a task more
    // urgent than the caller does not run before its slot is set either.
    vTaskSuspendAll();
    TaskHandle_t handle =
        xTaskCreateStatic(thread_body, thread->name, thread->stack_size / sizeof(StackType_t), thread,
                          thread->priority, thread->stack_buffer, &thread->container);
    // Holds because the StaticTask_t is the first field, so the created task's handle is the
    // object's address.
    vexa_check(handle == reinterpret_cast<TaskHandle_t>(thread));
    vTaskSetThreadLocalStoragePointer(handle, VEXA_THREAD_TLS_INDEX, thread);
    // Resuming may switch to the new task at once if it outranks the caller.
    xTaskResumeAll();
}

bool vexa_thread_join(VexaThread* thread) {
    vexa_check(thread);
    vexa_check(!thread->is_service);
    // Joining oneself would poll forever, since only the reaper sets Stopped.
    vexa_check(vexa_thread_get_current_id() != thread);

    // Waits for Stopped, not Stopping, so the task has been deleted and the caller may free the
    // object once this returns.
    while (thread->state != VexaThreadStateStopped) {
        vexa_delay_tick(VEXA_THREAD_JOIN_POLL_TICKS);
    }
    // There is no timeout and no failure path.
    return true;
}

void vexa_thread_yield(void) {
    vexa_check(!vexa_in_isr());
    taskYIELD();
}

void vexa_thread_suspend(VexaThreadId thread_id) {
    vexa_check(thread_id);
    // Accepts any task handle, including kernel tasks; no call in this file resumes it.
    vTaskSuspend(static_cast<TaskHandle_t>(thread_id));
}

uint32_t vexa_thread_flags_set(VexaThreadId thread_id, uint32_t flags) {
    // Bit 31 marks error results, so a set request may not carry it.
    if (thread_id == NULL || (flags & VexaFlagError)) {
        return VexaFlagErrorParameter;
    }

    TaskHandle_t handle = static_cast<TaskHandle_t>(thread_id);
    uint32_t result = 0;
    if (vexa_in_isr()) {
        BaseType_t woken = pdFALSE;
        // The first call ORs the bits in; the second, with eNoAction, only reads back the
        // resulting word. woken reports whether the receiver outranks the interrupted task, and
        // portYIELD_FROM_ISR switches to it on return if so.
        xTaskNotifyIndexedFromISR(handle, VEXA_THREAD_FLAGS_NOTIFY_INDEX, flags, eSetBits, &woken);
        xTaskNotifyAndQueryIndexedFromISR(handle, VEXA_THREAD_FLAGS_NOTIFY_INDEX, 0, eNoAction, &result,
                                          NULL);
        portYIELD_FROM_ISR(woken);
    } else {
        // Held between the set and the read: the woken thread may otherwise run, end and be deleted by
        // the reaper before its flags are read back.
        vTaskSuspendAll();
        xTaskNotifyIndexed(handle, VEXA_THREAD_FLAGS_NOTIFY_INDEX, flags, eSetBits);
        xTaskNotifyAndQueryIndexed(handle, VEXA_THREAD_FLAGS_NOTIFY_INDEX, 0, eNoAction, &result);
        xTaskResumeAll();
    }
    return result;
}

uint32_t vexa_thread_flags_wait(uint32_t flags, uint32_t options, VexaWait timeout) {
    if (vexa_in_isr()) {
        return VexaFlagErrorISR;
    }
    if (flags & VexaFlagError) {
        return VexaFlagErrorParameter;
    }

    // Example: flags 0x3 without NoClear clears bits 0 and 1 from the word each time a wait
    // returns; with NoClear the word keeps them.
    uint32_t clear = (options & VexaFlagNoClear) ? 0 : flags;
    bool wait_all = (options & VexaFlagWaitAll) != 0;
    uint32_t result = 0;
    TickType_t start = xTaskGetTickCount();
    VexaWait remaining = timeout;
    for (;;) {
        uint32_t received = 0;
        if (xTaskNotifyWaitIndexed(VEXA_THREAD_FLAGS_NOTIFY_INDEX, 0, clear, &received, remaining) !=
            pdTRUE) {
            // The shared helper picks the error flag from the caller's original timeout, not from
            // what remained.
            return vexa_primitive_flag_wait_failed(timeout);
        }
        // Accumulates across wake-ups; bits outside flags are kept only from the latest
        // notification. Example: waiting for all of 0x3, a wake with 0x1 gives 0x1, then a wake
        // with 0x6 gives 0x7 and the call returns.
        result = (result & flags) | received;
        bool done = wait_all ? (result & flags) == flags : (result & flags) != 0;
        if (done) {
            return result;
        }
        // A zero timeout polls once: a notification that does not complete the condition ends the
        // call.
        if (timeout == 0) {
            return VexaFlagErrorResource;
        }
        // A forever wait stays forever, however long it has waited already.
        if (timeout != VexaWaitForever) {
            TickType_t elapsed = xTaskGetTickCount() - start;
            // Example: with a timeout of 100 ticks and 30 elapsed, 70 remain for the next wait;
            // once 100 or more have elapsed, the next wait is a poll with 0.
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
    }
}

void vexa_thread_set_stdout_callback(VexaThreadStdoutWriteCallback callback, void* context) {
    VexaThread* thread = thread_current_checked();
    // Flushes first so text written before the switch reaches the sink that was current when it
    // was written.
    thread_stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void vexa_thread_set_stdin_callback(VexaThreadStdinReadCallback callback, void* context) {
    VexaThread* thread = thread_current_checked();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t vexa_thread_stdout_write(const char* data, size_t size) {
    VexaThread* thread = thread_current_checked();
    // Size 0 or NULL data is a flush request and counts as zero bytes written.
    if (size == 0 || data == NULL) {
        thread_stdout_flush(thread);
        return 0;
    }

    // A chunk that ends a line goes to the sink whole, after what was pending.
    if (data[size - 1] == '\n') {
        thread_stdout_flush(thread);
        thread_stdout_sink(thread, data, size);
        return size;
    }
    // Otherwise bytes are buffered one at a time, with a flush at each embedded newline. Example:
    // "ab\ncd" sends "ab\n" and leaves "cd" pending.
    for (size_t i = 0; i < size; i++) {
        vexa_string_push_back(thread->output.buffer, data[i]);
        if (data[i] == '\n') {
            thread_stdout_flush(thread);
        }
    }
    return size;
}

int32_t vexa_thread_stdout_flush(void) {
    thread_stdout_flush(thread_current_checked());
    return 0;
}

size_t vexa_thread_stdin_read(char* buffer, size_t size, VexaWait timeout) {
    VexaThread* thread = thread_current_checked();
    VexaString* unread = thread->input.unread_buffer;

    // Held-back bytes take the front of the buffer, at most size of them. Example: 3 unread bytes
    // and size 10 leave 7 for the callback, which writes from offset 3.
    size_t from_unread = vexa_string_size(unread) < size ? vexa_string_size(unread) : size;
    size_t from_callback = 0;
    // The callback is asked even when the unread bytes fill the whole request, and is then given a
    // size of 0.
    if (thread->input.read_callback) {
        from_callback = thread->input.read_callback(buffer + from_unread, size - from_unread, timeout,
                                                    thread->input.context);
    }
    // The unread bytes are copied after the callback returns; the callback wrote only past the
    // first from_unread bytes, so the two parts do not overlap.
    memcpy(buffer, vexa_string_get_cstr(unread), from_unread);
    vexa_string_right(unread, from_unread);
    return from_unread + from_callback;
}

// Runs as the reaper task's body, taking ended threads in the order they were queued.
void vexa_thread_scrub(void) {
    for (;;) {
        VexaThread* thread = nullptr;
        vexa_check(vexa_message_queue_get(vexa_thread_reaper_queue, &thread, VexaWaitForever) ==
                   VexaStatusOk);

        // The slot is read and cleared while the task still exists: a deleted task has no slots to ask.
        TaskHandle_t handle = reinterpret_cast<TaskHandle_t>(thread);
        vexa_check(pvTaskGetThreadLocalStoragePointer(handle, VEXA_THREAD_TLS_INDEX) == thread);
        vTaskSetThreadLocalStoragePointer(handle, VEXA_THREAD_TLS_INDEX, NULL);
        // The task is parked in vTaskSuspend, so this call deletes another task, never the reaper
        // itself.
        vTaskDelete(handle);

        // Owners typically free the thread from this callback: it is not touched afterwards.
        thread_set_state(thread, VexaThreadStateStopped);
    }
}
