// Tasks and the scheduler: fixed priorities 0-31, pre-emption, time slicing at the tick, delays,
// notifications, thread-local storage, statistics. Each task runs on its own host thread, parked
// whenever it does not hold the core.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kernel_i.h"
#include "timers.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

namespace vexa_kernel {

Kernel k;

namespace {

constexpr uint32_t kTaskMagic = 0x5441534BU;
constexpr size_t kPage = 4096;
// Host code uses several times the stack of the same code on the core (64-bit frames, interrupt
// handlers on the task's own stack, sanitizer redzones); the watermark divides the host use by this.
#ifdef VEXA_SANITIZE
constexpr size_t kHostStackScale = 16;
constexpr size_t kHostStackMin = 4U << 20;
#else
constexpr size_t kHostStackScale = 4;
constexpr size_t kHostStackMin = 1U << 20;
#endif
constexpr size_t kHostStackMax = 32U << 20;

std::vector<Task*>* zombies;  // deleted tasks whose host thread is ending

uint64_t wait_key(const Task* task) {
    return configMAX_PRIORITIES - 1 - task->priority;
}

bool in_ready_list(const Task* task) {
    return task->sched_node.list >= &k.ready[0] && task->sched_node.list < &k.ready[configMAX_PRIORITIES];
}

void add_to_ready(Task* task) {
    k.ready[task->priority].push_back(&task->sched_node);
    k.ready_bits |= 1U << task->priority;
    task->state = eReady;
}

void remove_from_schedule(Task* task) {
    bool ready = in_ready_list(task);
    List::remove(&task->sched_node);
    if (ready && k.ready[task->priority].empty()) {
        k.ready_bits &= ~(1U << task->priority);
    }
}

size_t page_round(size_t bytes) {
    return (bytes + kPage - 1) & ~(kPage - 1);
}

// Deepest host stack address the task's thread ever touched: the stack is mapped fresh (zero), so
// the lowest resident page holds the deepest non-zero word.
size_t host_stack_used(Task* task) {
    static std::array<unsigned char, kHostStackMax / kPage> resident;
    size_t pages = task->host_stack_size / kPage;
    if (mincore(task->host_stack, task->host_stack_size, resident.data()) != 0) {
        return 0;
    }
    for (size_t page = 0; page < pages; page++) {
        if ((resident[page] & 1U) == 0) {
            continue;
        }
        const uint64_t* word = reinterpret_cast<const uint64_t*>(task->host_stack + page * kPage);
        const uint64_t* end = reinterpret_cast<const uint64_t*>(task->host_stack + task->host_stack_size);
        while (word < end && *word == 0) {
            word++;
        }
        return task->host_stack_size -
               static_cast<size_t>(reinterpret_cast<const unsigned char*>(word) - task->host_stack);
    }
    return 0;
}

uint32_t stack_free_words(Task* task) {
    if (task->thread_started && task->host_baseline != 0) {
        size_t used = host_stack_used(task);
        size_t firmware_bytes =
            used > task->host_baseline ? (used - task->host_baseline) / kHostStackScale : 0;
        size_t used_words = (firmware_bytes + sizeof(StackType_t) - 1) / sizeof(StackType_t);
        uint32_t free_words =
            used_words < task->stack_words ? task->stack_words - static_cast<uint32_t>(used_words) : 0;
        task->least_free_words = std::min(task->least_free_words, free_words);
    }
    return task->least_free_words;
}

void* task_thread_main(void* arg) {
    Task* task = static_cast<Task*>(arg);
    vexa_core::set_self(&task->part);
    vexa_sim_context_mark_core_thread();
    if (setjmp(task->part.exit_point) == 0) {
        vexa_core::wait_for_first_baton(&task->part);
        unsigned char* top = task->host_stack + task->host_stack_size;
        task->host_baseline =
            static_cast<size_t>(top - static_cast<unsigned char*>(__builtin_frame_address(0)));
        vexa_core::exception_return_after_switch();
        task->code(task->parameter);
        // A task's code must not return: it deletes itself instead.
        configASSERT(false);
    }
    return nullptr;
}

void reap_zombies() {
    if (zombies == nullptr || zombies->empty()) {
        return;
    }
    VexaSimHostScope host;
    for (Task* task : *zombies) {
        if (task->thread_started) {
            pthread_join(task->thread, nullptr);
            munmap(task->host_stack - kPage, task->host_stack_size + kPage);
        }
        delete task;
    }
    zombies->clear();
}

constexpr int kThreadCreateTries = 100;
constexpr useconds_t kThreadCreateRetryUs = 10000;

void start_thread(Task* task) {
    VexaSimHostScope host;
    size_t size = std::clamp(page_round(static_cast<size_t>(task->stack_words) * sizeof(StackType_t) * 32),
                             kHostStackMin, kHostStackMax);
    void* mapping = mmap(nullptr, size + kPage, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        vexa_core::fatal("cannot map a host stack for task \"%s\"", task->name);
    }
    mprotect(mapping, kPage, PROT_NONE);
    task->host_stack = static_cast<unsigned char*>(mapping) + kPage;
    task->host_stack_size = size;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, task->host_stack, size);
    // A machine short of threads for a moment (EAGAIN) gets a few more tries: on the chip a task's
    // creation never fails for its host's reasons.
    int error = 0;
    for (int tries = 0; (error = pthread_create(&task->thread, &attr, task_thread_main, task)) == EAGAIN &&
                        tries < kThreadCreateTries;
         ++tries) {
        usleep(kThreadCreateRetryUs);
    }
    if (error != 0) {
        vexa_core::fatal("cannot create the host thread of task \"%s\": %s", task->name, strerror(error));
    }
    pthread_attr_destroy(&attr);
    vexa_core::watch_thread(&task->part, task->thread);
    // The host thread carries the task's name, for debuggers (at most 15 characters there).
    char thread_name[16] = {};
    memcpy(thread_name, task->name, sizeof(thread_name) - 1);
    pthread_setname_np(task->thread, thread_name);
    task->thread_started = true;
}

// The task that gets the core at a switch: the first of the highest ready priority or, with jitter, any
// of them but the one leaving, which went behind its equals and must let one of them run.
Task* next_to_run(const Task* previous) {
    Task* first = highest_ready();
    if (first == nullptr || !vexa_core::jitter_on()) {
        return first;
    }
    List& equals = k.ready[first->priority];
    uint32_t choices = equals.count;
    if (previous != nullptr && previous->sched_node.list == &equals && choices > 1) {
        choices--;
    }
    if (choices <= 1) {
        return first;
    }
    uint64_t pick = vexa_sim_jitter_draw(VexaSimJitterSchedule, choices - 1);
    ListNode* node = equals.first();
    for (; pick > 0; pick--) {
        node = node->next;
    }
    return owner_of<Task>(node);
}

bool other_task_ready() {
    return (k.ready_bits & ~1U) != 0 || k.ready[0].count > 1;
}

void idle_task(void*) {
    for (;;) {
        vexa_core::switch_point();
        if (other_task_ready()) {
            taskYIELD();
            continue;
        }
        vexa_core::idle_pause();
        if (!other_task_ready()) {
            vexa_core::idle_sleep();
        }
    }
}

bool increment_tick() {
    if (!k.started) {
        return false;
    }
    if (k.suspended != 0) {
        k.pended_ticks++;
        return false;
    }
    k.tick++;
    vexa_core::note_tick();
    bool switch_needed = false;
    for (ListNode* node = k.delayed.first(); node != nullptr && node->key <= k.tick;
         node = k.delayed.first()) {
        Task* task = owner_of<Task>(node);
        unblock(task, WakeReason::Timeout);
        if (k.current == nullptr || task->priority > k.current->priority) {
            switch_needed = true;
        }
    }
    if (k.current != nullptr && k.ready[k.current->priority].count > 1) {
        switch_needed = true;
    }
    if (k.yield_pending) {
        switch_needed = true;
    }
    return switch_needed;
}

const char* state_text(const Task* task) {
    if (task == k.current) {
        return "running";
    }
    switch (task->state) {
        case eReady:
            return "ready";
        case eBlocked:
            return "blocked";
        case eSuspended:
            return "suspended";
        default:
            return "deleted";
    }
}

const char* wait_text(WaitKind kind) {
    switch (kind) {
        case WaitKind::Delay:
            return "a delay";
        case WaitKind::Suspended:
            return "vTaskResume";
        case WaitKind::QueueSend:
            return "room in queue";
        case WaitKind::QueueReceive:
            return "an item of queue";
        case WaitKind::SemaphoreTake:
            return "semaphore";
        case WaitKind::MutexTake:
            return "mutex";
        case WaitKind::Notification:
            return "a notification";
        case WaitKind::EventBits:
            return "bits of event group";
        case WaitKind::StreamSend:
            return "room in stream buffer";
        case WaitKind::StreamReceive:
            return "data of stream buffer";
        default:
            return "nothing";
    }
}

uint64_t run_cycles_now(const Task* task) {
    uint64_t cycles = task->run_cycles;
    if (task == k.current) {
        cycles += vexa_core::now() - k.slice_start;
    }
    return cycles;
}

void fill_status(Task* task, TaskStatus_t* status) {
    status->xHandle = handle_of(task);
    status->pcTaskName = task->name;
    status->xTaskNumber = task->number;
    status->eCurrentState = task == k.current ? eRunning : task->state;
    status->uxCurrentPriority = task->priority;
    status->uxBasePriority = task->base_priority;
    status->ulRunTimeCounter = static_cast<uint32_t>(run_cycles_now(task));
    const uint32_t free_words = stack_free_words(task);
    status->pxStackBase = task->stack;
    status->pxTopOfStack = task->stack + free_words;
    status->pxEndOfStack = task->stack + task->stack_words - 1;
    status->usStackHighWaterMark = free_words;
}

Task* create_task(TaskFunction_t code, const char* name, uint32_t stack_words, void* parameter,
                  UBaseType_t priority, StackType_t* stack, StaticTask_t* storage) {
    configASSERT(code != nullptr);
    configASSERT(stack != nullptr);
    configASSERT(storage != nullptr);
    configASSERT(stack_words > 0);
    configASSERT(priority < configMAX_PRIORITIES);
    reap_zombies();
    Task* task;
    {
        VexaSimHostScope host;
        task = new Task{};
    }
    task->magic = kTaskMagic;
    task->storage = storage;
    strncpy(task->name, name != nullptr ? name : "", sizeof(task->name) - 1);
    task->code = code;
    task->parameter = parameter;
    task->stack = stack;
    task->stack_words = stack_words;
    task->base_priority = priority;
    task->priority = priority;
    task->number = k.next_number++;
    task->least_free_words = stack_words;
    task->part.kind = vexa_core::ParticipantKind::Task;
    task->part.task = task;
    task->sched_node.owner = task;
    task->event_node.owner = task;
    task->all_node.owner = task;
    bind_storage(storage, task, kTagTask);
    start_thread(task);
    k.all.push_back(&task->all_node);
    k.task_count++;
    add_to_ready(task);
    return task;
}

}  // namespace

