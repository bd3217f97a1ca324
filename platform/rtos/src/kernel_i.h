// Kernel internals shared by the task, queue, event group, stream buffer and timer modules.
//
// Only the thread that holds the simulated core runs this code, so no host locks: the baton is the
// lock. Kernel objects keep their state in host memory; the first word of the caller's static storage
// points to it and the second holds a tag of the object type, so a handle is the storage address.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "FreeRTOS.h"
#include "core_i.h"
#include "task.h"

void vexa_sim_context_mark_core_thread();

namespace vexa_kernel {

struct List;

struct ListNode {
    ListNode* prev = nullptr;
    ListNode* next = nullptr;
    List* list = nullptr;  // the list holding the node, NULL when in none
    void* owner = nullptr;
    uint64_t key = 0;
};

// Intrusive doubly linked list with a sentinel; never copied or moved.
struct List {
    ListNode head;
    uint32_t count = 0;

    List() { head.prev = head.next = &head; }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    bool empty() const { return count == 0; }
    ListNode* first() { return count != 0 ? head.next : nullptr; }
    void push_back(ListNode* node);
    // Ascending key; a node goes after the nodes of equal key.
    void insert_sorted(ListNode* node, uint64_t key);
    // Removes the node from whatever list holds it (nothing when none).
    static void remove(ListNode* node);
};

template <typename T>
T* owner_of(ListNode* node) {
    return node != nullptr ? static_cast<T*>(node->owner) : nullptr;
}

// What a blocked task waits on (for the wake-up and the deadlock report).
enum class WaitKind : uint8_t {
    None,
    Delay,
    Suspended,
    QueueSend,
    QueueReceive,
    SemaphoreTake,
    MutexTake,
    Notification,
    EventBits,
    StreamSend,
    StreamReceive,
};

enum class WakeReason : uint8_t { None, Event, Timeout, Aborted };

struct Wait {
    WaitKind kind = WaitKind::None;
    void* object = nullptr;
    uint32_t value = 0;  // notification index, or the event bits waited for
    bool wait_all = false;
    bool clear_on_exit = false;
    uint32_t result_bits = 0;  // event bits when a setter released the task
    WakeReason reason = WakeReason::None;
};

enum class NotifyState : uint8_t { NotWaiting, Waiting, Received };

struct Task {
    uint32_t magic;
    StaticTask_t* storage;
    char name[configMAX_TASK_NAME_LEN];
    TaskFunction_t code;
    void* parameter;
    StackType_t* stack;
    uint32_t stack_words;
    UBaseType_t base_priority;
    UBaseType_t priority;  // with inheritance
    UBaseType_t number;
    eTaskState state;     // eReady (also while running), eBlocked, eSuspended, eDeleted
    ListNode sched_node;  // in a ready list, the delayed list or the no-deadline list
    ListNode event_node;  // in an object's list of waiting tasks
    ListNode all_node;
    Wait wait;
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    NotifyState notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    List held_mutexes;
    uint64_t run_cycles;
    uint32_t least_free_words;  // stack high-water mark so far

