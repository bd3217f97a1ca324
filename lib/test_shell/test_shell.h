/* What every nested test shell of the factory and test commands shares: the runner (a registry of
 * subcommands and a shell of its own on the caller's pipe, the command's start and stop around it), the
 * notification that gives up, the argument guards and option tables with their texts, the red text, and
 * the skeleton of a status or worker thread. Thread context only; the runner is called in the command's
 * own thread. */
#ifndef TEST_SHELL_H
#define TEST_SHELL_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "cli_registry.h"
#include "cli_shell.h"
#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The runner ---- */

typedef enum {
    /* The shell starts first, so the banner and the prompt appear before the (radio) start has run;
     * the subcommands are registered once it has, and a subcommand typed meanwhile runs then. */
    TestShellStartAfterShell = 0,
    /* The start runs, and the subcommands are registered, before the shell starts: the banner follows
     * the start. */
    TestShellStartBeforeShell = 1,
} TestShellOrder;

typedef struct {
    const char* name;
    CliCommandExecuteCallback callback;
} TestShellCommand;

typedef struct {
    const char* prompt;
    CliShellMotd motd;
    TestShellOrder order;
    /* Returns the command's state (the subcommands' context), or NULL after a failed start that has
     * already released everything. NULL: the command has no start and its subcommands no context. */
    void* (*start)(CliShell* shell);
    /* Releases the start's state; called only with a state unless stop_without_app is set. */
    void (*stop)(void* app);
    bool stop_without_app;
    /* The subcommands get no context even when the start returns a state. */
    bool commands_without_context;
    const TestShellCommand* commands;
    size_t command_count;
    /* After a failed start the subcommands are registered all the same, with a NULL context, so that
     * they can say the test has not started (test_shell_require_app). */
    bool commands_after_failed_start;
} TestShellSpec;

/* Runs the nested shell on pipe until the operator leaves it ("exit", Ctrl+D, a broken pipe), then
 * runs the stop and frees the shell and the registry. After a failed start no subcommand is registered
 * unless commands_after_failed_start is set: the shell answers every name with its could-not-find text,
 * and only its built-ins work. The built-ins work during the start too. */
void test_shell_run(PipeSide* pipe, const TestShellSpec* spec);

/* For subcommands registered after a failed start: false, after the red "test not started" line, when
 * app (the subcommand's context) is NULL. */
bool test_shell_require_app(const void* app);

/* ---- Output ---- */

/* Formats into msg and prints it above the prompt of shell; gives up, unprinted, once *exit (NULL:
 * never) is set or the shell is not running, so a start or a status thread never hangs on a shell that
 * has ended or is busy with a subcommand that waits for it. True when printed. */
bool test_shell_notify(CliShell* shell, VexaString* msg, const volatile bool* exit, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/* Prints "\x1b[31m", the formatted text and "\x1b[0m" on the thread's standard output. */
void test_shell_print_red(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* ---- Guards ---- */

/* The state check of every parameter subcommand: prints the red "invalid state %d; expected to be in
 * state %d" line and returns false when state is not expected. */
bool test_shell_state_guard(uint8_t state, uint8_t expected_state);

/* Reads the first word of args as a signed decimal number in min_arg..max_arg (signed comparison) into
 * *arg_out; later words are ignored. Prints the red "expected numeric argument" or "argument out of
 * bounds; expected >= %d, <= %d" line and returns false otherwise. */
bool test_shell_number_guard(VexaString* args, uint8_t min_arg, uint8_t max_arg, uint8_t* arg_out);

/* The state guard, then the number guard. */
bool test_shell_generic_guard(uint8_t state, VexaString* args, uint8_t expected_state, uint8_t min_arg,
                              uint8_t max_arg, uint8_t* arg_out);

/* A row of a named option table; a table ends with a row whose text is NULL. */
typedef struct {
    const char* str_val;
    uint16_t int_val;
} TestShellOption;

/* Looks the first word of args up in options (exact, with case) into *arg_out. Without a word, or with
 * one no row names, prints the red "expected string argument" or "unrecognized variant" line and then
 * the table's names ("available variants:" and each name after two blanks), and returns false. */
bool test_shell_option_guard(VexaString* args, const TestShellOption* options, uint16_t* arg_out);

/* ---- Status and worker threads ---- */

/* Clears *exit, then creates and starts a thread running body(context), stored in *thread. */
void test_shell_thread_start(VexaThread** thread, volatile bool* exit, const char* name, size_t stack_size,
                             VexaThreadCallback body, void* context);

/* Sets *exit (and exit_flags on the thread when not 0, to wake a worker that waits on its flags), joins
 * the thread, frees it and clears *thread. Nothing when *thread is NULL. The thread must not wait on
 * anything but its flags, a bounded sleep and the notifications that give up. */
void test_shell_thread_stop(VexaThread** thread, volatile bool* exit, uint32_t exit_flags);

#ifdef __cplusplus
}
#endif

#endif
