#pragma once

// Command-name completion of the shell: Tab completes the command word under the cursor; a single match
// is inserted at once, several are shown below the prompt as a grid of three columns in which the arrow
// keys and Tab move the selection and Enter inserts it. Shell thread only.

#include "cli_shell_i.h"
#include "cli_shell_line.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShellCompletions CliShellCompletions;

typedef enum CLI_ENUM8 {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

typedef enum CLI_ENUM8 {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

// The part of the shown line that a completion replaces.
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

// registries: the shell's two registries, the caller's first, then the built-ins.
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);

CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);

// Collects the command names that begin with the command word being typed.
void cli_shell_completions_fill_variants(CliShellCompletions* completions);

// Performs one action. Open needs the grid hidden and Close needs it shown (both crash otherwise).
void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action);

// Redraws the grid below the prompt when it is shown (after a notification moved the prompt).
void cli_shell_completions_full_rerender(CliShellCompletions* completions);

// The index that Up, Down, Left or Right selects in a grid of count variants, starting from index.
size_t cli_shell_completions_grid_move(size_t count, size_t index, CliShellCompletionsAction action);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

#ifdef __cplusplus
}
#endif
