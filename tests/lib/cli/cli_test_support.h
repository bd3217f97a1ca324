#pragma once

// What the command-line tests share: the core booted once per process, firmware bodies run in
// VexaThreads, and host copies of what they produced.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/string.h"
#include "core_test_support.h"
#include "events_test_support.h"
#include "vexa_sim_context.h"

namespace cli_test {

// Boots the core once per process; every test case runs in a process of its own under ctest.
inline void boot_once() {
    static bool booted = false;
    if (!booted) {
        core_test::boot_with_reaper();
        booted = true;
    }
}

// Runs body in a VexaThread and waits for it, so it may block and use thread stdio.
inline void run(std::function<void()> body) {
    ASSERT_TRUE(core_test::run_thread(std::move(body)));
}

// A host copy of a firmware string, for checks on the test thread.
inline std::string host_text(const VexaString* text) {
    const char* bytes = vexa_string_get_cstr(text);
    VexaSimHostScope host;
    return bytes;
}

// Screen bytes with escape and control bytes spelled out, so a failed comparison is readable.
inline std::string visible(const std::string& bytes) {
    return core_test::escaped(bytes);
}

}  // namespace cli_test
