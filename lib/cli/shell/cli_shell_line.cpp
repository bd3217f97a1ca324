#include "cli_shell_line.h"

#include <stdio.h>
#include <string.h>

#include <iterator>

#include "core/check.h"
#include "core/string.h"

struct CliShellLine {
    size_t history_position;                           // slot shown on screen; 0 is the line being edited
    size_t line_position;                              // cursor index in the shown text
    VexaString* history[CLI_SHELL_LINE_HISTORY_SIZE];  // 0: editing; 1 and up: earlier commands, newest first
    size_t history_entries;                            // slots in use, 1 to CLI_SHELL_LINE_HISTORY_SIZE
    CliShell* shell;
    bool about_to_exit;
};

namespace {

constexpr const char* kBlanks = " \n\r\t";

// The prompt: the shell's prompt name and ">: ".
#define CLI_SHELL_LINE_PROMPT "%s>: "

const char* cli_shell_line_prompt_name(CliShellLine* line) {
    const char* prompt = cli_shell_get_prompt(line->shell);
    return prompt ? prompt : "";
}

// Before a change of the text: edit a copy of a recalled entry, and keep the cursor inside the text.
VexaString* cli_shell_line_prepare_edit(CliShellLine* line) {
    cli_shell_line_ensure_not_overwriting_history(line);
    VexaString* text = cli_shell_line_get_editing(line);
    const size_t length = vexa_string_size(text);
    if (line->line_position > length) line->line_position = length;
    return text;
}

void cli_shell_line_bell() {
    putchar(CliKeyBell);
}

bool cli_shell_line_cancel(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    vexa_string_reset(line->history[0]);
    line->history_position = 0;
    line->line_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return true;
}

bool cli_shell_line_end_of_input(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    line->about_to_exit = true;
    printf("^D");
    VexaString* command = vexa_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    vexa_string_free(command);
    fflush(stdout);
    return true;
}

// Takes the shown entry out of the history into slot 0 (the slots older than it move up one).
void cli_shell_line_take_shown_entry(CliShellLine* line) {
    const size_t shown = line->history_position;
    vexa_string_move(line->history[0], line->history[shown]);
    for (size_t i = shown; i + 1 < line->history_entries; i++) {
        line->history[i] = line->history[i + 1];
    }
    line->history_entries--;
    line->history[line->history_entries] = NULL;
    line->history_position = 0;
}

// Stores slot 0 as the newest entry and opens a new empty slot 0.
void cli_shell_line_push_history(CliShellLine* line) {
    if (line->history_entries == CLI_SHELL_LINE_HISTORY_SIZE) {
        line->history_entries--;
        vexa_string_free(line->history[line->history_entries]);
        line->history[line->history_entries] = NULL;
    }
    for (size_t i = line->history_entries; i > 0; i--) {
        line->history[i] = line->history[i - 1];
    }
    line->history[0] = vexa_string_alloc();
    line->history_entries++;
    line->history_position = 0;
    line->line_position = 0;
}

bool cli_shell_line_run(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    VexaString* shown = cli_shell_line_get_selected(line);
    vexa_string_trim(shown, kBlanks);
    if (vexa_string_empty(shown)) {
        line->line_position = 0;
        cli_shell_line_prompt(line);
        return true;
    }

    VexaString* command = vexa_string_alloc_set(shown);

    // The history never holds a command twice: an equal entry moves to the newest place instead.
    if (line->history_position == 0) {
        for (size_t i = 1; i < line->history_entries; i++) {
            if (vexa_string_equal(line->history[i], command)) {
                line->history_position = i;
                break;
            }
        }
    }
    if (line->history_position != 0) cli_shell_line_take_shown_entry(line);
    cli_shell_line_push_history(line);

    printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    vexa_string_free(command);

    if (!line->about_to_exit) cli_shell_line_prompt(line);
    return true;
}

bool cli_shell_line_history_move(CliShellLine* line, bool older) {
    if (older) {
        if (line->history_position + 1 >= line->history_entries) return true;
        line->history_position++;
    } else {
        if (line->history_position == 0) return true;
        line->history_position--;
    }
    VexaString* shown = cli_shell_line_get_selected(line);
    line->line_position = vexa_string_size(shown);
    printf("\x1b[1G" CLI_SHELL_LINE_PROMPT "%s\x1b[0K", cli_shell_line_prompt_name(line),
           vexa_string_get_cstr(shown));
    fflush(stdout);
    return true;
}

bool cli_shell_line_history_older(CliKeyCombo, void* context) {
    return cli_shell_line_history_move(static_cast<CliShellLine*>(context), true);
}

bool cli_shell_line_history_newer(CliKeyCombo, void* context) {
    return cli_shell_line_history_move(static_cast<CliShellLine*>(context), false);
}

bool cli_shell_line_cursor_left(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    if (line->line_position > 0) {
        line->line_position--;
        printf("\x1b[1D");
        fflush(stdout);
    }
    return true;
}

bool cli_shell_line_cursor_right(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    if (line->line_position < vexa_string_size(cli_shell_line_get_selected(line))) {
        line->line_position++;
        printf("\x1b[1C");
        fflush(stdout);
    }
    return true;
}

// Puts the cursor at position of the shown text without changing the text.
bool cli_shell_line_cursor_to(CliShellLine* line, size_t position) {
    line->line_position = position;
    printf("\x1b[%zuG", cli_shell_line_column(line, position));
    fflush(stdout);
    return true;
}

bool cli_shell_line_cursor_home(CliKeyCombo, void* context) {
    return cli_shell_line_cursor_to(static_cast<CliShellLine*>(context), 0);
}

bool cli_shell_line_cursor_end(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    return cli_shell_line_cursor_to(line, vexa_string_size(cli_shell_line_get_selected(line)));
}

bool cli_shell_line_word_left(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    return cli_shell_line_cursor_to(line, cli_shell_line_skip_run(cli_shell_line_get_selected(line),
                                                                  line->line_position, CliSkipDirectionLeft));
}

bool cli_shell_line_word_right(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    return cli_shell_line_cursor_to(
        line, cli_shell_line_skip_run(cli_shell_line_get_selected(line), line->line_position,
                                      CliSkipDirectionRight));
}

bool cli_shell_line_delete_left(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    VexaString* text = cli_shell_line_prepare_edit(line);
    if (line->line_position == 0) {
        cli_shell_line_bell();
    } else {
        line->line_position--;
        vexa_string_replace_at(text, line->line_position, 1, "");
        printf("\x1b[1D%s\x1b[0K", vexa_string_get_cstr(text) + line->line_position);
        const size_t after = vexa_string_size(text) - line->line_position;
        if (after != 0) printf("\x1b[%zuD", after);
    }
    fflush(stdout);
    return true;
}

bool cli_shell_line_delete_word_left(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    VexaString* text = cli_shell_line_prepare_edit(line);
    const size_t start = cli_shell_line_skip_run(text, line->line_position, CliSkipDirectionLeft);
    vexa_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    const size_t column = cli_shell_line_column(line, start);
    printf("\x1b[%zuG%s\x1b[0K\x1b[%zuG", column, vexa_string_get_cstr(text) + start, column);
    fflush(stdout);
    return true;
}

bool cli_shell_line_clear_screen(CliKeyCombo, void* context) {
    CliShellLine* line = static_cast<CliShellLine*>(context);
    printf("\x1b[2J\x1b[3J\x1b[1;1H" CLI_SHELL_LINE_PROMPT "%s\x1b[%zuG", cli_shell_line_prompt_name(line),
           vexa_string_get_cstr(cli_shell_line_get_selected(line)),
           cli_shell_line_column(line, line->line_position));
    fflush(stdout);
    return true;
}

bool cli_shell_line_insert_character(CliKeyCombo combo, void* context) {
    if (combo.modifiers != CliModKeyNo || combo.key < ' ' || combo.key > '~') return false;
    CliShellLine* line = static_cast<CliShellLine*>(context);
    VexaString* text = cli_shell_line_prepare_edit(line);
    const char c = static_cast<char>(combo.key);

    if (vexa_string_size(text) >= CLI_SHELL_LINE_MAX_LENGTH) {
        cli_shell_line_bell();
    } else if (line->line_position == vexa_string_size(text)) {
        vexa_string_push_back(text, c);
        putchar(c);
        line->line_position++;
    } else {
        const char inserted[] = {c, '\0'};
        vexa_string_replace_at(text, line->line_position, 0, inserted);
        printf("\x1b[4h%c\x1b[4l", c);
        line->line_position++;
    }
    fflush(stdout);
    return true;
}

constexpr CliShellKeyComboRecord kLineKeys[] = {
    {{CliModKeyNo, CliKeyETX}, cli_shell_line_cancel},
    {{CliModKeyNo, CliKeyEOT}, cli_shell_line_end_of_input},
    {{CliModKeyNo, CliKeyCR}, cli_shell_line_run},
    {{CliModKeyNo, CliKeyUp}, cli_shell_line_history_older},
    {{CliModKeyNo, CliKeyDown}, cli_shell_line_history_newer},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_line_cursor_left},
    {{CliModKeyNo, CliKeyRight}, cli_shell_line_cursor_right},
    {{CliModKeyNo, CliKeyHome}, cli_shell_line_cursor_home},
    {{CliModKeyNo, CliKeyEnd}, cli_shell_line_cursor_end},
    {{CliModKeyNo, CliKeyBackspace}, cli_shell_line_delete_left},
    {{CliModKeyNo, CliKeyDEL}, cli_shell_line_delete_left},
    {{CliModKeyNo, CliKeyFF}, cli_shell_line_clear_screen},
    {{CliModKeyCtrl, CliKeyLeft}, cli_shell_line_word_left},
    {{CliModKeyCtrl, CliKeyRight}, cli_shell_line_word_right},
    {{CliModKeyNo, CliKeyETB}, cli_shell_line_delete_word_left},
};

}  // namespace

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    cli_shell_line_insert_character,
    std::size(kLineKeys),
    kLineKeys,
};

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    vexa_check(shell);
    CliShellLine* line = new CliShellLine{};
    line->shell = shell;
    line->history[0] = vexa_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    vexa_check(line);
    for (size_t i = 0; i < line->history_entries; i++) {
        vexa_string_free(line->history[i]);
    }
    delete line;
}