// ---- Lists ----

void List::push_back(ListNode* node) {
    node->prev = head.prev;
    node->next = &head;
    head.prev->next = node;
    head.prev = node;
    node->list = this;
    count++;
}

void List::insert_sorted(ListNode* node, uint64_t key) {
    node->key = key;
    ListNode* after = head.prev;
    while (after != &head && after->key > key) {
        after = after->prev;
    }
    node->prev = after;
    node->next = after->next;
    after->next->prev = node;
    after->next = node;
    node->list = this;
    count++;
}

void List::remove(ListNode* node) {
    if (node->list == nullptr) {
        return;
    }
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->list->count--;
    node->list = nullptr;
    node->prev = node->next = nullptr;
}

// ---- Internal calls ----

Task* task_of(TaskHandle_t handle) {
    if (handle == nullptr) {
        configASSERT(k.current != nullptr);
        return k.current;
    }
    Task* task = object_of<Task>(reinterpret_cast<StaticTask_t*>(handle), kTagTask);
    configASSERT(task->magic == kTaskMagic);
    return task;
}

TaskHandle_t handle_of(Task* task) {
    return task != nullptr ? reinterpret_cast<TaskHandle_t>(task->storage) : nullptr;
}

void enter() {
    if (!vexa_core::holds_core()) {
        vexa_core::fatal("kernel called from a host thread that does not hold the simulated core");
    }
    vexa_core::switch_point();
}

