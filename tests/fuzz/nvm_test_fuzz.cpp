// The factory's nvm_test shell: lines an operator types (read, write and del with any key and data,
// the self-test, erase, and anything else) into its nested shell, through the argument helpers into the
// NVM service on the nvm3 stand-in, with the network processor up as the Wi-Fi service leaves it.
//
// The input is text: each line break ends a line, control bytes are left out (keys are the shell
// target's part), and every line must be answered with the nested shell's prompt. A line that leaves
// the nested shell ("exit") is followed by entering it again.
#include <algorithm>
#include <cstdint>
#include <string>

#include "cli_registry.h"
#include "cli_shell.h"
#include "core/kernel.h"
#include "core/record.h"
#include "fuzz_board.h"
#include "nvm.h"
#include "nvm_test.h"
#include "pipe.h"
#include "sl_mbedtls.h"
#include "sl_wifi.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"
#include "wifi_config.h"

namespace {

constexpr const char* kMainPrompt = "917>: ";
constexpr const char* kNestedPrompt = "nvm_test>: ";
// The self-test and erase are the slowest lines: a few flash erases each.
constexpr uint32_t kAnswerWithinMs = 5000;

CliRegistry* g_registry;
PipeSide* g_terminal;
std::string g_screen;

void motd(void*) {}

// Collects what the shell wrote.
void drain() {
    char buffer[256];
    size_t n;
    while ((n = pipe_bytes_available(g_terminal)) != 0) {
        n = pipe_receive(g_terminal, buffer, std::min(n, sizeof buffer));
        g_screen.append(buffer, n);
    }
}

// Types text (ending with Enter) and waits until a prompt follows the line end; true for the nested
// shell's. Fails after kAnswerWithinMs.
bool type_and_wait(const std::string& text) {
    g_screen.clear();
    size_t at = 0;
    while (at < text.size()) {
        drain();
        const size_t n = std::min(text.size() - at, pipe_spaces_available(g_terminal));
        if (n == 0) {
            vexa_delay_ms(1);
            continue;
        }
        at += pipe_send(g_terminal, text.data() + at, n);
    }
    for (uint32_t waited = 0;; waited++) {
        // The line editor draws the prompt with the line as it is typed; the answer comes after Enter.
        const size_t end = g_screen.find("\r\n");
        if (end != std::string::npos) {
            if (g_screen.find(kNestedPrompt, end) != std::string::npos) return true;
            if (g_screen.find(kMainPrompt, end) != std::string::npos) return false;
        }
        if (waited > kAnswerWithinMs) fuzz::fail("a line was not answered with a prompt");
        vexa_delay_ms(1);
        drain();
    }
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
    vexa_sim::spawn("Hook thread", [] { nvm_on_system_start(); });
    vexa_sim::run_task([] {
        vexa_record_create("wifi", nullptr);
        vexa_record_open("nvm");
        vexa_record_close("nvm");
        g_registry = cli_registry_alloc();
        cli_registry_add_command_ex(g_registry, "nvm_test", CliCommandFlagDefault, nvm_test_command, nullptr,
                                    2048);
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        CliShell* shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, g_registry, nullptr);
        g_terminal = pipe.alices_side;
        cli_shell_set_prompt(shell, "917");
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
    });
}

}  // namespace

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    // Whether the nested shell has the terminal; the main shell's prompt means a line left it.
    static bool entered = false;
    static bool started = false;
    if (!started) {
        // The main shell's first prompt, so that only answers follow.
        for (; g_screen.find(kMainPrompt) == std::string::npos; drain()) vexa_delay_ms(1);
        started = true;
    }
    std::string line;
    auto run = [&] {
        if (!entered && !type_and_wait("nvm_test\r")) fuzz::fail("nvm_test did not start its shell");
        line.push_back('\r');
        entered = type_and_wait(line);
        line.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<char>(data[i]);
        if (c == '\n') {
            run();
        } else if (c >= 0x20 && c < 0x7F) {
            line.push_back(c);
        }
    }
    run();
    return 0;
}