    // Host side.
    vexa_core::Participant part;
    pthread_t thread;
    bool thread_started;
    unsigned char* host_stack;  // lowest usable address (a guard page lies below)
    size_t host_stack_size;
    size_t host_baseline;  // host stack in use when the task's code was entered
    uintptr_t host_sp;     // host stack pointer when it last left the core
};

struct Kernel {
    bool started = false;
    UBaseType_t suspended = 0;  // nesting of vTaskSuspendAll
    bool yield_pending = false;
    uint64_t tick = 0;
    uint64_t pended_ticks = 0;  // ticks while the scheduler was suspended
    uint32_t critical_nesting = 0;
    Task* current = nullptr;
    Task* idle = nullptr;
    Task* timer = nullptr;
    List ready[configMAX_PRIORITIES];
    uint32_t ready_bits = 0;
    List delayed;      // blocked with a deadline, by wake tick
    List no_deadline;  // blocked forever or suspended
    List all;
    UBaseType_t task_count = 0;
    UBaseType_t next_number = 1;
    uint64_t slice_start = 0;  // cycle when the current task got the core
};

extern Kernel k;

// Tags in the second word of static storage.
constexpr uintptr_t kTagTask = 0x7461736bU;
constexpr uintptr_t kTagDeletedTask = 0x64656164U;
constexpr uintptr_t kTagQueue = 0x71756575U;
constexpr uintptr_t kTagEventGroup = 0x65766772U;
constexpr uintptr_t kTagStreamBuffer = 0x73747262U;

template <typename T, typename Storage>
void bind_storage(Storage* storage, T* object, uintptr_t tag) {
    storage->pvDummy1[0] = object;
    storage->pvDummy1[1] = reinterpret_cast<void*>(tag);
}

template <typename T, typename Storage>
T* object_of(Storage* storage, uintptr_t tag) {
    configASSERT(storage != nullptr);
    configASSERT(reinterpret_cast<uintptr_t>(storage->pvDummy1[1]) == tag);
    return static_cast<T*>(storage->pvDummy1[0]);
}

template <typename Storage>
void unbind_storage(Storage* storage) {
    storage->pvDummy1[0] = nullptr;
    storage->pvDummy1[1] = nullptr;
}

Task* task_of(TaskHandle_t handle);  // NULL handle: the current task
TaskHandle_t handle_of(Task* task);

// Entry of every kernel call: checks that the caller holds the core and passes a switch point.
void enter();
// Entry of calls that must not run in interrupt handlers (FreeRTOS guards them with its critical
// section, which asserts in a handler).
void enter_thread();
// Entry of FromISR calls: a handler more urgent than the kernel's mask must not call the kernel.
void enter_from_isr();

// A deadline in ticks for a wait that may block several times.
class Deadline {
public:
    // A wait of an object: portMAX_DELAY waits forever, 0 does not wait.
    explicit Deadline(TickType_t ticks)
        : forever_(ticks == portMAX_DELAY), zero_(ticks == 0), end_(k.tick + ticks) {}
    // A delay: always ends, even after portMAX_DELAY ticks.
    static Deadline after(TickType_t ticks) {
        Deadline deadline(ticks);
        deadline.forever_ = false;
        return deadline;
    }
    bool expired() const { return zero_ || aborted_ || (!forever_ && k.tick >= end_); }
    bool forever() const { return forever_; }
    uint64_t remaining() const { return end_ > k.tick ? end_ - k.tick : 0; }
    void abort() { aborted_ = true; }

private:
    bool forever_;
    bool zero_;
    bool aborted_ = false;
    uint64_t end_;
};

// Blocks the current task on wait_list (may be NULL) until woken or the deadline. Split in two so
// that priority inheritance can look at the wait list before the switch.
void block_prepare(List* wait_list, const Deadline& deadline, WaitKind kind, void* object);
WakeReason block_commit();
WakeReason block(List* wait_list, const Deadline& deadline, WaitKind kind, void* object);
// Makes a blocked task ready.
void unblock(Task* task, WakeReason reason);
// Wakes the most urgent task of a wait list; returns it (NULL when the list is empty).
Task* wake_first(List* wait_list);
// After waking `task` from thread code: switch if it is more urgent than the caller.
void switch_if_preempted(Task* task);
// After waking `task` in a FromISR call: report it through *woken.
void report_woken(Task* task, BaseType_t* woken);
// Requests a switch from thread code (PendSV, or deferred while the scheduler is suspended).
void request_switch();
// Recomputes a task's priority from its base and the waiters of the mutexes it holds.
void update_priority(Task* task);
// The task holding a mutex (the object a MutexTake waiter waits on).
Task* mutex_holder_of(void* mutex);
// A task is being deleted: the mutexes it holds forget it.
void release_held_mutexes(Task* task);
// The most urgent ready task.
Task* highest_ready();
// Creates the timer task's queue of pended calls (at scheduler start).
void timers_init();
void timer_task(void*);

}  // namespace vexa_kernel