void enter_thread() {
    enter();
    configASSERT(vexa_core::ipsr() == 0);
}

void enter_from_isr() {
    enter();
    configASSERT(vexa_core::ipsr() < 16 ||
                 vexa_core::active_priority() >= configMAX_SYSCALL_INTERRUPT_PRIORITY);
}

Task* highest_ready() {
    if (k.ready_bits == 0) {
        return nullptr;
    }
    uint32_t priority = 31U - static_cast<uint32_t>(__builtin_clz(k.ready_bits));
    return owner_of<Task>(k.ready[priority].first());
}

void block_prepare(List* wait_list, const Deadline& deadline, WaitKind kind, void* object) {
    configASSERT(k.started && k.suspended == 0 && k.critical_nesting == 0);
    configASSERT(k.current != nullptr && vexa_core::self() == &k.current->part);
    configASSERT(vexa_core::switch_possible());
    configASSERT(k.current != k.idle);
    Task* task = k.current;
    remove_from_schedule(task);
    if (wait_list != nullptr) {
        wait_list->insert_sorted(&task->event_node, wait_key(task));
    }
    if (deadline.forever()) {
        k.no_deadline.push_back(&task->sched_node);
    } else {
        k.delayed.insert_sorted(&task->sched_node, k.tick + deadline.remaining());
    }
    task->state = eBlocked;
    task->wait.kind = kind;
    task->wait.object = object;
    task->wait.reason = WakeReason::None;
}

