#pragma once

// An interactive command shell on one side of a pipe, in a thread of its own ("CliShell"). It decodes
// the keys the terminal sends, edits a line with history and name completion, and runs each entered
// command from its registry (or from its built-ins "help", "?" and "exit").

#include <stdbool.h>

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShell CliShell;

// The greeting, printed once in the shell thread when the shell starts.
typedef void (*CliShellMotd)(void* context);

// Settings of commands loaded from files; no shell of this system has them (NULL).
typedef struct {
    const char* search_directory;
    const char* file_prefix;
    const char* appid;
} CliCommandExternalConfig;

// Makes the shell, its request queue and its thread (not started). motd, pipe and registry are
// required. The caller keeps the pipe side and the registry, which must outlive the shell.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);

// Frees the shell; its thread must have ended (cli_shell_join).
void cli_shell_free(CliShell* shell);

// The prompt name (at most 27 characters), kept by pointer; shown as "<prompt>>: ". Only before start.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);

// Makes the shell thread free the pipe side when it ends. Only before start.
void cli_shell_free_pipe_on_exit(CliShell* shell);

// Only before start: for an owner that registers its commands after the start. Until
// cli_shell_release_commands, a line that names no built-in ("help", "?", "exit") waits, and the keys
// typed after it wait in the pipe; on the release the line runs, so a command typed at once after the
// prompt is found once it is registered. The built-ins run at once.
void cli_shell_hold_commands(CliShell* shell);

// Ends the hold: runs the line that waits, if any, and reads on. After start, from any thread but the
// shell thread; blocks only while the shell's request queue is full.
void cli_shell_release_commands(CliShell* shell);

void cli_shell_start(CliShell* shell);

// Blocks until the shell thread has ended: "exit", Ctrl+D, or a broken pipe with no input left.
void cli_shell_join(CliShell* shell);

const char* cli_shell_get_prompt(CliShell* shell);

// Runs one command line (name, then the arguments after the first space). Shell thread only.
void cli_shell_execute_command(CliShell* shell, VexaString* command);

// Prints message (one or more lines separated by "\r\n") above the prompt and redraws the line being
// edited. From any thread but the shell thread and the threads it waits for; blocks until printed.
// The caller keeps the message. At most four callers may wait at once. Returns at once when the shell
// ends before it printed the message.
void cli_shell_notification_print(CliShell* shell, VexaString* message);

// The same for threads that must never hang on the shell (a test command's status thread or start): it
// gives up, unprinted, once *give_up (NULL: never) is true or the shell thread is not running (not yet
// started, or ended), and waits for room instead of crashing on a full queue. The message is copied, so
// it may be changed at once. True when the shell printed it. A message given up on while queued may
// still be printed (before the banner of a shell not yet started).
bool cli_shell_notification_print_or_give_up(CliShell* shell, const VexaString* message,
                                             const volatile bool* give_up);

#ifdef __cplusplus
}
#endif
