#include "cli_shell.h"

#include <stdio.h>

#include "cli_args.h"
#include "cli_shell_completions.h"
#include "cli_shell_i.h"
#include "cli_shell_line.h"
#include "core/api_lock.h"
#include "core/check.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/semaphore.h"
#include "core/string.h"
#include "core/thread.h"
#include "pipe.h"

#define TAG "CliShell"

namespace {

constexpr size_t kShellStackSize = 4096;
constexpr size_t kApiQueueDepth = 4;
// A lone ESC is told from the start of a sequence by this much silence after it.
constexpr uint32_t kEscapeTimeoutMs = 10;
constexpr const char* kNotificationPrompt = "notification";
// How often a caller that may give up looks at its reasons to while the shell has not served it.
constexpr uint32_t kNotificationPollMs = 10;

}  // namespace

typedef enum CLI_ENUM8 {
    CliShellApiRequestTypeNotification = 0,
    CliShellApiRequestTypeReleaseCommands = 1,
} CliShellApiRequestType;

// Shared by its caller and the shell thread, and freed by the last of the two to let go: a caller that
// gives up leaves a request that the shell can still serve or drop.
struct CliShellApiRequest {
    CliShellApiRequestType type;
    VexaApiLock api_lock;
    VexaString* notification;  // the shell's copy of the caller's message
    uint8_t holders;           // changed only with the scheduler held off
    bool printed;              // set before the lock: false when the shell dropped the request
};

struct CliCommandThreadData {
    CliRegistryCommand* command;
    PipeSide* pipe;
    VexaString* args;
};

struct CliShell {
    CliShellMotd motd;
    void* callback_context;  // passed to motd
    bool free_pipe_on_exit;
    CliRegistry* registries[CliShellRegistryIdMAX];
    const CliCommandExternalConfig* ext_config;
    VexaThread* thread;
    const char* prompt;           // not copied; NULL until set
    VexaMessageQueue* api_queue;  // of CliShellApiRequest
    VexaEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    VexaEventLoopTimer* ansi_parsing_timer;  // one-shot escape timeout
    void* components[CliShellComponentMAX];
    PipeSide* pipe;
    bool commands_held;        // until the owner's release; shell thread only once started
    VexaString* waiting_line;  // the line typed while held, NULL when none waits
};

namespace {

const CliShellKeyComboSet* const kComponentKeys[CliShellComponentMAX] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

CliShellLine* cli_shell_line_of(CliShell* shell) {
    return static_cast<CliShellLine*>(shell->components[CliShellComponentLine]);
}

CliShellCompletions* cli_shell_completions_of(CliShell* shell) {
    return static_cast<CliShellCompletions*>(shell->components[CliShellComponentCompletions]);
}

// Offers the key to the components in order; the first action that consumes it ends the search.
void cli_shell_handle_key(CliShell* shell, CliAnsiParserResult parsed) {
    if (!parsed.is_done || parsed.result.key == CliKeyUnrecognized) return;
    const CliKeyCombo combo = parsed.result;

    for (size_t c = 0; c < CliShellComponentMAX; c++) {
        const CliShellKeyComboSet* set = kComponentKeys[c];
        void* component = shell->components[c];
        for (size_t i = 0; i < set->count; i++) {
            const CliShellKeyComboRecord& record = set->records[i];
            if (record.combo.modifiers == combo.modifiers && record.combo.key == combo.key &&
                record.action(combo, component)) {
                return;
            }
        }
        if (set->fallback && set->fallback(combo, component)) return;
    }
}

void cli_shell_data_available(PipeSide*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    vexa_event_loop_timer_start(shell->ansi_parsing_timer, kEscapeTimeoutMs);
    const int c = getchar();
    vexa_assert(c >= 0);
    cli_shell_handle_key(shell, cli_ansi_parser_feed(shell->ansi_parser, static_cast<char>(c)));
}

void cli_shell_escape_timeout(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    cli_shell_handle_key(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

// Input sent before the other side went away is still handled: the loop stops once it is read.
void cli_shell_pipe_broken(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    if (pipe_bytes_available(pipe) == 0) vexa_event_loop_stop(shell->event_loop);
}

void cli_shell_install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, cli_shell_data_available, 0);
    pipe_set_broken_callback(shell->pipe, cli_shell_pipe_broken, 0);
}

void cli_shell_detach_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    vexa_thread_set_stdout_callback(NULL, NULL);
    vexa_thread_set_stdin_callback(NULL, NULL);
}

