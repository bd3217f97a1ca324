// The factory's nvm_test shell: lines an operator types (read, write and del with any key and data,
// the self-test, erase, and anything else) into its nested shell, through the argument helpers into the
// NVM service on the nvm3 stand-in, with the network processor up as the Wi-Fi service leaves it.
//
// The input is text: each line break ends a line, control bytes are left out (keys are the shell
// target's part), and every line must be answered with the nested shell's prompt. A line that leaves
// the nested shell ("exit") is followed by entering it again.
#include <cstdint>
#include <string>

#include "cli_registry.h"
#include "core/record.h"
#include "fuzz_board.h"
#include "fuzz_shell.h"
#include "nvm_service_start.h"
#include "nvm_test.h"
#include "sl_mbedtls.h"
#include "sl_wifi.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"
#include "wifi_config.h"

namespace {

constexpr const char* kNestedPrompt = "nvm_test>: ";
// The self-test and erase are the slowest lines: a few flash erases each.
constexpr uint32_t kAnswerWithinMs = 5000;

// The nested shell's prompt, or the main one's when a line left it.
bool type_and_wait(const std::string& text) {
    return fuzz::shell_type(text, {kNestedPrompt, fuzz::kMainPrompt}, kAnswerWithinMs) == 0;
}

void early() {
    SystemInit();
    sl_mbedtls_init();
}

void bring_up() {
    // The NVM service as the boot starts it: the NWP up, record "wifi", then the start hook.
    vexa_sim::run_task([] {
        if (sl_wifi_init(&wifi_config_client, nullptr, sl_wifi_default_event_handler) != SL_STATUS_OK)
            fuzz::fail("the network processor did not start");
    });
    if (!nvm_test::start()) fuzz::fail("the NVM service did not start");
    vexa_sim::run_task([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "nvm_test", CliCommandFlagDefault, nvm_test_command, nullptr,
                                    2048);
        fuzz::shell_start(registry);
    });
}

}  // namespace

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    // Whether the nested shell has the terminal; the main shell's prompt means a line left it.
    static bool entered = false;
    fuzz::shell_wait_for_first_prompt();
    auto run = [&](const std::string& line) {
        if (!entered && !type_and_wait("nvm_test\r")) fuzz::fail("nvm_test did not start its shell");
        entered = type_and_wait(line + "\r");
    };
    fuzz::for_each_line(data, size, run);
    return 0;
}
