#include "test_shell.h"

#include <stdio.h>

#include "cli_args.h"
#include "core/check.h"
#include "core/string.h"

namespace {

void test_shell_register(CliRegistry* registry, const TestShellSpec* spec, void* app) {
    void* context = spec->commands_without_context ? NULL : app;
    for (size_t i = 0; i < spec->command_count; i++) {
        cli_registry_add_command(registry, spec->commands[i].name, CliCommandFlagDefault,
                                 spec->commands[i].callback, context);
    }
}

// A command without a start has its subcommands from the beginning; one whose start failed has none.
void* test_shell_start(CliShell* shell, CliRegistry* registry, const TestShellSpec* spec, bool* started) {
    void* app = spec->start ? spec->start(shell) : NULL;
    *started = spec->start == NULL || app != NULL;
    if (*started || spec->commands_after_failed_start) test_shell_register(registry, spec, app);
    return app;
}

}  // namespace

extern "C" {

void test_shell_run(PipeSide* pipe, const TestShellSpec* spec) {
    vexa_check(pipe && spec && spec->prompt && spec->motd);
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(spec->motd, NULL, pipe, registry, NULL);
    cli_shell_set_prompt(shell, spec->prompt);

    bool started = false;
    void* app = NULL;
    if (spec->order == TestShellStartBeforeShell) {
        app = test_shell_start(shell, registry, spec, &started);
        cli_shell_start(shell);
    } else {
        // A subcommand typed before it is registered waits for it instead of not being found.
        cli_shell_hold_commands(shell);
        cli_shell_start(shell);
        app = test_shell_start(shell, registry, spec, &started);
        cli_shell_release_commands(shell);
    }
    cli_shell_join(shell);

    if (spec->stop && (app != NULL || spec->stop_without_app)) spec->stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

bool test_shell_require_app(const void* app) {
    if (app != NULL) return true;
    test_shell_print_red("test not started\r\n");
    return false;
}

bool test_shell_notify(CliShell* shell, VexaString* msg, const volatile bool* exit, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vexa_string_vprintf(msg, format, arguments);
    va_end(arguments);
    return cli_shell_notification_print_or_give_up(shell, msg, exit);
}

void test_shell_print_red(const char* format, ...) {
    VexaString* text = vexa_string_alloc();
    va_list arguments;
    va_start(arguments, format);
    vexa_string_vprintf(text, format, arguments);
    va_end(arguments);
    printf("\x1b[31m%s\x1b[0m", vexa_string_get_cstr(text));
    vexa_string_free(text);
}

bool test_shell_state_guard(uint8_t state, uint8_t expected_state) {
    if (state == expected_state) return true;
    test_shell_print_red("invalid state %d; expected to be in state %d\r\n", state, expected_state);
    return false;
}

bool test_shell_number_guard(VexaString* args, uint8_t min_arg, uint8_t max_arg, uint8_t* arg_out) {
    int value = 0;
    if (!args_read_int_and_trim(args, &value)) {
        test_shell_print_red("expected numeric argument\r\n");
        return false;
    }
    if (value < min_arg || value > max_arg) {
        test_shell_print_red("argument out of bounds; expected >= %d, <= %d\r\n", min_arg, max_arg);
        return false;
    }
    *arg_out = static_cast<uint8_t>(value);
    return true;
}

bool test_shell_generic_guard(uint8_t state, VexaString* args, uint8_t expected_state, uint8_t min_arg,
                              uint8_t max_arg, uint8_t* arg_out) {
    return test_shell_state_guard(state, expected_state) &&
           test_shell_number_guard(args, min_arg, max_arg, arg_out);
}

bool test_shell_option_guard(VexaString* args, const TestShellOption* options, uint16_t* arg_out) {
    VexaString* word = vexa_string_alloc();
    bool found = false;
    if (!args_read_string_and_trim(args, word)) {
        test_shell_print_red("expected string argument\r\n");
    } else {
        for (const TestShellOption* row = options; row->str_val != NULL; row++) {
            if (vexa_string_cmp_str(word, row->str_val) == 0) {
                *arg_out = row->int_val;
                found = true;
                break;
            }
        }
        if (!found) test_shell_print_red("unrecognized variant\r\n");
    }
    vexa_string_free(word);
    if (found) return true;
    puts("available variants:\r");
    for (const TestShellOption* row = options; row->str_val != NULL; row++) printf("  %s", row->str_val);
    puts("\r");
    return false;
}

void test_shell_thread_start(VexaThread** thread, volatile bool* exit, const char* name, size_t stack_size,
                             VexaThreadCallback body, void* context) {
    vexa_check(thread && *thread == NULL && exit);
    *exit = false;
    *thread = vexa_thread_alloc_ex(name, stack_size, body, context);
    vexa_thread_start(*thread);
}

void test_shell_thread_stop(VexaThread** thread, volatile bool* exit, uint32_t exit_flags) {
    vexa_check(thread && exit);
    if (*thread == NULL) return;
    *exit = true;
    if (exit_flags != 0) vexa_thread_flags_set(vexa_thread_get_id(*thread), exit_flags);
    vexa_thread_join(*thread);
    vexa_thread_free(*thread);
    *thread = NULL;
}

}  // extern "C"
