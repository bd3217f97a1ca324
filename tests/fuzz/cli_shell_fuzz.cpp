// The shell's input: the bytes a terminal sends, through the key parser, the line editor with its
// history, the completions and the commands' arguments, into a shell on a pipe as the shell over the
// link runs one, with the terminal's side read as the shell writes.
//
// Built a second time as cli_keys_fuzz (CLI_KEYS_ONLY): Enter and Ctrl+D are taken out of each input,
// so no command thread starts and the shell never ends. Starting threads is what an input of the full
// target mostly costs, so this one reaches the key parser, line editor and completions many times
// faster.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli_commands.h"
#include "cli_registry.h"
#include "cli_shell.h"
#include "core/kernel.h"
#include "fuzz_board.h"
#include "pipe.h"
#include "vexa_sim.h"

namespace {

CliRegistry* g_registry;
CliShell* g_shell;
PipeSide* g_terminal;

void motd(void*) {
    printf("motd\r\n");
}

void quiet(PipeSide*, VexaString*, void*) {}

void start_shell() {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    g_shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, g_registry, nullptr);
    g_terminal = pipe.alices_side;
    cli_shell_set_prompt(g_shell, "917");
    cli_shell_free_pipe_on_exit(g_shell);
    cli_shell_start(g_shell);
}

void end_shell() {
    pipe_free(g_terminal);
    cli_shell_join(g_shell);
    cli_shell_free(g_shell);
    g_shell = nullptr;
}

// Drains what the shell wrote; false once the shell has ended (its side is gone).
bool drain() {
    uint8_t buffer[256];
    size_t n;
    while ((n = pipe_bytes_available(g_terminal)) != 0) {
        pipe_receive(g_terminal, buffer, std::min(n, sizeof buffer));
    }
    return pipe_state(g_terminal) != PipeStateBroken;
}

// Sends bytes as the terminal. The shell runs above the caller, so it has handled them on return
// unless its output filled the pipe, which is drained meanwhile. False once the shell has ended.
bool send(const uint8_t* bytes, size_t count) {
    size_t at = 0;
    while (at < count) {
        if (!drain()) return false;
        const size_t n = std::min(count - at, pipe_spaces_available(g_terminal));
        if (n == 0) {
            vexa_delay_ms(1);
            continue;
        }
        at += pipe_send(g_terminal, bytes + at, n);
    }
    return drain();
}

// Whatever an input left unfinished (an escape sequence, the completion grid, a line), these keys end
// it: three keys that no table takes bring the key parser back to its first state, and Ctrl+C empties
// the line. So each input starts on an empty line without waiting out the escape timeout; the history
// stays, and a shell is started afresh only when an input ended it, which keeps the target fast.
constexpr uint8_t kReset[] = {0x01, 0x01, 0x01, 0x03};

void bring_up() {
    // Commands that end by themselves, and names enough for a grid of several rows.
    vexa_sim::run_task([] {
        g_registry = cli_registry_alloc();
        cli_registry_add_command(g_registry, "echo", CliCommandFlagDefault, cli_command_echo, nullptr);
        cli_registry_add_command(g_registry, "uptime", CliCommandFlagDefault, cli_command_uptime, nullptr);
        cli_registry_add_command(g_registry, "free", CliCommandFlagDefault, cli_command_free, nullptr);
        cli_registry_add_command(g_registry, "free_blocks", CliCommandFlagDefault, cli_command_free_blocks,
                                 nullptr);
        for (const char* name : {"hello", "heap", "help_me", "hex", "hop"}) {
            cli_registry_add_command(g_registry, name, CliCommandFlagDefault, quiet, nullptr);
        }
    });
}

}  // namespace

const fuzz::Target fuzz::target = {nullptr, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    if (g_shell == nullptr) start_shell();
#ifdef CLI_KEYS_ONLY
    // With no command to run, the reset keys can follow the input in the same send, which saves the
    // shell a wake-up per input.
    static uint8_t keys[4096 + sizeof kReset];
    size_t kept = 0;
    for (size_t i = 0; i < size && kept < sizeof keys - sizeof kReset; ++i) {
        if (data[i] != '\r' && data[i] != 0x04) keys[kept++] = data[i];
    }
    memcpy(keys + kept, kReset, sizeof kReset);
    if (!send(keys, kept + sizeof kReset)) end_shell();
#else
    if (!send(data, size) || !send(kReset, sizeof kReset)) end_shell();
#endif
    return 0;
}
