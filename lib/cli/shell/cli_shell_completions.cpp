/*
 * Completes the command word before the cursor with names from the shell's registries, drawing the
 * choices with terminal escape sequences on stdout. Tab starts completion: the word is taken from
 * the line, each registry is read under its lock into copied names, and a single match is inserted
 * at once while any other count is drawn as a grid below the prompt. The key table intercepts
 * Enter, arrows and Esc only while the grid is shown; Tab always acts, and any other key closes
 * the grid and passes on to the line editor. Every drawing step puts the terminal cursor back on
 * the prompt line at the editing column, so the line editor can go on writing there.
 */
#include "cli_shell_completions.h"

#include <stdio.h>

#include <iterator>
#include <vector>

#include "core/check.h"
#include "core/string.h"

struct CliShellCompletions {
    CliRegistry** registries;  // the shell's two: the caller's, then the built-ins
    CliShell* shell;
    CliShellLine* line;
    // Owned copies: they stay valid after the registry lock is released, and clear_variants frees
    // them.
    std::vector<VexaString*> variants;  // copies of the matching command names
    size_t selected;                    // index into variants
    // Set only by full_render and cleared only by close. An Open that finds exactly one match
    // inserts it without setting this, so the grid never appears.
    bool is_displaying;                 // the grid, or the message that there is none, is on screen
};