WakeReason block_commit() {
    Task* task = k.current;
    vexa_core::pend_switch();
    configASSERT(task == k.current && task->state == eReady);
    task->wait.kind = WaitKind::None;
    return task->wait.reason;
}

WakeReason block(List* wait_list, const Deadline& deadline, WaitKind kind, void* object) {
    block_prepare(wait_list, deadline, kind, object);
    return block_commit();
}

void unblock(Task* task, WakeReason reason) {
    List::remove(&task->event_node);
    remove_from_schedule(task);
    task->wait.reason = reason;
    add_to_ready(task);
}

Task* wake_first(List* wait_list) {
    Task* task = owner_of<Task>(wait_list->first());
    if (task != nullptr) {
        unblock(task, WakeReason::Event);
    }
    return task;
}

void request_switch() {
    if (k.suspended != 0 || vexa_core::ipsr() != 0) {
        k.yield_pending = true;
        return;
    }
    vexa_core::pend_switch();
}

void switch_if_preempted(Task* task) {
    if (task != nullptr && (k.current == nullptr || task->priority > k.current->priority)) {
        request_switch();
    }
}

void report_woken(Task* task, BaseType_t* woken) {
    if (task != nullptr && k.current != nullptr && task->priority > k.current->priority) {
        k.yield_pending = true;
        if (woken != nullptr) {
            *woken = pdTRUE;
        }
    }
}

// The controller took the paused task off the core (deleted or suspended it): the core resumes with
// the next task instead, as if a switch had happened at the pause.
void resume_another_task() {
    uint64_t t = vexa_core::now();
    Task* paused = k.current;
    paused->run_cycles += t - k.slice_start;
    k.slice_start = t;
    k.current = highest_ready();
    vexa_core::resume_with_switch(paused->state == eDeleted ? nullptr : &paused->part, &k.current->part);
}

void set_priority(Task* task, UBaseType_t priority) {
    if (priority == task->priority) {
        return;
    }
    bool ready = in_ready_list(task);
    if (ready) {
        remove_from_schedule(task);
    }
    task->priority = priority;
    if (ready) {
        add_to_ready(task);
    }
    if (task->event_node.list != nullptr) {
        List* wait_list = task->event_node.list;
        List::remove(&task->event_node);
        wait_list->insert_sorted(&task->event_node, wait_key(task));
    }
}

// ---- Hooks for the core ----

bool started() {
    return k.started;
}

void step_ticks(uint64_t count) {
    if (!k.started) {
        return;
    }
    if (k.suspended != 0) {
        k.pended_ticks += count;
    } else {
        k.tick += count;
    }
}

bool next_wake_tick(uint64_t* tick) {
    ListNode* first = k.delayed.first();
    if (first == nullptr) {
        return false;
    }
    *tick = first->key;
    return true;
}

uint64_t tick64() {
    return k.tick;
}

void init(uint32_t initial_tick) {
    k.tick = initial_tick;
    zombies = new std::vector<Task*>();
}

void switch_context() {
    if (!k.started || k.current == nullptr) {
        return;
    }
    if (k.suspended != 0) {
        k.yield_pending = true;
        return;
    }
    k.yield_pending = false;
    Task* previous = k.current;
    uint64_t t = vexa_core::now();
    previous->run_cycles += t - k.slice_start;
    k.slice_start = t;
    // Every switch moves a still-ready task behind its equals, so they take turns (yield, time slice,
    // PendSV requested directly) and a pre-empted task resumes after the others of its priority.
    if (in_ready_list(previous)) {
        remove_from_schedule(previous);
        add_to_ready(previous);
    }
    Task* next = next_to_run(previous);
    if (next == previous) {
        return;
    }
    previous->host_sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    k.current = next;
    if (previous->state == eDeleted) {
        vexa_core::handoff_and_exit(&next->part);
    }
    vexa_core::handoff(&next->part);
}

bool peer_ready() {
    return k.started && k.suspended == 0 && k.current != nullptr && in_ready_list(k.current) &&
           k.ready[k.current->priority].count > 1;
}

const char* running_task_name() {
    return k.current != nullptr ? k.current->name : nullptr;
}

