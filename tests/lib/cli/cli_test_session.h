#pragma once

// A terminal attached to a shell through a pipe, driven from the test thread in virtual time: keys go
// in on the terminal's side, and what the shell drew comes back as the bytes it wrote.

#include <stdio.h>

#include <string>

#include "cli_registry.h"
#include "cli_shell.h"
#include "cli_test_support.h"
#include "pipe.h"
#include "vexa_sim.h"

namespace cli_test {

inline void motd(void* context) {
    printf("%s", context ? static_cast<const char*>(context) : "MOTD");
}

// Enough quiet time for the shell to handle every key sent, a lone ESC's 10 ms included.
constexpr uint32_t kSettleMs = 50;

class Session {
public:
    explicit Session(CliRegistry* registry, const char* prompt = "917", PipeSide* shell_side = nullptr) {
        run([&] {
            if (!shell_side) {
                PipeSideBundle pipe = pipe_alloc(1024, 1);
                terminal_ = pipe.alices_side;
                shell_side = pipe.bobs_side;
            }
            shell_ = cli_shell_alloc(motd, nullptr, shell_side, registry, nullptr);
            if (prompt) cli_shell_set_prompt(shell_, prompt);
            cli_shell_free_pipe_on_exit(shell_);
            cli_shell_start(shell_);
        });
        vexa_sim::run_for(kSettleMs);
    }

    // The terminal hangs up; the shell ends and is freed.
    ~Session() {
        hang_up();
        run([&] {
            cli_shell_join(shell_);
            cli_shell_free(shell_);
        });
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends keys, lets the shell work, and returns what it wrote meanwhile.
    std::string type(const std::string& keys, uint32_t settle_ms = kSettleMs) {
        send(keys);
        vexa_sim::run_for(settle_ms);
        return screen();
    }

    void send(const std::string& keys) {
        run([&] { pipe_send(terminal_, keys.data(), keys.size()); });
    }

    // Lets the core run for ms while the terminal keeps reading, as a real one would; returns what it read.
    std::string watch(uint32_t ms) {
        std::string out;
        for (uint32_t t = 0; t < ms; t += 50) {
            vexa_sim::run_for(50);
            out += screen();
        }
        return out;
    }

    // Watches until what it read holds `text` or timeout_ms have passed; returns what it read.
    std::string watch_for(const std::string& text, uint32_t timeout_ms) {
        std::string out;
        for (uint32_t t = 0; t < timeout_ms && out.find(text) == std::string::npos; t += 50) {
            vexa_sim::run_for(50);
            out += screen();
        }
        return out;
    }

    // Everything the shell has written since the last call.
    std::string screen() {
        std::string text;
        run([&] {
            char buffer[256];
            size_t n;
            while ((n = pipe_bytes_available(terminal_)) != 0) {
                if (n > sizeof(buffer)) n = sizeof(buffer);
                pipe_receive(terminal_, buffer, n);
                VexaSimHostScope host;
                text.append(buffer, n);
            }
        });
        return text;
    }

    // Sends keys and hangs up at once, before the shell has read them.
    void send_and_hang_up(const std::string& keys) {
        run([&] {
            pipe_send(terminal_, keys.data(), keys.size());
            pipe_free(terminal_);
        });
        terminal_ = nullptr;
    }

    void hang_up() {
        if (!terminal_) return;
        run([&] { pipe_free(terminal_); });
        terminal_ = nullptr;
    }

    // Whether the shell has ended: it frees its side of the pipe when it does.
    bool ended() {
        bool broken = false;
        run([&] { broken = pipe_state(terminal_) == PipeStateBroken; });
        return broken;
    }

    CliShell* shell() { return shell_; }
    PipeSide* terminal() { return terminal_; }

private:
    PipeSide* terminal_ = nullptr;
    CliShell* shell_ = nullptr;
};

}  // namespace cli_test