VexaString* cli_shell_line_get_selected(CliShellLine* line) {
    return line->history[line->history_position];
}

VexaString* cli_shell_line_get_editing(CliShellLine* line) {
    return line->history[0];
}

void cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t length) {
    snprintf(buffer, length, CLI_SHELL_LINE_PROMPT, cli_shell_line_prompt_name(line));
}

size_t cli_shell_line_column(CliShellLine* line, size_t position) {
    return cli_shell_line_prompt_length(line) + position + 1;
}

size_t cli_shell_line_prompt_length(CliShellLine* line) {
    return static_cast<size_t>(snprintf(NULL, 0, CLI_SHELL_LINE_PROMPT, cli_shell_line_prompt_name(line)));
}

void cli_shell_line_prompt(CliShellLine* line) {
    // The prompt follows the waiting line once it has run.
    if (cli_shell_line_waits(line->shell)) return;
    printf("\r\n" CLI_SHELL_LINE_PROMPT, cli_shell_line_prompt_name(line));
    fflush(stdout);
}

void cli_shell_line_full_rerender(CliShellLine* line) {
    printf("\x1b[1G" CLI_SHELL_LINE_PROMPT "%s\x1b[0K\x1b[%zuG", cli_shell_line_prompt_name(line),
           vexa_string_get_cstr(cli_shell_line_get_selected(line)),
           cli_shell_line_column(line, line->line_position));
    fflush(stdout);
}

void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    if (line->history_position == 0) return;
    vexa_string_set(line->history[0], line->history[line->history_position]);
    line->history_position = 0;
}

size_t cli_shell_line_get_line_position(CliShellLine* line) {
    return line->line_position;
}

void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
    line->line_position = position;
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    line->about_to_exit = true;
}

CliCharClass cli_shell_line_char_class(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
        return CliCharClassWord;
    }
    return c == ' ' ? CliCharClassSpace : CliCharClassOther;
}

size_t cli_shell_line_skip_run(const VexaString* text, size_t position, CliSkipDirection direction) {
    const size_t length = vexa_string_size(text);
    if (position > length) position = length;
    const char* s = vexa_string_get_cstr(text);

    if (direction == CliSkipDirectionLeft) {
        if (position == 0) return position;
        const CliCharClass run = cli_shell_line_char_class(s[position - 1]);
        while (position > 0 && cli_shell_line_char_class(s[position - 1]) == run) position--;
    } else {
        if (position >= length) return position;
        const CliCharClass run = cli_shell_line_char_class(s[position]);
        while (position < length && cli_shell_line_char_class(s[position]) == run) position++;
    }
    return position;
}