void report_tasks(FILE* out) {
    for (ListNode* node = k.all.first(); node != &k.all.head && node != nullptr; node = node->next) {
        Task* task = owner_of<Task>(node);
        fprintf(out, "  \"%s\" priority %lu (base %lu): %s", task->name, task->priority, task->base_priority,
                state_text(task));
        if (task->state == eBlocked || task->state == eSuspended) {
            const Wait& wait = task->wait;
            WaitKind kind = task->state == eSuspended ? WaitKind::Suspended : wait.kind;
            fprintf(out, ", waits for %s", wait_text(kind));
            if (wait.object != nullptr && task->state == eBlocked) {
                fprintf(out, " %p", wait.object);
            }
            if (kind == WaitKind::Notification) {
                fprintf(out, " on index %u", static_cast<unsigned>(wait.value));
            } else if (kind == WaitKind::EventBits) {
                fprintf(out, " 0x%x (%s)", static_cast<unsigned>(wait.value), wait.wait_all ? "all" : "any");
            }
            if (task->sched_node.list == &k.delayed) {
                fprintf(out, " until tick %llu", static_cast<unsigned long long>(task->sched_node.key));
            } else {
                fprintf(out, " forever");
            }
        }
        fprintf(out, "\n");
    }
}

}  // namespace vexa_kernel

using namespace vexa_kernel;

// ---- Tasks ----

extern "C" TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName,
                                          uint32_t ulStackDepth, void* pvParameters, UBaseType_t uxPriority,
                                          StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer) {
    enter_thread();
    Task* task =
        create_task(pxTaskCode, pcName, ulStackDepth, pvParameters, uxPriority, puxStackBuffer, pxTaskBuffer);
    if (k.started) {
        switch_if_preempted(task);
    }
    return handle_of(task);
}

extern "C" void vTaskDelete(TaskHandle_t xTaskToDelete) {
    enter_thread();
    Task* task = task_of(xTaskToDelete);
    configASSERT(task != k.idle && task != k.timer);
    bool self_delete = task == k.current && vexa_core::self() == &task->part;
    bool paused_current = task == k.current && !self_delete;  // the controller ends the task it paused
    List::remove(&task->event_node);
    remove_from_schedule(task);
    List::remove(&task->all_node);
    release_held_mutexes(task);
    k.task_count--;
    task->state = eDeleted;
    task->storage->pvDummy1[0] = nullptr;
    task->storage->pvDummy1[1] = reinterpret_cast<void*>(kTagDeletedTask);
    {
        VexaSimHostScope host;
        zombies->push_back(task);
    }
    if (self_delete) {
        configASSERT(k.suspended == 0 && k.critical_nesting == 0 && vexa_core::switch_possible());
        vexa_core::pend_switch();
        configASSERT(false);  // never reached: the switch ends this thread
    }
    // A parked task: its thread wakes only to leave, running no firmware code.
    task->part.dead.store(true, std::memory_order_release);
    task->part.wake.post();
    if (paused_current) {
        resume_another_task();
    }
}

extern "C" void vTaskDelay(TickType_t xTicksToDelay) {
    enter_thread();
    configASSERT(k.current != k.idle);
    if (xTicksToDelay == 0) {
        portYIELD();
        return;
    }
    // A delay always ends: portMAX_DELAY here is 0xFFFFFFFF ticks, not forever.
    block(nullptr, Deadline::after(xTicksToDelay), WaitKind::Delay, nullptr);
}

extern "C" BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement) {
    enter_thread();
    configASSERT(pxPreviousWakeTime != nullptr && xTimeIncrement > 0);
    const TickType_t now = static_cast<TickType_t>(k.tick);
    const TickType_t previous = *pxPreviousWakeTime;
    const TickType_t wake = previous + xTimeIncrement;
    bool should_delay;
    if (now < previous) {
        should_delay = wake < previous && wake > now;  // the tick wrapped since the last wake
    } else {
        should_delay = wake < previous || wake > now;
    }
    *pxPreviousWakeTime = wake;
    if (should_delay) {
        block(nullptr, Deadline::after(static_cast<TickType_t>(wake - now)), WaitKind::Delay, nullptr);
    } else {
        portYIELD();
    }
    return should_delay ? pdTRUE : pdFALSE;
}

extern "C" BaseType_t xTaskAbortDelay(TaskHandle_t xTask) {
    enter_thread();
    Task* task = task_of(xTask);
    if (task->state != eBlocked) {
        return pdFAIL;
    }
    unblock(task, WakeReason::Aborted);
    switch_if_preempted(task);
    return pdPASS;
}

extern "C" UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
    enter();
    return task_of(xTask)->priority;
}

extern "C" UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask) {
    enter_from_isr();
    return task_of(xTask)->priority;
}

