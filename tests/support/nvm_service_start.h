// The NVM service's start in the tests, as the boot makes it: its start-up hook on a thread of its own,
// which opens the store once record "wifi" exists (the Wi-Fi service creates it once the radio is up).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/record.h"
#include "core/thread.h"
#include "nvm.h"
#include "vexa_sim.h"

namespace nvm_test {

// Runs the hook on a task of its own. From the test thread or a task.
inline void start_hook() {
    vexa_sim::spawn("Hook thread", [] { nvm_on_system_start(); });
}

// From the test thread, with the network processor up: the hook, then record "wifi" in place of the
// Wi-Fi service's unless a test has made it (create_wifi false). True once the store is open (record
// "nvm" opened and closed again) within timeout_ms.
inline bool start(bool create_wifi = true, uint32_t timeout_ms = 10000) {
    start_hook();
    return vexa_sim::run_task(
        [create_wifi] {
            if (create_wifi) vexa_record_create("wifi", nullptr);
            vexa_record_open("nvm");
            vexa_record_close("nvm");
        },
        timeout_ms);
}

// In a task, on a board whose Wi-Fi service starts: the hook on a "Hook thread" of stack bytes as the
// boot starts it, which then opens record "nvm" (kept open) and sets *open.
inline void start_hook_thread(size_t stack, std::atomic<bool>* open) {
    vexa_thread_start(vexa_thread_alloc_ex(
        "Hook thread", stack,
        [](void* context) -> int32_t {
            nvm_on_system_start();
            vexa_record_open("nvm");
            static_cast<std::atomic<bool>*>(context)->store(true);
            return 0;
        },
        open));
}

}  // namespace nvm_test
