// The factory's `crypto` command: each line of the input, after "crypto ", typed into the main shell
// with the network processor up as the Wi-Fi service leaves it, through the argument parsing into the
// key store in the network processor's flash and the accelerator's key generation. Every line must be
// answered with the main shell's prompt.
#include <cstdint>
#include <string>

#include "cli_registry.h"
#include "core/record.h"
#include "crypto.h"
#include "fuzz_board.h"
#include "fuzz_shell.h"
#include "sl_mbedtls.h"
#include "sl_wifi.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"
#include "wifi_config.h"

namespace {

// A wipe erases a partition and a CSR takes a key generation and a signature.
constexpr uint32_t kAnswerWithinMs = 10000;

void early() {
    SystemInit();
    sl_mbedtls_init();
}

void bring_up() {
    vexa_sim::run_task([] {
        if (sl_wifi_init(&wifi_config_client, nullptr, sl_wifi_default_event_handler) != SL_STATUS_OK)
            fuzz::fail("the network processor did not start");
        vexa_record_create("wifi", nullptr);
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "crypto", CliCommandFlagDefault, crypto_command, nullptr, 4096);
        fuzz::shell_start(registry);
    });
}

}  // namespace

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    fuzz::shell_wait_for_first_prompt();
    fuzz::for_each_line(data, size, [](const std::string& line) {
        fuzz::shell_type("crypto " + line + "\r", {fuzz::kMainPrompt}, kAnswerWithinMs);
    });
    return 0;
}