void vexa_kernel::update_priority(Task* task) {
    for (int depth = 0; task != nullptr && depth < 16; depth++) {
        UBaseType_t priority = task->base_priority;
        for (ListNode* held = task->held_mutexes.first(); held != nullptr && held != &task->held_mutexes.head;
             held = held->next) {
            // The node of a held mutex is owned by that mutex's list of waiting tasks.
            List* waiters = static_cast<List*>(held->owner);
            Task* top = owner_of<Task>(waiters->first());
            if (top != nullptr) {
                priority = std::max(priority, top->priority);
            }
        }
        if (priority == task->priority) {
            return;
        }
        set_priority(task, priority);
        // Inheritance carries on to the holder of the mutex this task waits for.
        if (task->state != eBlocked || task->wait.kind != WaitKind::MutexTake ||
            task->event_node.list == nullptr) {
            return;
        }
        task = mutex_holder_of(task->wait.object);
    }
}

extern "C" void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    enter_thread();
    configASSERT(uxNewPriority < configMAX_PRIORITIES);
    Task* task = task_of(xTask);
    task->base_priority = uxNewPriority;
    update_priority(task);
    if (k.started) {
        switch_if_preempted(highest_ready());
    }
}

extern "C" eTaskState eTaskGetState(TaskHandle_t xTask) {
    enter();
    StaticTask_t* storage = reinterpret_cast<StaticTask_t*>(xTask);
    if (storage == nullptr) {
        return eInvalid;
    }
    uintptr_t tag = reinterpret_cast<uintptr_t>(storage->pvDummy1[1]);
    if (tag == kTagDeletedTask) {
        return eDeleted;
    }
    if (tag != kTagTask) {
        return eInvalid;
    }
    Task* task = task_of(xTask);
    return task == k.current ? eRunning : task->state;
}

extern "C" void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    enter_thread();
    Task* task = task_of(xTaskToSuspend);
    configASSERT(task != k.idle);
    if (task == k.current && vexa_core::self() == &task->part) {
        block_prepare(nullptr, Deadline(portMAX_DELAY), WaitKind::Suspended, nullptr);
        task->state = eSuspended;
        block_commit();
        return;
    }
    List::remove(&task->event_node);
    remove_from_schedule(task);
    k.no_deadline.push_back(&task->sched_node);
    task->state = eSuspended;
    task->wait.kind = WaitKind::Suspended;
    if (task == k.current) {
        resume_another_task();  // the controller suspended the task it paused
    }
}

extern "C" void vTaskResume(TaskHandle_t xTaskToResume) {
    enter_thread();
    Task* task = task_of(xTaskToResume);
    if (task->state != eSuspended) {
        return;
    }
    unblock(task, WakeReason::Event);
    switch_if_preempted(task);
}

extern "C" BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    enter_from_isr();
    Task* task = task_of(xTaskToResume);
    if (task->state != eSuspended) {
        return pdFALSE;
    }
    unblock(task, WakeReason::Event);
    BaseType_t woken = pdFALSE;
    report_woken(task, &woken);
    return woken;
}

// ---- Scheduler ----

extern "C" void vTaskStartScheduler(void) {
    enter_thread();
    configASSERT(!k.started);
    if (vexa_core::self() == nullptr || vexa_core::self()->kind != vexa_core::ParticipantKind::Reset) {
        vexa_core::fatal("vTaskStartScheduler must run in the reset context (vexa_sim_reset)");
    }
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t words = 0;
    vApplicationGetIdleTaskMemory(&tcb, &stack, &words);
    k.idle = create_task(idle_task, "(-_-)", words, nullptr, tskIDLE_PRIORITY, stack, tcb);
    timers_init();
    vApplicationGetTimerTaskMemory(&tcb, &stack, &words);
    k.timer = create_task(timer_task, "TimersSrv", words, nullptr, configTIMER_TASK_PRIORITY, stack, tcb);
    vexa_core::start_kernel_tick();
    k.started = true;
    k.current = highest_ready();
    k.slice_start = vexa_core::now();
    vexa_core::enter_start_frame();
    vexa_core::scheduler_started(&k.current->part);
}

extern "C" void vTaskSuspendAll(void) {
    enter();
    k.suspended++;
}

namespace {

BaseType_t resume_all() {
    configASSERT(k.suspended > 0);
    k.suspended--;
    if (k.suspended != 0 || !k.started) {
        return pdFALSE;
    }
    while (k.pended_ticks > 0) {
        k.pended_ticks--;
        if (increment_tick()) {
            k.yield_pending = true;
        }
    }
    Task* top = highest_ready();
    if (k.current != nullptr && top != nullptr && top->priority > k.current->priority) {
        k.yield_pending = true;
    }
    if (!k.yield_pending) {
        return pdFALSE;
    }
    request_switch();
    return pdTRUE;
}

}  // namespace

