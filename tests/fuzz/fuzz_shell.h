#pragma once

// The operator's end of a main shell on a pipe, for the targets that type lines into a command: the
// shell with the commands a target registers, what it writes, and typing one line until a prompt
// answers it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "cli_registry.h"

namespace fuzz {

constexpr const char* kMainPrompt = "917>: ";

// Starts the main shell on a new pipe over registry (in a firmware task).
void shell_start(CliRegistry* registry);

// Waits for the shell's first prompt, so that only answers follow (at once after the first call).
void shell_wait_for_first_prompt();

// Types text (which ends with Enter) and waits until one of prompts follows the line end; returns the
// index of the first one found. Fails after within_ms.
size_t shell_type(const std::string& text, std::initializer_list<const char*> prompts, uint32_t within_ms);

// Keeps the printable characters of an input's bytes and calls each(line) at every line feed and at the
// end.
template <typename Each>
void for_each_line(const uint8_t* data, size_t size, Each each) {
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<char>(data[i]);
        if (c == '\n') {
            each(line);
            line.clear();
        } else if (c >= 0x20 && c < 0x7F) {
            line.push_back(c);
        }
    }
    each(line);
}

}  // namespace fuzz
