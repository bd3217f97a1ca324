// What the tests of the factory and test commands share: the core booted as the board's start-up leaves
// it for them (the vendor start-up and mbedTLS set up, so the network processor's SDK and PSA work) with
// the thread reaper, and a terminal on the main shell with one command registered, typed at as an
// operator would.
#pragma once

#include <string>

#include "cli_test_session.h"
#include "core/record.h"
#include "events_test_support.h"
#include "sl_mbedtls.h"
#include "vexa_sdk_startup.h"

namespace command_test {

inline void boot() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    core_test::boot(true, [] {
        SystemInit();
        sl_mbedtls_init();
        core_test::start_reaper();
    });
}

// What the radio test commands wait for at their start, as the boot leaves it: the NVM store open on
// the network processor (record "nvm").
inline void radio_booted() {
    cli_test::run([] { vexa_record_create("nvm", nullptr); });
}

// A registry holding the one command under test, as the command table would add it.
inline CliRegistry* registry_with(const char* name, CliCommandExecuteCallback command, size_t stack) {
    CliRegistry* registry = nullptr;
    cli_test::run([&] {
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, name, CliCommandFlagDefault, command, nullptr, stack);
    });
    return registry;
}

// Types a line and collects what the shell writes while it runs.
inline std::string type(cli_test::Session& session, const std::string& line, uint32_t ms = 500) {
    session.send(line + "\r");
    return session.watch(ms);
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace command_test
