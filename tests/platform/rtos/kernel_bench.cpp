// Kernel figures: task switches per second in a two-task queue ping-pong, and wall time per second of
// virtual time for an idle system and for one with a task waking every tick. Each figure is measured
// in its own child process (one core per process).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "queue.h"
#include "vexa_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ping_pong() {
    constexpr uint32_t kRounds = 200000;
    static StaticQueue_t ping_storage;
    static StaticQueue_t pong_storage;
    static uint32_t ping_items[1];
    static uint32_t pong_items[1];
    QueueHandle_t ping =
        xQueueCreateStatic(1, sizeof(uint32_t), reinterpret_cast<uint8_t*>(ping_items), &ping_storage);
    QueueHandle_t pong =
        xQueueCreateStatic(1, sizeof(uint32_t), reinterpret_cast<uint8_t*>(pong_items), &pong_storage);
    bool done = false;
    vexa_sim::spawn("ping", [&] {
        for (uint32_t i = 0; i < kRounds; i++) {
            xQueueSend(ping, &i, portMAX_DELAY);
            uint32_t reply;
            xQueueReceive(pong, &reply, portMAX_DELAY);
        }
        done = true;
    });
    vexa_sim::spawn("pong", [&] {
        for (;;) {
            uint32_t value;
            xQueueReceive(ping, &value, portMAX_DELAY);
            xQueueSend(pong, &value, portMAX_DELAY);
        }
    });
    Clock::time_point start = Clock::now();
    vexa_sim::run_until([&] { return done; }, 100000000);
    double wall = seconds_since(start);
    printf("ping-pong: %u round trips, %u task switches in %.3f s: %.0f switches/s\n", kRounds, 2 * kRounds,
           wall, 2 * kRounds / wall);
}

void idle_system() {
    constexpr uint32_t kVirtualMs = 600000;
    Clock::time_point start = Clock::now();
    vexa_sim::run_for(kVirtualMs);
    double wall = seconds_since(start);
    printf("idle system: %u s virtual in %.4f s wall: %.2f us wall per virtual second\n", kVirtualMs / 1000,
           wall, wall * 1e6 / (kVirtualMs / 1000));
}

void ticking_system() {
    constexpr uint32_t kVirtualMs = 20000;
    vexa_sim::spawn("ticker", [] {
        for (;;) {
            vTaskDelay(1);
        }
    });
    Clock::time_point start = Clock::now();
    vexa_sim::run_for(kVirtualMs);
    double wall = seconds_since(start);
    printf("task waking every tick: %u s virtual in %.3f s wall: %.1f ms wall per virtual second\n",
           kVirtualMs / 1000, wall, wall * 1e3 / (kVirtualMs / 1000));
}

void in_child(void (*scenario)()) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        vexa_sim::power_on();
        vexa_sim::start_scheduler();
        scenario();
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace

int main() {
    in_child(ping_pong);
    in_child(idle_system);
    in_child(ticking_system);
    return 0;
}
