#pragma once

// Private to the shell: not for use outside it.
// What the shell's parts share: the key tables through which the shell hands decoded keys to its
// components, and the component and registry slots.

#include <stddef.h>

#include "cli_ansi.h"
#include "cli_shell.h"

// Returns true when it consumed the key.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* component);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

// A component's constant key table: records are tried in order, each whose modifiers and key both
// equal the combo; the fallback (or NULL) sees a key that no record consumed.
typedef struct {
    CliShellKeyComboAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

typedef enum CLI_ENUM8 {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentMAX = 2,
} CliShellComponent;

typedef enum CLI_ENUM8 {
    CliShellRegistryIdGlobal = 0,
    CliShellRegistryIdBuiltinCommands = 1,
    CliShellRegistryIdMAX = 2,
} CliShellRegistryId;

// True while a line waits for the owner's commands (cli_shell_hold_commands): no prompt is drawn then.
bool cli_shell_line_waits(CliShell* shell);
