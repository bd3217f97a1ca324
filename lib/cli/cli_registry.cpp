#include "cli_registry.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/check.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/string.h"

namespace {

struct CliCommandDictEntry {
    VexaString* name;
    CliRegistryCommand command;
};

}  // namespace

// Kept sorted by name, so help and completion list the commands in a stable, readable order and a
// lookup is a binary search.
struct CliCommandDict {
    std::vector<CliCommandDictEntry> entries;
};

struct CliRegistry {
    CliCommandDict commands;
    VexaMutex* mutex;  // recursive: a command may add commands while the same thread iterates
    // Run semaphores of replaced Exclusive commands: a running instance may still give its one back.
    std::vector<VexaSemaphore*> retired_semaphores;
};

namespace {

std::vector<CliCommandDictEntry>::iterator cli_command_dict_find(CliCommandDict& dict, const char* name) {
    return std::lower_bound(dict.entries.begin(), dict.entries.end(), name,
                            [](const CliCommandDictEntry& entry, const char* key) {
                                return vexa_string_cmp_str(entry.name, key) < 0;
                            });
}

bool cli_command_dict_is_at(CliCommandDict& dict, std::vector<CliCommandDictEntry>::iterator it,
                            const char* name) {
    return it != dict.entries.end() && vexa_string_cmp_str(it->name, name) == 0;
}

}  // namespace

CliRegistry* cli_registry_alloc(void) {
    CliRegistry* registry = new CliRegistry{};
    registry->mutex = vexa_mutex_alloc(VexaMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    vexa_check(registry);
    cli_registry_lock(registry);
    for (CliCommandDictEntry& entry : registry->commands.entries) {
        vexa_string_free(entry.name);
        if (entry.command.run_semaphore) vexa_semaphore_free(entry.command.run_semaphore);
    }
    for (VexaSemaphore* semaphore : registry->retired_semaphores) {
        vexa_semaphore_free(semaphore);
    }
    cli_registry_unlock(registry);
    vexa_mutex_free(registry->mutex);
    delete registry;
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_REGISTRY_DEFAULT_STACK_SIZE);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size) {
    vexa_check(registry);
    vexa_check(name);
    vexa_check(callback);
    vexa_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    vexa_check(strchr(name, ' ') == NULL);

    VexaSemaphore* run_semaphore = NULL;
    if (flags & CliCommandFlagExclusive) {
        run_semaphore = vexa_semaphore_alloc(1, 1);
    }
    const CliRegistryCommand command = {context, callback, flags, stack_size, run_semaphore};

    cli_registry_lock(registry);
    CliCommandDict& dict = registry->commands;
    auto it = cli_command_dict_find(dict, name);
    if (cli_command_dict_is_at(dict, it, name)) {
        if (it->command.run_semaphore) registry->retired_semaphores.push_back(it->command.run_semaphore);
        it->command = command;
    } else {
        dict.entries.insert(it, {vexa_string_alloc_set_str(name), command});
    }
    cli_registry_unlock(registry);
}

bool cli_registry_get_command(CliRegistry* registry, const VexaString* command, CliRegistryCommand* result) {
    vexa_check(registry);
    vexa_check(command);
    vexa_check(result);

    cli_registry_lock(registry);
    CliCommandDict& dict = registry->commands;
    const char* name = vexa_string_get_cstr(command);
    auto it = cli_command_dict_find(dict, name);
    const bool found = cli_command_dict_is_at(dict, it, name);
    if (found) *result = it->command;
    cli_registry_unlock(registry);
    return found;
}

void cli_registry_lock(CliRegistry* registry) {
    vexa_check(registry);
    vexa_check(vexa_mutex_acquire(registry->mutex, VexaWaitForever) == VexaStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    vexa_check(registry);
    vexa_check(vexa_mutex_release(registry->mutex) == VexaStatusOk);
}

CliCommandDict* cli_registry_get_commands(CliRegistry* registry) {
    vexa_check(registry);
    return &registry->commands;
}

size_t cli_command_dict_size(const CliCommandDict* dict) {
    vexa_check(dict);
    return dict->entries.size();
}

const VexaString* cli_command_dict_get_name(const CliCommandDict* dict, size_t index) {
    vexa_check(dict);
    vexa_check(index < dict->entries.size());
    return dict->entries[index].name;
}

const CliRegistryCommand* cli_command_dict_get_command(const CliCommandDict* dict, size_t index) {
    vexa_check(dict);
    vexa_check(index < dict->entries.size());
    return &dict->entries[index].command;
}
