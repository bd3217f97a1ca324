#include "crash_cli.h"

#include <stdio.h>

#include "core/check.h"

void crash_cli_command(PipeSide* pipe, VexaString* args, void* context)
{
    (void)pipe;
    (void)args;
    (void)context;
    printf("No regrets.");
    // The session sees the words before the report takes over.
    fflush(stdout);
    vexa_crash("Crash CLI command invoked");
}