void cli_shell_print_notification(CliShell* shell, const VexaString* message) {
    const char* prompt = shell->prompt ? shell->prompt : kNotificationPrompt;
    const char* text = vexa_string_get_cstr(message);
    const size_t length = vexa_string_size(message);

    printf("\x1b[1G");
    size_t start = 0;
    for (;;) {
        size_t end = vexa_string_search_str(message, "\r\n", start);
        if (end > length) end = length;
        printf("\x1b[96m[%s]\x1b[0m %.*s\x1b[0m\x1b[0K\r\n", prompt, static_cast<int>(end - start),
               text + start);
        if (end == length) break;
        start = end + 2;
    }
    if (shell->waiting_line) return;
    cli_shell_line_full_rerender(cli_shell_line_of(shell));
    cli_shell_completions_full_rerender(cli_shell_completions_of(shell));
}

// holders: the shell, and the caller when it waits for the answer.
CliShellApiRequest* cli_shell_request_alloc(CliShellApiRequestType type, const VexaString* message,
                                            uint8_t holders) {
    return new CliShellApiRequest{type, vexa_api_lock_alloc(),
                                  message ? vexa_string_alloc_set(message) : vexa_string_alloc(), holders,
                                  false};
}

void cli_shell_request_release(CliShellApiRequest* request) {
    const int32_t locked = vexa_kernel_lock();
    const bool last = --request->holders == 0;
    vexa_kernel_restore_lock(locked);
    if (!last) return;
    vexa_event_flag_free(request->api_lock);
    vexa_string_free(request->notification);
    delete request;
}

// The shell's side of a request: the bit tells a waiting caller it was served (or dropped).
void cli_shell_request_done(CliShellApiRequest* request) {
    vexa_api_lock_unlock(request->api_lock);
    cli_shell_request_release(request);
}

// The release: the line that waited runs now, then the prompt comes and the keys after it are read.
void cli_shell_run_waiting_line(CliShell* shell) {
    shell->commands_held = false;
    VexaString* line = shell->waiting_line;
    if (line == NULL) return;
    shell->waiting_line = NULL;
    cli_shell_execute_command(shell, line);
    vexa_string_free(line);
    cli_shell_line_prompt(cli_shell_line_of(shell));
    pipe_set_data_arrived_callback(shell->pipe, cli_shell_data_available, 0);
}

void cli_shell_process_api_request(VexaEventLoopObject queue, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    CliShellApiRequest* request;
    vexa_check(vexa_message_queue_get(static_cast<VexaMessageQueue*>(queue), &request, 0) == VexaStatusOk);
    if (request->type == CliShellApiRequestTypeNotification) {
        cli_shell_print_notification(shell, request->notification);
        request->printed = true;
    } else if (request->type == CliShellApiRequestTypeReleaseCommands) {
        cli_shell_run_waiting_line(shell);
    }
    cli_shell_request_done(request);
}

// Requests the shell will never serve: its thread has ended, or is about to be freed.
void cli_shell_drop_api_requests(CliShell* shell) {
    CliShellApiRequest* request;
    while (vexa_message_queue_get(shell->api_queue, &request, 0) == VexaStatusOk)
        cli_shell_request_done(request);
}

bool cli_shell_serves_requests(CliShell* shell) {
    const VexaThreadState state = vexa_thread_get_state(shell->thread);
    return state == VexaThreadStateStarting || state == VexaThreadStateRunning;
}

