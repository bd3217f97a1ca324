/**
 * @file thread.h
 * The system's thread: a kernel task whose control block and settings live in one object, with an
 * observable state, line-buffered standard output, standard input and a flag word for signalling.
 *
 * Every misuse crashes; only the flag calls report errors, as VexaFlag values.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t VexaThreadState;
enum {
    VexaThreadStateStopped = 0,
    VexaThreadStateStopping = 1,
    VexaThreadStateStarting = 2,
    VexaThreadStateRunning = 3,
};

/** Kernel priorities; any value 0-31 may be used. */
typedef uint8_t VexaThreadPriority;
enum {
    VexaThreadPriorityIdle = 0,
    VexaThreadPriorityInit = 4,
    VexaThreadPriorityLowest = 14,
    VexaThreadPriorityLow = 15,
    VexaThreadPriorityNormal = 16,
    VexaThreadPriorityHigh = 17,
    VexaThreadPriorityHighest = 18,
    VexaThreadPriorityIsr = 31,
};

typedef uint32_t VexaSignal;
enum {
    VexaSignalExit = 0,
    VexaSignalAboutToExit = 1,
    VexaSignalCustom = 100,
};

/** A VexaThread's id (VexaThreadId, the kernel task handle) is the object's address. */
typedef struct VexaThread VexaThread;

/** The body; its result becomes the thread's return code. */
typedef int32_t (*VexaThreadCallback)(void* context);
typedef void (*VexaThreadStateCallback)(VexaThread* thread, VexaThreadState state, void* context);
typedef bool (*VexaThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*VexaThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
/** Reads up to size bytes, waiting up to timeout. @return the bytes read, 0 for nothing or end of input */
typedef size_t (*VexaThreadStdinReadCallback)(char* buffer, size_t size, VexaWait timeout, void* context);

/** Creates the reaper queue; called once by vexa_init before the scheduler starts. */
void vexa_thread_init(void);

/** A new Stopped thread with priority Normal, no stack and no body. Its application id is "driver" before
 * the scheduler starts, else the creating thread's, else "unknown". */
VexaThread* vexa_thread_alloc(void);

/** vexa_thread_alloc, then name, stack size, body and context. */
VexaThread* vexa_thread_alloc_ex(const char* name, size_t stack_size, VexaThreadCallback callback,
                                 void* context);

/** A service thread: object and stack from the never-freed pool. It can never be joined or freed and its
 * body must never return. */
VexaThread* vexa_thread_alloc_service(const char* name, size_t stack_size, VexaThreadCallback callback,
                                      void* context);

/** Frees a Stopped thread that is not a service, with its name, application id, stack and stdio. */
void vexa_thread_free(VexaThread* thread);

/* Setters: the thread must be Stopped. */

/** Stores a heap copy of name (NULL clears it). */
void vexa_thread_set_name(VexaThread* thread, const char* name);

/** Stores a heap copy of appid (NULL clears it). */
void vexa_thread_set_appid(VexaThread* thread, const char* appid);

/** Replaces the stack with a new one of size bytes: non-zero, a multiple of 4, at most 0x3FFFC; not for
 * services. */
void vexa_thread_set_stack_size(VexaThread* thread, size_t size);

void vexa_thread_set_callback(VexaThread* thread, VexaThreadCallback callback);
void vexa_thread_set_context(VexaThread* thread, void* context);

/** Called with the new state at every change, in the thread that makes the change. */
void vexa_thread_set_state_callback(VexaThread* thread, VexaThreadStateCallback callback);

/** Priority 0-31 used at start. */
void vexa_thread_set_priority(VexaThread* thread, VexaThreadPriority priority);

/** Stored for event loops; allowed while Stopped or from the thread itself. */
void vexa_thread_set_signal_callback(VexaThread* thread, VexaThreadSignalCallback callback, void* context);

VexaThreadState vexa_thread_get_state(VexaThread* thread);
VexaThreadSignalCallback vexa_thread_get_signal_callback(VexaThread* thread);

/** The thread's kernel task handle, which is its address. */
VexaThreadId vexa_thread_get_id(VexaThread* thread);

/** The calling task's handle, also for kernel tasks that are not VexaThreads. */
VexaThreadId vexa_thread_get_current_id(void);

/** The calling task's VexaThread; NULL for the kernel's own tasks. */
VexaThread* vexa_thread_get_current(void);

/** The application id of a task: "system" in an interrupt handler, for NULL and for tasks that are not
 * VexaThreads; otherwise the thread's (possibly NULL). */
const char* vexa_thread_get_appid(VexaThreadId thread_id);

/** The task's lowest free stack since it started, in bytes; 0 in an interrupt handler or for NULL. */
uint32_t vexa_thread_get_stack_space(VexaThreadId thread_id);

/** Starts a Stopped thread with a body and a stack; does not wait for it to run. */
void vexa_thread_start(VexaThread* thread);

/** Blocks until the thread is Stopped, checking every 2 ticks. Not for services or the caller itself.
 * @return true */
bool vexa_thread_join(VexaThread* thread);

/** Lets another ready task of the same priority run. Thread context only. */
void vexa_thread_yield(void);

/** Suspends the task for good (there is no resume). */
void vexa_thread_suspend(VexaThreadId thread_id);

/** ORs flags (bits 0-30) into the task's flag word; from any thread or interrupt handler.
 * @return the word as the task will see it; VexaFlagErrorParameter for NULL or bit 31 */
uint32_t vexa_thread_flags_set(VexaThreadId thread_id, uint32_t flags);

/** Blocks up to timeout ticks until any (VexaFlagWaitAny) or all (VexaFlagWaitAll) of flags are in the
 * calling thread's word, clearing them on return unless VexaFlagNoClear is given.
 * @return the flags received (possibly more than asked); VexaFlagErrorTimeout (timeout != 0),
 *         VexaFlagErrorResource (timeout 0), VexaFlagErrorISR in an interrupt handler,
 *         VexaFlagErrorParameter for bit 31 */
uint32_t vexa_thread_flags_wait(uint32_t flags, uint32_t options, VexaWait timeout);

/* Standard I/O of the calling thread, which must be a VexaThread. */

/** Flushes what is buffered to the old sink, then sends stdout to callback (NULL: the log handlers). */
void vexa_thread_set_stdout_callback(VexaThreadStdoutWriteCallback callback, void* context);

void vexa_thread_set_stdin_callback(VexaThreadStdinReadCallback callback, void* context);

/** Line-buffered write: whole lines reach the sink, the rest waits for its newline. Size 0 or NULL data
 * flushes. @return size */
size_t vexa_thread_stdout_write(const char* data, size_t size);

/** Hands buffered bytes to the sink. @return 0 */
int32_t vexa_thread_stdout_flush(void);

/** Reads up to size bytes, waiting up to timeout. @return the bytes read */
size_t vexa_thread_stdin_read(char* buffer, size_t size, VexaWait timeout);

/** The reaper: deletes the tasks of ended threads and reports them Stopped. Never returns. */
void vexa_thread_scrub(void);

#ifdef __cplusplus
}
#endif
