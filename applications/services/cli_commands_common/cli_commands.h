#pragma once

// The global command registry (record "cli") and the system's everyday commands, plus the greeting of
// the main shell.

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

// Start hook: makes the global registry, fills it and only then publishes it as record "cli", so a
// shell never sees a partly filled registry.
void cli_on_system_start(void);

// Adds every built row of the compiled-in command table, in table order.
void cli_commands_init(CliRegistry* registry);

// The main shell's greeting, with the firmware's version line.
void cli_main_motd(void* context);

// `top [interval_ms]`: the thread table, redrawn in place every interval (1000 by default) until
// Ctrl+C or a broken pipe; 0 prints one plain snapshot.
void cli_command_top(PipeSide* pipe, VexaString* args, void* context);
// `log [level]`: streams the log to the session until Ctrl+C; a level applies while it runs.
void cli_command_log(PipeSide* pipe, VexaString* args, void* context);
void cli_command_uptime(PipeSide* pipe, VexaString* args, void* context);
void cli_command_free(PipeSide* pipe, VexaString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, VexaString* args, void* context);
void cli_command_echo(PipeSide* pipe, VexaString* args, void* context);
// Prints the device-information pairs, one "key: value" line each.
void cli_command_device_info(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif
