#pragma once

// The shell's line editor: the line being typed and the last nine commands, drawn with ANSI cursor
// and erase sequences on the shell thread's standard output (its pipe). Shell thread only.

#include <stddef.h>

#include "cli_shell_i.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShellLine CliShellLine;

typedef enum CLI_ENUM8 {
    CliCharClassWord = 0,  // digits, letters and the underscore
    CliCharClassSpace = 1,
    CliCharClassOther = 2,
} CliCharClass;

typedef enum CLI_ENUM8 {
    CliSkipDirectionLeft = 0,
    CliSkipDirectionRight = 1,
} CliSkipDirection;

// Longest line the editor takes; further characters ring the bell. Long enough for the longest
// command of the system (a key written as hex digits), short enough that the history stays small.
#define CLI_SHELL_LINE_MAX_LENGTH 2048U

// Slots of the history: the line being edited and nine earlier commands.
#define CLI_SHELL_LINE_HISTORY_SIZE 10U

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

// The text shown on screen: the line being edited or a recalled history entry.
VexaString* cli_shell_line_get_selected(CliShellLine* line);

// The line being edited (history slot 0).
VexaString* cli_shell_line_get_editing(CliShellLine* line);

// The prompt, "<prompt name>>: ", into buffer (at most length - 1 characters and a NUL).
void cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t length);
size_t cli_shell_line_prompt_length(CliShellLine* line);
// Screen column (1-based) of text index position.
size_t cli_shell_line_column(CliShellLine* line, size_t position);

// Prints the prompt on a new line.
void cli_shell_line_prompt(CliShellLine* line);

// Redraws the prompt line in place with the cursor where it belongs.
void cli_shell_line_full_rerender(CliShellLine* line);

// When a history entry is shown, makes a copy of it the line being edited, so the entry stays as it was.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);

size_t cli_shell_line_get_line_position(CliShellLine* line);
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);

// Suppresses the prompt after the command that is running now ("exit", Ctrl+D).
void cli_shell_line_set_about_to_exit(CliShellLine* line);

CliCharClass cli_shell_line_char_class(char c);

// From position, skips one run of characters of the same class (a word, blanks, or other characters)
// in direction; returns the new position.
size_t cli_shell_line_skip_run(const VexaString* text, size_t position, CliSkipDirection direction);

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

#ifdef __cplusplus
}
#endif