namespace {

constexpr size_t kColumns = 3;
// The "%-30s" formats in full_render and draw_cell write this width literally, so keep them in
// step with it.
constexpr size_t kCellWidth = 30;
// SGR inverse video, which marks the selected cell; kNormal resets all attributes.
constexpr const char* kInverse = "\x1b[7m";
constexpr const char* kNormal = "\x1b[0m";

// The result is passed to CSI G, so it is a 1-based terminal column for a position in the edited
// text.
size_t cli_shell_completions_column(CliShellCompletions* completions, size_t position) {
    return cli_shell_line_column(completions->line, position);
}

size_t cli_shell_completions_cursor_column(CliShellCompletions* completions) {
    return cli_shell_completions_column(completions, cli_shell_line_get_line_position(completions->line));
}

void cli_shell_completions_clear_variants(CliShellCompletions* completions) {
    for (VexaString* name : completions->variants) {
        vexa_string_free(name);
    }
    completions->variants.clear();
}

// Rows of grid column x when count variants fill the grid row by row.
size_t cli_shell_completions_rows(size_t count, size_t x) {
    // Count 7: column 0 has 7/3 + 1 = 3 rows, while columns 1 and 2 have 2 rows each.
    return count / kColumns + (count % kColumns > x ? 1 : 0);
}

void cli_shell_completions_full_render(CliShellCompletions* completions) {
    const size_t count = completions->variants.size();
    // Grid row 0 is the line below the prompt.
    printf("\n\r");
    if (count == 0) {
        printf("\x1b[31mno completions\x1b[0m");
    }
    for (size_t i = 0; i < count; i++) {
        const char* name = vexa_string_get_cstr(completions->variants[i]);
        const bool selected = i == completions->selected;
        printf("%s%-30s%s", selected ? kInverse : "", name, selected ? kNormal : "");
        // Goes on to the next grid row after every third cell.
        if ((i + 1) % kColumns == 0) printf("\r\n");
    }
    // Back up to the prompt line, to the cursor.
    printf("\x1b[0J\x1b[%zuA\x1b[%zuG", count / kColumns + 1,
           cli_shell_completions_cursor_column(completions));
    completions->is_displaying = true;
}

void cli_shell_completions_close(CliShellCompletions* completions) {
    vexa_check(completions->is_displaying);
    const size_t line_length = vexa_string_size(cli_shell_line_get_selected(completions->line));
    // The cursor jumps to the end of the text first, so ESC[0J erases only what lies after the
    // line and the grid below it. It then returns to the editing column.
    printf("\x1b[%zuG\x1b[0J\x1b[%zuG", cli_shell_completions_column(completions, line_length),
           cli_shell_completions_cursor_column(completions));
    completions->is_displaying = false;
}

// Draws one cell of the grid, moving down from grid row 0 to its row; the cursor stays on that row.
size_t cli_shell_completions_draw_cell(CliShellCompletions* completions, size_t index, bool selected) {
    // Index 4 gives row 1 and screen column 4 % 3 * 30 + 1 = 31.
    const size_t row = index / kColumns;
    if (row != 0) printf("\x1b[%zuB", row);
    printf("\x1b[%zuG", (index % kColumns) * kCellWidth + 1);
    printf("%s%-30s%s", selected ? kInverse : "", vexa_string_get_cstr(completions->variants[index]),
           selected ? kNormal : "");
    return row;
}

void cli_shell_completions_move(CliShellCompletions* completions, CliShellCompletionsAction action) {
    const size_t count = completions->variants.size();
    if (count == 0) return;
    const size_t old = completions->selected;
    const size_t now = cli_shell_completions_grid_move(count, old, action);
    // With a single variant, or when the move leaves the selection in place, nothing is redrawn.
    if (now == old) return;

    completions->selected = now;
    // Steps from the prompt line to grid row 0, where draw_cell expects to start.
    printf("\n\r");
    const size_t old_row = cli_shell_completions_draw_cell(completions, old, false);
    // Returns to row 0 so the new cell's row counts from there again.
    if (old_row != 0) printf("\x1b[%zuA", old_row);
    const size_t new_row = cli_shell_completions_draw_cell(completions, now, true);
    // Back up to the prompt line, to the cursor.
    printf("\x1b[%zuA\x1b[%zuG", new_row + 1, cli_shell_completions_cursor_column(completions));
}

void cli_shell_completions_select(CliShellCompletions* completions) {
    if (completions->variants.empty()) return;
    const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    VexaString* text = cli_shell_line_get_selected(completions->line);
    const VexaString* name = completions->variants[completions->selected];

    vexa_string_replace_at(text, segment.start, segment.length, vexa_string_get_cstr(name));
    const size_t position = cli_shell_line_get_line_position(completions->line);
    // The segment ends at the cursor, so the cursor lands just after the inserted name. With "he"
    // and the cursor at 2, inserting "help" gives 2 + 4 - 2 = 4.
    const size_t moved = position + vexa_string_size(name);
    cli_shell_line_set_line_position(completions->line, moved > segment.length ? moved - segment.length : 0);

    // Redraw the whole line, then put the terminal cursor back at the cursor, which may stand before
    // text that follows the completed word.
    printf("\x1b[%zuG%s\x1b[0K\x1b[%zuG", cli_shell_completions_column(completions, 0),
           vexa_string_get_cstr(text), cli_shell_completions_cursor_column(completions));
}

// A key of the grid: performs action while the grid is shown; otherwise the key goes on.
template <CliShellCompletionsAction action>
bool cli_shell_completions_key(CliKeyCombo, void* context) {
    CliShellCompletions* completions = static_cast<CliShellCompletions*>(context);
    // Returning false while the grid is hidden lets Enter and the arrows reach the line editor.
    if (!completions->is_displaying) return false;
    cli_shell_completions_render(completions, action);
    return true;
}

bool cli_shell_completions_key_tab(CliKeyCombo, void* context) {
    CliShellCompletions* completions = static_cast<CliShellCompletions*>(context);
    // Tab opens the grid when it is hidden; once shown, each press steps the selection right,
    // wrapping to the first cell.
    cli_shell_completions_render(completions, completions->is_displaying ? CliShellCompletionsActionRight
                                                                         : CliShellCompletionsActionOpen);
    return true;
}

// Any other key closes the grid and then goes on to the line editor.
bool cli_shell_completions_key_other(CliKeyCombo, void* context) {
    CliShellCompletions* completions = static_cast<CliShellCompletions*>(context);
    if (completions->is_displaying) cli_shell_completions_render(completions, CliShellCompletionsActionClose);
    return false;
}

// Only unmodified keys are listed here; any other combination goes to key_other.
constexpr CliShellKeyComboRecord kCompletionKeys[] = {
    {{CliModKeyNo, CliKeyCR}, cli_shell_completions_key<CliShellCompletionsActionSelect>},
    {{CliModKeyNo, CliKeyUp}, cli_shell_completions_key<CliShellCompletionsActionUp>},
    {{CliModKeyNo, CliKeyDown}, cli_shell_completions_key<CliShellCompletionsActionDown>},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_completions_key<CliShellCompletionsActionLeft>},
    {{CliModKeyNo, CliKeyRight}, cli_shell_completions_key<CliShellCompletionsActionRight>},
    {{CliModKeyNo, CliKeyTab}, cli_shell_completions_key_tab},
    {{CliModKeyNo, CliKeyEsc}, cli_shell_completions_key<CliShellCompletionsActionClose>},
};

}  // namespace

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    cli_shell_completions_key_other,
    std::size(kCompletionKeys),
    kCompletionKeys,
};

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line) {
    vexa_check(registries);
    vexa_check(shell);
    vexa_check(line);
    // Starts with no variants, the first cell selected and nothing shown. It is allocated with
    // new, so only cli_shell_completions_free releases it.
    return new CliShellCompletions{registries, shell, line, {}, 0, false};
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    vexa_check(completions);
    cli_shell_completions_clear_variants(completions);
    delete completions;
}

CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions) {
    const char* text = vexa_string_get_cstr(cli_shell_line_get_selected(completions->line));
    const size_t cursor = cli_shell_line_get_line_position(completions->line);

    size_t start = 0;
    while (start < cursor && text[start] == ' ') start++;
    for (size_t i = start; i < cursor; i++) {
        // A space between the word and the cursor means the cursor is in the arguments, which get
        // no completions.
        if (text[i] == ' ') return {CliShellCompletionSegmentTypeArguments, 0, 0};
    }
    return {CliShellCompletionSegmentTypeCommand, start, cursor - start};
}

void cli_shell_completions_fill_variants(CliShellCompletions* completions) {
    cli_shell_completions_clear_variants(completions);
    const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    if (segment.type != CliShellCompletionSegmentTypeCommand) return;

    VexaString* word = vexa_string_alloc();
    // Copies just the word, because the prefix test needs it as a C string.
    vexa_string_set_n(word, cli_shell_line_get_selected(completions->line), segment.start, segment.length);
    const char* prefix = vexa_string_get_cstr(word);
    // Registries are read in index order, so the caller's matches come before the built-ins in the
    // grid.
    for (size_t r = 0; r < CliShellRegistryIdMAX; r++) {
        CliRegistry* registry = completions->registries[r];
        // Held while walking the dictionary, because commands may be registered from another
        // thread.
        cli_registry_lock(registry);
        const CliCommandDict* commands = cli_registry_get_commands(registry);
        for (size_t i = 0; i < cli_command_dict_size(commands); i++) {
            const VexaString* name = cli_command_dict_get_name(commands, i);
            if (vexa_string_start_with(name, prefix))
                completions->variants.push_back(vexa_string_alloc_set(name));
        }
        cli_registry_unlock(registry);
    }
    vexa_string_free(word);
}

size_t cli_shell_completions_grid_move(size_t count, size_t index, CliShellCompletionsAction action) {
    if (count == 0) return index;
    const size_t row = index / kColumns;
    const size_t column = index % kColumns;
    const size_t columns = count < kColumns ? count : kColumns;

    switch (action) {
        case CliShellCompletionsActionLeft:
            // Left and Right move through the cells in row order and wrap around the ends.
            return index == 0 ? count - 1 : index - 1;
        case CliShellCompletionsActionRight:
            return index + 1 >= count ? 0 : index + 1;
        case CliShellCompletionsActionUp: {
            // At the top row, Up goes to the bottom of the previous column. With count 7, index 1
            // goes to 6 and index 0 goes to 5.
            if (row > 0) return index - kColumns;
            const size_t previous = column == 0 ? columns - 1 : column - 1;
            return (cli_shell_completions_rows(count, previous) - 1) * kColumns + previous;
        }
        case CliShellCompletionsActionDown:
            // At the bottom of a column, Down goes to the top of the next one. With count 7, index
            // 6 goes to 1 and index 5 wraps to 0.
            if (row + 1 < cli_shell_completions_rows(count, column)) return index + kColumns;
            return column + 1 >= columns ? 0 : column + 1;
        default:
            vexa_crash(NULL);
    }
}

void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action) {
    switch (action) {
        case CliShellCompletionsActionOpen:
            vexa_check(!completions->is_displaying);
            // Called before any completion step reads or changes the selected line.
            cli_shell_line_ensure_not_overwriting_history(completions->line);
            cli_shell_completions_fill_variants(completions);
            completions->selected = 0;
            if (completions->variants.size() == 1) {
                cli_shell_completions_select(completions);
            } else {
                // Zero matches also take this path and show "no completions", so the next key
                // closes that message like a grid.
                cli_shell_completions_full_render(completions);
            }
            break;
        case CliShellCompletionsActionClose:
            cli_shell_completions_close(completions);
            break;
        case CliShellCompletionsActionUp:
        case CliShellCompletionsActionDown:
        case CliShellCompletionsActionLeft:
        case CliShellCompletionsActionRight:
            cli_shell_completions_move(completions, action);
            break;
        case CliShellCompletionsActionSelect:
            cli_shell_completions_select(completions);
            cli_shell_completions_close(completions);
            break;
        // Inserts the selection but leaves the grid and its selection on screen.
        case CliShellCompletionsActionSelectNoClose:
            cli_shell_completions_select(completions);
            break;
        case CliShellCompletionsActionFullRerender:
            cli_shell_completions_full_render(completions);
            break;
        default:
            vexa_crash(NULL);
    }
    // printf output is buffered, so the escape sequences must be flushed to reach the terminal
    // before the next key is read.
    fflush(stdout);
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    // The guard matters because full_render marks the grid as shown. Without it, a hidden grid
    // would reappear with stale variants.
    if (completions->is_displaying)
        cli_shell_completions_render(completions, CliShellCompletionsActionFullRerender);
}
