// Channel Cli: the session protocol (Spawn, Disconnect, Data with a status byte of type and length) into
// the shell-over-link service as the link hands each payload over, with the shell it starts. The input
// is a sequence of payloads, each a length byte and its bytes; a Disconnect ends every input, so the next
// starts without a session. Everything the service sends must be well formed.
#include <cstdint>
#include <cstdio>

#include "cli_commands.h"
#include "cli_intercom.h"
#include "cli_registry.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "fuzz_board.h"
#include "fuzz_link.h"
#include "vexa_sim.h"

namespace {

constexpr uint8_t kDisconnect[] = {0x40};

void deliver(std::span<const uint8_t> payload) {
    if (!fuzz::link_deliver(IntercomChannelIdCli, payload)) fuzz::fail("channel Cli is not open");
}

// One status byte (Disconnect with no payload, or Data with 1 to 63 bytes) and exactly its payload.
void check_sent() {
    for (const std::vector<uint8_t>& message : fuzz::link_take_sent(IntercomChannelIdCli)) {
        const unsigned type = message[0] >> 6;
        const size_t length = message[0] & 0x3F;
        if (message.size() != length + 1 || (type != 1 && type != 2) || (type == 1) != (length == 0)) {
            fuzz::fail("the service sent a malformed message");
        }
    }
}

void bring_up() {
    vexa_sim::run_task([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "echo", CliCommandFlagDefault, cli_command_echo, nullptr);
        cli_registry_add_command(registry, "uptime", CliCommandFlagDefault, cli_command_uptime, nullptr);
        vexa_record_create("cli", registry);
        fuzz::link_start();
        vexa_thread_start(vexa_thread_alloc_service("CliIntercomSrv", 2048, cli_intercom_srv, nullptr));
    });
    vexa_sim::run_for(10);
}

}  // namespace

const fuzz::Target fuzz::target = {nullptr, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    fuzz::for_each_message({data, size}, deliver);
    // The session's transmit thread wakes every 100 ms at the latest.
    vexa_delay_ms(5);
    deliver(kDisconnect);
    vexa_delay_ms(150);
    check_sent();
    return 0;
}
