#include "fuzz_shell.h"

#include <algorithm>

#include "cli_shell.h"
#include "core/kernel.h"
#include "fuzz_board.h"
#include "pipe.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace fuzz {
namespace {

PipeSide* g_terminal;
std::string g_screen;

void motd(void*) {}

// Collects what the shell wrote. The screen is the host's memory: a dump of the key store alone is a
// quarter of the firmware's heap.
void drain() {
    char buffer[256];
    size_t n;
    while ((n = pipe_bytes_available(g_terminal)) != 0) {
        n = pipe_receive(g_terminal, buffer, std::min(n, sizeof buffer));
        VexaSimHostScope host;
        g_screen.append(buffer, n);
    }
}

}  // namespace

void shell_start(CliRegistry* registry) {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    CliShell* shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry, nullptr);
    g_terminal = pipe.alices_side;
    cli_shell_set_prompt(shell, "917");
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_start(shell);
}

void shell_wait_for_first_prompt() {
    static bool prompted = false;
    for (; !prompted && g_screen.find(kMainPrompt) == std::string::npos; drain()) vexa_delay_ms(1);
    prompted = true;
}

size_t shell_type(const std::string& text, std::initializer_list<const char*> prompts, uint32_t within_ms) {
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
            size_t index = 0;
            for (const char* prompt : prompts) {
                if (g_screen.find(prompt, end) != std::string::npos) return index;
                index++;
            }
        }
        if (waited > within_ms) fail("a line was not answered with a prompt");
        vexa_delay_ms(1);
        drain();
    }
}

}  // namespace fuzz
