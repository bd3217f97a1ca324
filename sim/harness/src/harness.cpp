// Lockstep harness over the simulated core's controller interface.
#include <array>
#include <memory>
#include <vector>

#include "cmsis_core.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace vexa_sim {
namespace {

// Owns everything xTaskCreateStatic needs. Its pointer is the task parameter, and finished is set
// by spawned_entry and polled by run_task's predicate.
struct SpawnedTask {
    std::function<void()> body;
    StaticTask_t tcb;
    std::vector<StackType_t> stack;
    bool finished = false;  // body returned
};

// Spawned tasks' storage lives as long as the process (a deleted task's storage may still be read).
std::vector<std::unique_ptr<SpawnedTask>>& spawned() {
    // Allocated with new and never deleted, so no static destructor frees a task's storage at
    // process exit.
    static auto* tasks = new std::vector<std::unique_ptr<SpawnedTask>>();
    return *tasks;
}

struct IsrSlot {
    std::function<void()> handler;
    bool ran = false;
};

std::array<IsrSlot, VEXA_SIM_NVIC_LINES>& isr_slots() {
    // Host memory, whichever context asks first (run_isr may be called from a task).
    static auto* slots = [] {
        // Creates the slots in host memory even when the first caller is a task, so std::function
        // storage never lands on the firmware heap.
        VexaSimHostScope host;
        return new std::array<IsrSlot, VEXA_SIM_NVIC_LINES>();
    }();
    return *slots;
}

void spawned_entry(void* parameter) {
    SpawnedTask* task = static_cast<SpawnedTask*>(parameter);
    task->body();
    // Set before vTaskDelete, which does not return for the calling task; setting it after would
    // never happen.
    task->finished = true;
    vTaskDelete(nullptr);
}

SpawnedTask* spawn_task(const char* name, std::function<void()> body, UBaseType_t priority,
                        uint32_t stack_bytes) {
    SpawnedTask* task;
    {
        // The vector growth, the body and the stack all go to host memory, even when spawn is
        // called from a task.
        VexaSimHostScope host;
        spawned().push_back(std::make_unique<SpawnedTask>());
        task = spawned().back().get();
        task->body = std::move(body);
        // Rounds up to whole StackType_t words: with 4-byte words, 4096 bytes give 1024 and 4098
        // give 1025.
        task->stack.resize((stack_bytes + sizeof(StackType_t) - 1) / sizeof(StackType_t));
    }
    // Called outside the host scope, so the kernel sees the caller's own context.
    xTaskCreateStatic(spawned_entry, name, static_cast<uint32_t>(task->stack.size()), task, priority,
                      task->stack.data(), &task->tcb);
    return task;
}

void run_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
}

bool check_predicate(void* context) {
    return (*static_cast<const std::function<bool()>*>(context))();
}

void isr_dispatch() {
    // IPSR holds the exception number, and device lines start at exception 16; exception 136
    // therefore selects slot 120.
    IsrSlot& slot = isr_slots()[__get_IPSR() - 16];
    slot.handler();
    slot.ran = true;
}

}  // namespace

void power_on(TimeMode mode, uint32_t initial_tick) {
    vexa_sim_power_on(mode == TimeMode::Virtual ? VexaSimTimeVirtual : VexaSimTimeReal, initial_tick);
}

void reset(std::function<void()> main_fn) {
    vexa_sim_reset(run_function, &main_fn);
}

void start_scheduler() {
    reset([] { vTaskStartScheduler(); });
}

TaskHandle_t spawn(const char* name, std::function<void()> body, UBaseType_t priority, uint32_t stack_bytes) {
    return reinterpret_cast<TaskHandle_t>(&spawn_task(name, std::move(body), priority, stack_bytes)->tcb);
}

void run_for(uint32_t ms) {
    // Converts milliseconds to microseconds in 64 bits, so even a ms of UINT32_MAX cannot
    // overflow.
    vexa_sim_run_until(nullptr, nullptr, static_cast<uint64_t>(ms) * 1000);
}

bool run_until(const std::function<bool()>& pred, uint32_t timeout_ms) {
    // The C interface takes a non-const void*; check_predicate casts it back to const before
    // calling.
    return vexa_sim_run_until(check_predicate, const_cast<std::function<bool()>*>(&pred),
                              static_cast<uint64_t>(timeout_ms) * 1000);
}

bool run_task(std::function<void()> body, uint32_t timeout_ms, UBaseType_t priority) {
    SpawnedTask* task = spawn_task("run_task", std::move(body), priority, 16384);
    // The captured pointer stays valid after a timeout, because spawned storage lives for the
    // whole process.
    return run_until([task] { return task->finished; }, timeout_ms);
}

bool run_isr(std::function<void()> fn, uint32_t priority, uint32_t irqn, uint32_t timeout_ms) {
    IsrSlot& slot = isr_slots()[irqn];
    {
        VexaSimHostScope host;
        slot.handler = std::move(fn);
    }
    // Cleared before the line is pended, so a result from an earlier run on the same line cannot
    // count.
    slot.ran = false;
    vexa_sim_vector_set(16 + irqn, isr_dispatch);
    NVIC_SetPriority(static_cast<IRQn_Type>(irqn), priority);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(irqn));
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(irqn));
    // Inside firmware an unmasked line is delivered at once, so slot.ran already gives the answer;
    // only the test thread has to run the core.
    if (!vexa_sim_in_firmware()) {
        run_until([&slot] { return slot.ran; }, timeout_ms);
    }
    return slot.ran;
}

void set_primask(bool masked) {
    __set_PRIMASK(masked ? 1U : 0U);
}

void set_basepri(uint32_t value) {
    __set_BASEPRI(value);
}

void without_jitter() {
    vexa_sim_jitter_stop();
}

TickType_t tick() {
    return xTaskGetTickCount();
}

uint64_t now_ms() {
    return vexa_sim_now_us() / 1000;
}

}  // namespace vexa_sim
