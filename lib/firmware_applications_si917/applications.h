/* The compiled-in tables of what runs: the services, the start hooks and the shell commands. The build
 * generates them (the file `applications`) from applications.tables with the rows whose application is
 * built; each table is an array with a separate count, and only the first count rows exist. */
#ifndef APPLICATIONS_H
#define APPLICATIONS_H

#include <stddef.h>
#include <stdint.h>

#include "cli_registry.h"
#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A service: its thread body must never return. */
typedef struct {
    VexaThreadCallback app;
    const char* name;  /* the thread's name */
    const char* appid; /* the application id given to the thread */
    size_t stack_size;
} TambleInternalApplication;

/* A start hook, run once in its own "Hook thread". */
typedef struct {
    void (*callback)(void);
    size_t stack_size;
} TambleInternalOnStartHook;

/* A command of the global registry; each invocation runs in a thread of stack_size bytes. */
typedef struct {
    CliCommandExecuteCallback callback;
    const char* name; /* as typed in the shell */
    size_t stack_size;
    CliCommandFlag flags;
} TambleInternalCommandApplication;

extern const TambleInternalApplication TAMBLE_SERVICES[];
extern const size_t TAMBLE_SERVICES_COUNT;
extern const TambleInternalOnStartHook TAMBLE_ON_SYSTEM_START[];
extern const size_t TAMBLE_ON_SYSTEM_START_COUNT;
extern const TambleInternalCommandApplication TAMBLE_CLI_COMMANDS[];
extern const size_t TAMBLE_CLI_COMMANDS_COUNT;

#ifdef __cplusplus
}
#endif

#endif
