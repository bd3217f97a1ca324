#include "cli_commands.h"

#include <stdio.h>

#include "applications.h"
#include "cli_args.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/string.h"
#include "core/thread_list.h"
#include "pipe.h"
#include "version.h"
#include "vexa_hal_info.h"

// The table comes with the firmware image; a program without it (a test of these commands) links
// without it and registers no row.
#pragma weak TAMBLE_CLI_COMMANDS
#pragma weak TAMBLE_CLI_COMMANDS_COUNT

namespace {

// Looping commands sleep in slices this long, so Ctrl+C and a closed session are seen within it.
constexpr uint32_t kStopCheckSliceMs = 100;

uint32_t uptime_seconds() {
    return vexa_get_tick() / vexa_kernel_get_tick_frequency();
}

// Sleeps ms, checking the stop test between slices; true when the user or the session asked to stop.
bool sleep_or_stop(PipeSide* pipe, uint32_t ms) {
    while (true) {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
        if (ms == 0) return false;
        const uint32_t slice = ms < kStopCheckSliceMs ? ms : kStopCheckSliceMs;
        vexa_delay_ms(slice);
        ms -= slice;
    }
}

void top_print(VexaThreadList* list, bool in_place) {
    if (in_place) printf("\x1b[1;1H");
    const uint32_t s = uptime_seconds();
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\x1b[0K\r\n", vexa_thread_list_size(list),
           (double)(vexa_thread_list_get_isr_time(list) * 100.0f), (unsigned long)(s / 3600),
           (unsigned long)(s / 60 % 60), (unsigned long)(s % 60));
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\x1b[0K\r\n\x1b[0K\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\x1b[0K\r\n", "AppID", "Name", "State", "Prio",
           "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for (size_t i = 0; i < vexa_thread_list_size(list); i++) {
        const VexaThreadListItem* item = vexa_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\x1b[0K\r\n", item->app_id, item->name,
               item->state, (int)item->priority, (unsigned long)item->stack_address,
               (unsigned long)item->stack_size, (unsigned long)item->stack_min_free, item->heap,
               (double)item->cpu);
    }
    printf("\x1b[0J");
    fflush(stdout);
}

// What the log command streams into: the session's pipe, and the bytes that did not fit.
struct LogStream {
    PipeSide* pipe;
    uint32_t dropped;
};

// Runs in every logging thread (under the log's lock): it takes only what fits now, so a session that
// does not read cannot hold up the threads that log.
void log_stream_handler(const uint8_t* data, size_t size, void* context) {
    auto* stream = static_cast<LogStream*>(context);
    size_t taken = 0;
    if (!vexa_kernel_is_irq_or_masked()) {
        const size_t space = pipe_spaces_available(stream->pipe);
        taken = size < space ? size : space;
        if (taken > 0) taken = pipe_send(stream->pipe, data, taken);
    }
    __atomic_fetch_add(&stream->dropped, (uint32_t)(size - taken), __ATOMIC_RELAXED);
}

void log_print_usage() {
    static const char* const kLines[] = {
        "<log> \u2014 start logging using the current level from the system settings\r",
        "<log error> \u2014 only critical errors and other important messages\r",
        "<log warn> \u2014 non-critical errors and warnings including <log error>\r",
        "<log info> \u2014 non-critical information including <log warn>\r",
        "<log default> \u2014 the default system log level (equivalent to <log info>)\r",
        "<log debug> \u2014 debug information including <log info> (may impact system performance)\r",
        "<log trace> \u2014 system traces including <log debug> (may impact system performance)\r",
    };
    for (const char* line : kLines) printf("%s\n", line);
}

const char* log_level_name(VexaLogLevel level) {
    const char* name = "unknown";
    vexa_log_level_to_string(level, &name);
    return name;
}

}  // namespace

void cli_command_top(PipeSide* pipe, VexaString* args, void* context) {
    (void)context;
    int interval = 1000;
    if (!args_read_int_and_trim(args, &interval)) interval = 1000;

    VexaThreadList* list = vexa_thread_list_alloc();
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        const uint32_t started = vexa_get_tick();
        vexa_thread_enumerate(list);
        top_print(list, interval != 0);
        if (interval <= 0) break;
        // The interval counts from the refresh, so drawing does not stretch it.
        const uint32_t spent_ms = (vexa_get_tick() - started) * 1000U / vexa_kernel_get_tick_frequency();
        const uint32_t wait_ms = spent_ms < (uint32_t)interval ? (uint32_t)interval - spent_ms : 0;
        if (sleep_or_stop(pipe, wait_ms)) break;
    }
    vexa_thread_list_free(list);
}

void cli_command_log(PipeSide* pipe, VexaString* args, void* context) {
    (void)context;
    const VexaLogLevel previous = vexa_log_get_level();
    bool level_set = false;

    VexaString* word = vexa_string_alloc();
    if (args_read_string_and_trim(args, word)) {
        VexaLogLevel level;
        if (!vexa_log_level_from_string(vexa_string_get_cstr(word), &level)) {
            vexa_string_free(word);
            log_print_usage();
            return;
        }
        vexa_log_set_level(level);
        level_set = true;
    }
    vexa_string_free(word);

    printf("Current log level: %s\r\n", log_level_name(vexa_log_get_level()));
    // Said before the stream starts, so the command's own output never races the handler for the pipe.
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout);

    LogStream stream = {pipe, 0};
    const VexaLogHandler handler = {log_stream_handler, &stream};
    vexa_log_add_handler(handler);
    while (!sleep_or_stop(pipe, kStopCheckSliceMs)) {
    }
    vexa_log_remove_handler(handler);
    if (level_set) vexa_log_set_level(previous);

    const uint32_t dropped = __atomic_load_n(&stream.dropped, __ATOMIC_RELAXED);
    if (dropped > 0)
        printf("%lu bytes of log dropped: the session did not keep up\r\n", (unsigned long)dropped);
}

void cli_command_uptime(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    const uint32_t s = uptime_seconds();
    printf("Uptime: %02lud %02luh %02lum %02lus", (unsigned long)(s / 86400), (unsigned long)(s / 3600 % 24),
           (unsigned long)(s / 60 % 60), (unsigned long)(s % 60));
}

void cli_command_free(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}

void cli_command_echo(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)context;
    printf("%s\r\n", vexa_string_get_cstr(args));
}

namespace {

void device_info_print(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

}  // namespace

void cli_command_device_info(PipeSide* pipe, VexaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    vexa_hal_info_get(device_info_print, '_', NULL);
}

void cli_main_motd(void* context) {
    (void)context;
    printf("\x1b[38;2;255;130;0m\r\n");
    printf("\x1b[97mWelcome to VAXO Rim \x1b[93m917\x1b[97m Command Line Interface!\r\n");
    printf("Read the manual: [insert docs link here]\r\n");
    printf("Run `help` or `?` to list available commands\r\n");
    printf("\r\n\x1b[0m");
    const Version* v = version_get();
    if (v != nullptr && v->magic == VERSION_MAGIC) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(v),
               version_get_version(v), version_get_githash(v), version_get_dirty_flag(v) ? "-dirty" : "",
               version_get_builddate(v));
    }
}

void cli_commands_init(CliRegistry* registry) {
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info,
                             NULL);
    if (&TAMBLE_CLI_COMMANDS_COUNT == nullptr) return;
    for (size_t i = 0; i < TAMBLE_CLI_COMMANDS_COUNT; i++) {
        const TambleInternalCommandApplication* row = &TAMBLE_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row->name, row->flags, row->callback, NULL, row->stack_size);
    }
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    vexa_record_create("cli", registry);
}
