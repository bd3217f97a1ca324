#pragma once

// What every fuzz target shares. The board boots once per process in virtual time; then libFuzzer's
// driver itself runs in a firmware thread, "FuzzHost", below the services' priority, and calls the
// target's LLVMFuzzerTestOneInput there, in firmware context. So an input costs no hand-over of the core,
// and what it hands to a service has been handled by the time the service blocks again. A halt (a
// crash report) or a deadlock aborts, so libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace fuzz {

// Each target defines `fuzz::target` and LLVMFuzzerTestOneInput.
struct Target {
    // In the reset context, as the board's early set-up in main; may be null.
    void (*early)();
    // On the main thread with the core paused, before the first input: starts what the target needs
    // (vexa_sim::run_task, run_until). May be null.
    void (*bring_up)();
};
extern const Target target;

// Reports a broken expectation with the log so far and aborts, so the input is kept.
[[noreturn]] void fail(const char* what);

// The log written since the last call (the capture is bounded, so each input clears it).
std::string take_log();

// Splits an input into messages: one length byte, then that many bytes (cut at the input's end).
void for_each_message(std::span<const uint8_t> input,
                      const std::function<void(std::span<const uint8_t>)>& each);
// The same with a 2-byte little-endian length, for channels whose frames run past 255 bytes.
void for_each_wide_message(std::span<const uint8_t> input,
                           const std::function<void(std::span<const uint8_t>)>& each);

}  // namespace fuzz
