// Waiters for a device's answers, in the shape of the network processor's: a task takes a waiter under
// the kernel lock, and the device's interrupt releases the wake semaphore of every waiter with a token.
// "late" publishes the token under the lock and makes the semaphore after it (the window where the
// interrupt finds a token without a semaphore); "ready" makes the semaphore first and publishes last.
// One client waits for its own answers: without jitter the answer never lands in the window. Every round
// retires the semaphore, so that each take sets a waiter up afresh. Prints
// "rounds=N null=M": M releases found a token without its semaphore (on the chip, a halt).
#include <array>
#include <cstdio>
#include <cstring>

#include "FreeRTOS.h"
#include "semphr.h"
#include "task.h"
#include "vexa_sim.h"
#include "vexa_sim_cpu.h"

namespace {

constexpr uint32_t kLine = vexa_sim::kTestIrqLine;
constexpr uint32_t kWaiters = 2;
constexpr uint32_t kRounds = 40;
constexpr uint64_t kAnswerUs = 60;  // the device's answer, as an accelerator command's

struct Waiter {
    bool taken;
    uint32_t token;  // 0: no answer awaited (yet)
    SemaphoreHandle_t wake;
    StaticSemaphore_t storage;
};

std::array<Waiter, kWaiters> waiters;
std::array<bool, kRounds + 1> answered;
uint32_t next_token = 1;
uint32_t null_releases = 0;
bool publish_late = false;

void device_answer(void* token) {
    answered[reinterpret_cast<uintptr_t>(token)] = true;
    vexa_sim_irq_raise(kLine);
}

void device_interrupt() {
    BaseType_t woken = pdFALSE;
    for (Waiter& waiter : waiters) {
        if (waiter.token == 0) continue;
        if (waiter.wake == nullptr) {
            null_releases++;
        } else {
            xSemaphoreGiveFromISR(waiter.wake, &woken);
        }
    }
    portYIELD_FROM_ISR(woken);
}

Waiter* take_waiter(uint32_t token) {
    vTaskSuspendAll();
    Waiter* waiter = nullptr;
    for (Waiter& candidate : waiters) {
        if (!candidate.taken) {
            waiter = &candidate;
            waiter->taken = true;
            if (publish_late) waiter->token = token;
            break;
        }
    }
    xTaskResumeAll();
    if (waiter->wake == nullptr) waiter->wake = xSemaphoreCreateBinaryStatic(&waiter->storage);
    waiter->token = token;
    return waiter;
}

void give_back(Waiter* waiter) {
    waiter->token = 0;
    vSemaphoreDelete(waiter->wake);
    waiter->wake = nullptr;
    waiter->taken = false;
}

void client() {
    for (uint32_t round = 0; round < kRounds; round++) {
        vTaskSuspendAll();
        const uint32_t token = next_token++;
        xTaskResumeAll();
        vexa_sim_event_at(vexa_sim_now_cycles() + kAnswerUs * VEXA_SIM_CYCLES_PER_US, device_answer,
                          reinterpret_cast<void*>(uintptr_t{token}));
        Waiter* waiter = take_waiter(token);
        while (!answered[token]) xSemaphoreTake(waiter->wake, portMAX_DELAY);
        give_back(waiter);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (strcmp(argv[1], "late") != 0 && strcmp(argv[1], "ready") != 0)) {
        std::fprintf(stderr, "usage: %s late|ready\n", argv[0]);
        return 2;
    }
    publish_late = strcmp(argv[1], "late") == 0;
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
    vexa_sim_vector_set(16 + kLine, device_interrupt);
    NVIC_SetPriority(static_cast<IRQn_Type>(kLine), 8);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(kLine));
    bool finished = false;
    vexa_sim::spawn("client", [&finished] {
        client();
        finished = true;
    });
    const bool done = vexa_sim::run_until([&] { return finished; }, 10000);
    std::printf("rounds=%u null=%u\n", static_cast<unsigned>(kRounds), static_cast<unsigned>(null_releases));
    return done ? 0 : 1;
}