int32_t cli_command_thread(void* context) {
    CliCommandThreadData* data = static_cast<CliCommandThreadData*>(context);
    if (!(data->command->flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(data->pipe);
    data->command->execute_callback(data->pipe, data->args, data->command->context);
    fflush(stdout);
    return 0;
}

// Runs a command in a thread of its own while the shell waits: the command then owns the pipe, and
// keys typed meanwhile (Ctrl+C) reach it instead of the line editor.
void cli_shell_run_command_thread(CliShell* shell, const VexaString* name, CliRegistryCommand* command,
                                  VexaString* args) {
    cli_shell_detach_pipe(shell);
    CliCommandThreadData data = {command, shell->pipe, args};
    VexaThread* thread =
        vexa_thread_alloc_ex(vexa_string_get_cstr(name), command->stack_depth, cli_command_thread, &data);
    vexa_thread_start(thread);
    vexa_thread_join(thread);
    vexa_thread_free(thread);
    cli_shell_install_pipe(shell);
}

void cli_shell_command_help(PipeSide*, VexaString*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);

    printf("Available commands:\r\n\x1b[32m");
    size_t printed = 0;
    for (size_t r = 0; r < CliShellRegistryIdMAX; r++) {
        CliRegistry* registry = shell->registries[r];
        cli_registry_lock(registry);
        const CliCommandDict* commands = cli_registry_get_commands(registry);
        for (size_t i = 0; i < cli_command_dict_size(commands); i++) {
            printf("%-30s", vexa_string_get_cstr(cli_command_dict_get_name(commands, i)));
            if (++printed % 3 == 0) printf("\r\n");
        }
        cli_registry_unlock(registry);
    }
    if (shell->ext_config) {
        printf(
            "\x1b[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    }
    printf("\x1b[0m\r\n");
    printf("Each command's arguments and output are described in the device's user manual.");
}

void cli_shell_command_exit(PipeSide*, VexaString*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(cli_shell_line_of(shell));
    vexa_event_loop_stop(shell->event_loop);
}

CliRegistry* cli_shell_builtin_registry_alloc(CliShell* shell) {
    CliRegistry* registry = cli_registry_alloc();
    const CliCommandFlag flags =
        static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(registry, "help", flags, cli_shell_command_help, shell);
    cli_registry_add_command(registry, "?", flags, cli_shell_command_help, shell);
    cli_registry_add_command(registry, "exit", flags, cli_shell_command_exit, shell);
    return registry;
}

int32_t cli_shell_thread(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);

    if (pipe_state(shell->pipe) == PipeStateBroken) {
        if (shell->free_pipe_on_exit) pipe_free(shell->pipe);
        return 0;
    }

    shell->registries[CliShellRegistryIdBuiltinCommands] = cli_shell_builtin_registry_alloc(shell);
    CliShellLine* line = cli_shell_line_alloc(shell);
    shell->components[CliShellComponentLine] = line;
    shell->components[CliShellComponentCompletions] =
        cli_shell_completions_alloc(shell->registries, shell, line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = vexa_event_loop_alloc();
    shell->ansi_parsing_timer = vexa_event_loop_timer_alloc(shell->event_loop, cli_shell_escape_timeout,
                                                            VexaEventLoopTimerTypeOnce, shell);
    vexa_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, VexaEventLoopEventIn,
                                            cli_shell_process_api_request, shell);
    cli_shell_install_pipe(shell);

    vexa_log_print_format(VexaLogLevelDebug, TAG, "Started");
    shell->motd(shell->callback_context);
    cli_shell_line_prompt(line);

    vexa_event_loop_run(shell->event_loop);

    vexa_log_print_format(VexaLogLevelDebug, TAG, "Stopped");
    vexa_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    cli_shell_drop_api_requests(shell);
    cli_shell_completions_free(cli_shell_completions_of(shell));
    cli_shell_line_free(line);
    shell->components[CliShellComponentCompletions] = NULL;
    shell->components[CliShellComponentLine] = NULL;
    cli_shell_detach_pipe(shell);
    vexa_event_loop_timer_free(shell->ansi_parsing_timer);
    shell->ansi_parsing_timer = NULL;
    vexa_event_loop_free(shell->event_loop);
    shell->event_loop = NULL;
    cli_ansi_parser_free(shell->ansi_parser);
    shell->ansi_parser = NULL;
    cli_registry_free(shell->registries[CliShellRegistryIdBuiltinCommands]);
    shell->registries[CliShellRegistryIdBuiltinCommands] = NULL;
    if (shell->waiting_line) vexa_string_free(shell->waiting_line);
    shell->waiting_line = NULL;
    if (shell->free_pipe_on_exit) pipe_free(shell->pipe);
    return 0;
}

void cli_shell_check_stopped(CliShell* shell) {
    vexa_check(shell);
    vexa_check(vexa_thread_get_state(shell->thread) == VexaThreadStateStopped);
}

}  // namespace

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    vexa_check(motd);
    vexa_check(pipe);
    vexa_check(registry);

    CliShell* shell = new CliShell{};
    shell->motd = motd;
    shell->callback_context = context;
    shell->registries[CliShellRegistryIdGlobal] = registry;
    shell->ext_config = ext_config;
    shell->pipe = pipe;
    shell->api_queue = vexa_message_queue_alloc(kApiQueueDepth, sizeof(CliShellApiRequest*));
    shell->thread = vexa_thread_alloc_ex("CliShell", kShellStackSize, cli_shell_thread, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    cli_shell_check_stopped(shell);
    cli_shell_drop_api_requests(shell);
    vexa_message_queue_free(shell->api_queue);
    vexa_thread_free(shell->thread);
    delete shell;
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    cli_shell_check_stopped(shell);
    shell->prompt = prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    cli_shell_check_stopped(shell);
    shell->free_pipe_on_exit = true;
}

void cli_shell_hold_commands(CliShell* shell) {
    cli_shell_check_stopped(shell);
    shell->commands_held = true;
}

void cli_shell_release_commands(CliShell* shell) {
    vexa_check(shell);
    CliShellApiRequest* request = cli_shell_request_alloc(CliShellApiRequestTypeReleaseCommands, nullptr, 1);
    // A shell that has ended (its pipe broke before it began) runs nothing any more.
    while (vexa_message_queue_put(shell->api_queue, &request, kNotificationPollMs) != VexaStatusOk) {
        if (!cli_shell_serves_requests(shell)) {
            cli_shell_request_release(request);
            return;
        }
    }
}

bool cli_shell_line_waits(CliShell* shell) {
    return shell->waiting_line != NULL;
}

void cli_shell_start(CliShell* shell) {
    vexa_check(shell);
    vexa_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    vexa_check(shell);
    vexa_thread_join(shell->thread);
}

const char* cli_shell_get_prompt(CliShell* shell) {
    vexa_check(shell);
    return shell->prompt;
}

void cli_shell_execute_command(CliShell* shell, VexaString* command) {
    vexa_check(shell);
    vexa_check(command);

    const size_t length = vexa_string_size(command);
    const size_t space = args_get_first_word_length(command);
    VexaString* name = vexa_string_alloc();
    VexaString* args = vexa_string_alloc();
    vexa_string_set_n(name, command, 0, space);
    if (space < length) vexa_string_set_n(args, command, space + 1, length - space - 1);

    // The owner's registry first: its names stand over the built-ins'.
    CliRegistryCommand found;
    const bool owners = cli_registry_get_command(shell->registries[CliShellRegistryIdGlobal], name, &found);
    const bool builtin = !owners && cli_registry_get_command(
                                        shell->registries[CliShellRegistryIdBuiltinCommands], name, &found);
    if (shell->commands_held && !builtin) {
        // Kept for the release; what is typed after it waits in the pipe.
        shell->waiting_line = vexa_string_alloc_set(command);
        pipe_set_data_arrived_callback(shell->pipe, NULL, 0);
    } else if (!owners && !builtin) {
        printf("\x1b[31mcould not find command `%s`, try `help`\x1b[0m", vexa_string_get_cstr(name));
    } else if (found.run_semaphore && vexa_semaphore_acquire(found.run_semaphore, 0) != VexaStatusOk) {
        // Refused: the running instance keeps the semaphore until it ends.
        printf(
            "\x1b[31mcommand `%s` can only be run once, try closing other instances of the CLI shell\x1b[0m",
            vexa_string_get_cstr(name));
    } else {
        if (found.flags & CliCommandFlagUseShellThread) {
            found.execute_callback(shell->pipe, args, found.context);
        } else {
            cli_shell_run_command_thread(shell, name, &found, args);
        }
        if (found.run_semaphore) vexa_semaphore_release(found.run_semaphore);
    }

    vexa_string_free(name);
    vexa_string_free(args);
}

void cli_shell_notification_print(CliShell* shell, VexaString* message) {
    vexa_check(shell);
    vexa_check(message);
    CliShellApiRequest* request = cli_shell_request_alloc(CliShellApiRequestTypeNotification, message, 2);
    vexa_check(vexa_message_queue_put(shell->api_queue, &request, 0) == VexaStatusOk);
    const uint32_t result =
        vexa_event_flag_wait(request->api_lock, VEXA_API_LOCK_EVENT, VexaFlagWaitAny, VexaWaitForever);
    vexa_check((result & VexaFlagError) == 0);
    cli_shell_request_release(request);
}

bool cli_shell_notification_print_or_give_up(CliShell* shell, const VexaString* message,
                                             const volatile bool* give_up) {
    vexa_check(shell);
    vexa_check(message);
    auto giving_up = [&] { return (give_up && *give_up) || !cli_shell_serves_requests(shell); };
    CliShellApiRequest* request = cli_shell_request_alloc(CliShellApiRequestTypeNotification, message, 2);
    bool queued = false;
    bool printed = false;
    for (;;) {
        if (!queued) {
            queued = vexa_message_queue_put(shell->api_queue, &request, 0) == VexaStatusOk;
            // Never queued: the shell's hold is the caller's to let go too.
            if (!queued && giving_up()) {
                cli_shell_request_release(request);
                break;
            }
        }
        if (queued) {
            const uint32_t result =
                vexa_event_flag_wait(request->api_lock, VEXA_API_LOCK_EVENT,
                                     VexaFlagWaitAny | VexaFlagNoClear, kNotificationPollMs);
            if ((result & VexaFlagError) == 0) {
                printed = request->printed;
                break;
            }
            if (giving_up()) break;
        } else {
            vexa_delay_ms(kNotificationPollMs);
        }
    }
    cli_shell_request_release(request);
    return printed;
}