extern "C" BaseType_t xTaskResumeAll(void) {
    enter();
    const BaseType_t switched = resume_all();
    if (k.suspended == 0 && k.started) {
        vexa_core::jitter_point();  // an interrupt may come right after the release
    }
    return switched;
}

extern "C" BaseType_t xTaskGetSchedulerState(void) {
    enter();
    if (!k.started) {
        return taskSCHEDULER_NOT_STARTED;
    }
    return k.suspended != 0 ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

extern "C" void vTaskMissedYield(void) {
    k.yield_pending = true;
}

// ---- Ticks ----

extern "C" TickType_t xTaskGetTickCount(void) {
    enter();
    return static_cast<TickType_t>(k.tick);
}

extern "C" TickType_t xTaskGetTickCountFromISR(void) {
    enter_from_isr();
    return static_cast<TickType_t>(k.tick);
}

extern "C" void vTaskInternalSetTimeOutState(TimeOut_t* pxTimeOut) {
    pxTimeOut->xOverflowCount = static_cast<BaseType_t>(k.tick >> 32);
    pxTimeOut->xTimeOnEntering = static_cast<TickType_t>(k.tick);
}

extern "C" void vTaskSetTimeOutState(TimeOut_t* pxTimeOut) {
    enter();
    configASSERT(pxTimeOut != nullptr);
    vTaskInternalSetTimeOutState(pxTimeOut);
}

extern "C" BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait) {
    enter();
    configASSERT(pxTimeOut != nullptr && pxTicksToWait != nullptr);
    const TickType_t now = static_cast<TickType_t>(k.tick);
    const BaseType_t overflows = static_cast<BaseType_t>(k.tick >> 32);
    const TickType_t elapsed = now - pxTimeOut->xTimeOnEntering;
    if (*pxTicksToWait == portMAX_DELAY) {
        return pdFALSE;
    }
    if (overflows != pxTimeOut->xOverflowCount && now >= pxTimeOut->xTimeOnEntering) {
        // A full wrap of the tick has passed since the time was recorded.
        *pxTicksToWait = 0;
        return pdTRUE;
    }
    if (elapsed < *pxTicksToWait) {
        *pxTicksToWait -= elapsed;
        vTaskInternalSetTimeOutState(pxTimeOut);
        return pdFALSE;
    }
    *pxTicksToWait = 0;
    return pdTRUE;
}

extern "C" BaseType_t xTaskIncrementTick(void) {
    return increment_tick() ? pdTRUE : pdFALSE;
}

// ---- Queries ----

extern "C" TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    enter();
    return handle_of(k.current);
}

extern "C" TaskHandle_t xTaskGetIdleTaskHandle(void) {
    enter();
    configASSERT(k.idle != nullptr);
    return handle_of(k.idle);
}

extern "C" char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    enter();
    return task_of(xTaskToQuery)->name;
}

extern "C" UBaseType_t uxTaskGetNumberOfTasks(void) {
    enter();
    return k.task_count;
}

extern "C" UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    enter();
    return stack_free_words(task_of(xTask));
}

extern "C" configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark2(TaskHandle_t xTask) {
    return static_cast<configSTACK_DEPTH_TYPE>(uxTaskGetStackHighWaterMark(xTask));
}

extern "C" UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                            configRUN_TIME_COUNTER_TYPE* pulTotalRunTime) {
    enter();
    if (uxArraySize < k.task_count) {
        return 0;
    }
    UBaseType_t filled = 0;
    for (ListNode* node = k.all.first(); node != nullptr && node != &k.all.head; node = node->next) {
        fill_status(owner_of<Task>(node), &pxTaskStatusArray[filled++]);
    }
    if (pulTotalRunTime != nullptr) {
        *pulTotalRunTime = vexa_core::cycle_counter();
    }
    return filled;
}

extern "C" void vTaskGetInfo(TaskHandle_t xTask, TaskStatus_t* pxTaskStatus, BaseType_t, eTaskState) {
    enter();
    fill_status(task_of(xTask), pxTaskStatus);
}

extern "C" configRUN_TIME_COUNTER_TYPE ulTaskGetIdleRunTimeCounter(void) {
    enter();
    return k.idle != nullptr ? static_cast<uint32_t>(run_cycles_now(k.idle)) : 0;
}

// ---- Thread-local storage ----

extern "C" void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    enter();
    configASSERT(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    task_of(xTaskToSet)->tls[xIndex] = pvValue;
}

extern "C" void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    enter();
    configASSERT(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    return task_of(xTaskToQuery)->tls[xIndex];
}

// ---- Notifications ----

