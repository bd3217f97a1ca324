#pragma once

// A named table of shell commands. The global registry (record "cli") holds the system's commands;
// every shell keeps a private one of its built-ins and every nested test shell one of its subcommands.
// All calls may come from any thread (not from interrupts); each takes the registry's recursive mutex.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "cli_enum.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct VexaString VexaString;
typedef struct VexaSemaphore VexaSemaphore;

typedef enum CLI_ENUM8 {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1 << 0,
    CliCommandFlagInsomniaSafe = 1 << 1,
    // The command's thread keeps its own standard input and output instead of the shell's pipe.
    CliCommandFlagDontAttachStdio = 1 << 2,
    // The command runs inside the shell thread; it then reads the keys itself.
    CliCommandFlagUseShellThread = 1 << 3,
    CliCommandFlagExternal = 1 << 4,
    // At most one instance runs at a time, across every shell that uses the registry.
    CliCommandFlagExclusive = 1 << 5,
} CliCommandFlag;

// pipe: the shell's side of its pipe; args: the line after the first space, not trimmed.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, VexaString* args, void* context);

// The stored record, copied out by lookups. Copies share the run semaphore.
typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;            // bytes of stack of the command's thread
    VexaSemaphore* run_semaphore;  // Exclusive commands: maximum 1, count 1 while not running; else NULL
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;
typedef struct CliCommandDict CliCommandDict;

// Stack of the thread of a command added with cli_registry_add_command.
#define CLI_REGISTRY_DEFAULT_STACK_SIZE 4096U

CliRegistry* cli_registry_alloc(void);

// Frees the registry, its names and run semaphores. No command of it may be running.
void cli_registry_free(CliRegistry* registry);

// cli_registry_add_command_ex with the default stack.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);

// Adds a command, or replaces the record of the command of that name. Crashes on a NULL registry, name
// or callback, on a name with a space and on UseShellThread together with DontAttachStdio.
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size);

// Copies the record of the named command into result; false (result untouched) when there is none.
bool cli_registry_get_command(CliRegistry* registry, const VexaString* command, CliRegistryCommand* result);

// Take (waiting forever) and give the registry's recursive mutex; iterate the commands in between.
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);

// The command table, valid between lock and unlock. Iterated in name order with the calls below;
// commands added meanwhile by the same thread may shift the indexes.
CliCommandDict* cli_registry_get_commands(CliRegistry* registry);

size_t cli_command_dict_size(const CliCommandDict* dict);
const VexaString* cli_command_dict_get_name(const CliCommandDict* dict, size_t index);
const CliRegistryCommand* cli_command_dict_get_command(const CliCommandDict* dict, size_t index);

#ifdef __cplusplus
}
#endif
