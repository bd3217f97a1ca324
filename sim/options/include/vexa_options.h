// The command lines of the host programs (the firmware executable, intercom-host): each option is one
// row of a table (its name, its value's name, its help and what takes it), parsed in one way and listed
// in the help in one layout. Host code; any thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa_options {

// Takes an option's value ("" for a flag); returns what is wrong with it, or "" when it is taken.
using Take = std::function<std::string(const std::string& value)>;

struct Option {
    std::string_view name;   // "--state"
    std::string_view value;  // the value's name in the help ("DIR"); empty: a flag
    std::string_view help;   // its lines, separated by '\n', as the help shows them
    // Empty: the program answers the option before the parse (--version); the parse refuses it.
    Take take;
    unsigned flags = 0;  // kLast, kCommon
};

// The parse ends after the option (--help where it stands), whatever follows it.
constexpr unsigned kLast = 1;
// A program with modes: an option every mode takes, so that a mode's own words end before it.
constexpr unsigned kCommon = 2;

// One entry of a help text: "  LABEL" and the text from the help column on.
struct HelpEntry {
    std::string_view label;
    std::string_view text;
    int indent = 2;
};

// Takes that keep a value in field, and that set a flag.
Take keep(std::string& field);
Take set(bool& flag);

// Parses args by the rows, taking each option in order, and returns "" or the first mistake: "unknown
// option X", "X needs a value" or what the option's take returned.
std::string parse(std::span<const Option> rows, std::span<char* const> args);

// The row named name, or nullptr.
const Option* find(std::span<const Option> rows, std::string_view name);

// Whether one of args is exactly name: options that win wherever they stand (--help).
bool given(std::span<char* const> args, std::string_view name);

// The entry's lines: the label, indented, then the text from the help column on, its further lines
// indented to the column; a label too wide for the column stands on a line of its own.
std::string help_entry(const HelpEntry& entry);
// The entries of the rows, in their order.
std::string help(std::span<const Option> rows);

// A mistake on program's command line: one line on stderr naming it and where the whole usage is
// ("PROGRAM: WHAT (PROGRAM --help shows the usage)"). Returns the usage status, 1.
int usage_mistake(std::string_view program, const std::string& what);

// "a, b or c": the names as a mistake lists them.
std::string one_of(const std::vector<std::string_view>& names);

}  // namespace vexa_options