namespace {

// The one notify behind every variant; returns the task it woke (NULL when none).
Task* notify(Task* task, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous,
             BaseType_t* result) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if (previous != nullptr) {
        *previous = task->notify_value[index];
    }
    NotifyState before = task->notify_state[index];
    task->notify_state[index] = NotifyState::Received;
    *result = pdPASS;
    switch (action) {
        case eSetBits:
            task->notify_value[index] |= value;
            break;
        case eIncrement:
            task->notify_value[index]++;
            break;
        case eSetValueWithOverwrite:
            task->notify_value[index] = value;
            break;
        case eSetValueWithoutOverwrite:
            if (before != NotifyState::Received) {
                task->notify_value[index] = value;
            } else {
                *result = pdFAIL;
            }
            break;
        case eNoAction:
            break;
    }
    if (before == NotifyState::Waiting && task->state == eBlocked &&
        task->wait.kind == WaitKind::Notification && task->wait.value == index) {
        unblock(task, WakeReason::Event);
        return task;
    }
    return nullptr;
}

// Blocks the caller on a notification index unless one is pending.
void wait_for_notification(Task* task, UBaseType_t index, TickType_t ticks) {
    if (ticks == 0) {
        return;
    }
    Deadline deadline(ticks);
    block_prepare(nullptr, deadline, WaitKind::Notification, nullptr);
    task->wait.value = static_cast<uint32_t>(index);
    block_commit();
}

}  // namespace

extern "C" BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                         uint32_t ulValue, eNotifyAction eAction,
                                         uint32_t* pulPreviousNotificationValue) {
    enter_thread();
    BaseType_t result = pdPASS;
    Task* woken = notify(task_of(xTaskToNotify), uxIndexToNotify, ulValue, eAction,
                         pulPreviousNotificationValue, &result);
    switch_if_preempted(woken);
    return result;
}

extern "C" BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                                uint32_t ulValue, eNotifyAction eAction,
                                                uint32_t* pulPreviousNotificationValue,
                                                BaseType_t* pxHigherPriorityTaskWoken) {
    enter_from_isr();
    BaseType_t result = pdPASS;
    Task* woken = notify(task_of(xTaskToNotify), uxIndexToNotify, ulValue, eAction,
                         pulPreviousNotificationValue, &result);
    report_woken(woken, pxHigherPriorityTaskWoken);
    return result;
}

extern "C" void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                              BaseType_t* pxHigherPriorityTaskWoken) {
    xTaskGenericNotifyFromISR(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr,
                              pxHigherPriorityTaskWoken);
}

extern "C" BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                             uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                             TickType_t xTicksToWait) {
    enter_thread();
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Task* task = task_of(nullptr);
    if (task->notify_state[uxIndexToWaitOn] != NotifyState::Received) {
        task->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnEntry;
        task->notify_state[uxIndexToWaitOn] = NotifyState::Waiting;
        wait_for_notification(task, uxIndexToWaitOn, xTicksToWait);
    }
    if (pulNotificationValue != nullptr) {
        *pulNotificationValue = task->notify_value[uxIndexToWaitOn];
    }
    BaseType_t received = task->notify_state[uxIndexToWaitOn] == NotifyState::Received ? pdTRUE : pdFALSE;
    if (received) {
        task->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnExit;
    }
    task->notify_state[uxIndexToWaitOn] = NotifyState::NotWaiting;
    return received;
}

extern "C" uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                            TickType_t xTicksToWait) {
    enter_thread();
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Task* task = task_of(nullptr);
    if (task->notify_value[uxIndexToWaitOn] == 0) {
        task->notify_state[uxIndexToWaitOn] = NotifyState::Waiting;
        wait_for_notification(task, uxIndexToWaitOn, xTicksToWait);
    }
    uint32_t value = task->notify_value[uxIndexToWaitOn];
    if (value != 0) {
        task->notify_value[uxIndexToWaitOn] = xClearCountOnExit != pdFALSE ? 0 : value - 1;
    }
    task->notify_state[uxIndexToWaitOn] = NotifyState::NotWaiting;
    return value;
}

extern "C" BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    enter_thread();
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Task* task = task_of(xTask);
    if (task->notify_state[uxIndexToClear] != NotifyState::Received) {
        return pdFAIL;
    }
    task->notify_state[uxIndexToClear] = NotifyState::NotWaiting;
    return pdPASS;
}

extern "C" uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                                  uint32_t ulBitsToClear) {
    enter_thread();
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Task* task = task_of(xTask);
    uint32_t value = task->notify_value[uxIndexToClear];
    task->notify_value[uxIndexToClear] &= ~ulBitsToClear;
    return value;
}
