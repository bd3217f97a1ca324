#pragma once

// `crash`: says so and crashes the system on purpose, to try the crash report and what follows it.

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

void crash_cli_command(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif
