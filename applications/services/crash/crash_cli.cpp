#include "crash_cli.h"

#include <stdio.h>

#include "core/check.h"
#include "core/kernel.h"
#include "pipe.h"

namespace {

constexpr uint32_t kFlushLimitMs = 250;
constexpr uint32_t kLinkMs = 20;

}  // namespace

void crash_cli_command(PipeSide* pipe, VexaString* args, void* context) {
    (void)args;
    (void)context;
    printf("No regrets.");
    fflush(stdout);
    // The session sees the words before the halt: its transmit thread takes them from the pipe, and the
    // link carries a frame in about a millisecond. Bounded, so a session nobody reads cannot hold the
    // crash off.
    const uint32_t start = vexa_get_tick();
    while (pipe_bytes_unread(pipe) > 0 && vexa_get_tick() - start < vexa_ms_to_ticks(kFlushLimitMs)) {
        vexa_delay_tick(1);
    }
    vexa_delay_ms(kLinkMs);
    vexa_crash("Crash CLI command invoked");
}
