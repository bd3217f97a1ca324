/*
 * Implements the option table: parse walks args left to right, matches each one exactly against
 * the rows, hands the take the next arg as its value (or "" for a flag) and stops at the first
 * error or after a kLast row. help builds each row's label from its name and value name and
 * formats it through help_entry, which pads to a fixed help column. keep and set return takes that
 * capture their target by reference, so the target must outlive every parse that uses them.
 */
#include <cstdio>

#include "vexa_options.h"

namespace vexa_options {

namespace {

// Where the help text starts, and the gap a label keeps before it.
constexpr size_t kHelpColumn = 23;
constexpr size_t kLabelGap = 2;

}  // namespace

Take keep(std::string& field) {
    // The field is captured by reference, so it has to outlive the returned Take.
    return [&field](const std::string& value) {
        field = value;
        return std::string();
    };
}

Take set(bool& flag) {
    return [&flag](const std::string&) {
        flag = true;
        return std::string();
    };
}

const Option* find(std::span<const Option> rows, std::string_view name) {
    for (const Option& row : rows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

std::string parse(std::span<const Option> rows, std::span<char* const> args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string name = args[i];
        const Option* row = find(rows, name);
        // A row with an empty take, such as --version, is reported as unknown here.
        if (row == nullptr || !row->take) return "unknown option " + name;
        // A value-taking option given last fails here; otherwise the next arg becomes its value
        // even if it starts with "--".
        if (!row->value.empty() && i + 1 >= args.size()) return name + " needs a value";
        const std::string error = row->take(row->value.empty() ? std::string() : std::string(args[++i]));
        // After a kLast row the take's result, "" included, ends the parse and any later args are
        // not looked at.
        if (!error.empty() || (row->flags & kLast) != 0) return error;
    }
    return {};
}

bool given(std::span<char* const> args, std::string_view name) {
    for (const char* arg : args) {
        if (name == arg) return true;
    }
    return false;
}

std::string help_entry(const HelpEntry& entry) {
    std::string text(static_cast<size_t>(entry.indent), ' ');
    text += entry.label;
    // The label stays on the help line only if two spaces remain before the column: with indent 2,
    // a 19-character label (21 + 2 = 23) fits, and a 20-character one moves the text to a line of
    // its own.
    if (text.size() + kLabelGap <= kHelpColumn) {
        text.append(kHelpColumn - text.size(), ' ');
    } else {
        text += '\n';
        text.append(kHelpColumn, ' ');
    }
    for (const char c : entry.text) {
        text += c;
        // Each newline in the help is followed by padding to the column, so further lines line up
        // under the first.
        if (c == '\n') text.append(kHelpColumn, ' ');
    }
    return text + '\n';
}

std::string help(std::span<const Option> rows) {
    std::string text;
    for (const Option& row : rows) {
        std::string label(row.name);
        if (!row.value.empty()) label += ' ' + std::string(row.value);
        text += help_entry({label, row.help});
    }
    return text;
}

int usage_mistake(std::string_view program, const std::string& what) {
    const std::string name(program);
    std::fprintf(stderr, "%s: %s (%s --help shows the usage)\n", name.c_str(), what.c_str(), name.c_str());
    return 1;
}

std::string one_of(const std::vector<std::string_view>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // {"a", "b", "c"} gives "a, b or c", a single name gives itself, and an empty list gives
        // "".
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace vexa_options
