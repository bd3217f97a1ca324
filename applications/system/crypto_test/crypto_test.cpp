// The command body, its start and stop, and the printers the subcommands share.
#include "crypto_test.h"

#include <stdio.h>

#include "core/log.h"
#include "core/record.h"
#include "core/string.h"
#include "test_shell.h"

namespace {

constexpr const char* kTag = "CryptoTestApp";

struct CryptoTestApp {
    VexaString* msg;
    CliShell* shell;
};

CryptoTestApp* crypto_test_app_instance;

void crypto_test_motd(void*) {
    puts("\r\n+-------------------------------+\r");
    puts("| Welcome to crypto test shell! |\r");
    puts("+-------------------------------+\r\n\r");
}

constexpr TestShellCommand kCommands[] = {
    {"aes", crypto_aes_command},
    {"ecdsa", crypto_ecdsa_command},
    {"hmac", crypto_hmac_command},
    {"sha", crypto_sha_command},
    {"mbedtls_edsa", crypto_mbedtls_edsa_command},
    {"csr", crypto_csr_command},
};

// The start runs before the shell: the banner follows the wait for the network processor's start.
constexpr TestShellSpec kSpec = {
    "crypto_test",
    crypto_test_motd,
    TestShellStartBeforeShell,
    crypto_test_app_start,
    crypto_test_app_stop,
    false,
    true,
    kCommands,
    sizeof kCommands / sizeof kCommands[0],
    false,
};

}  // namespace

extern "C" {

void* crypto_test_app_start(CliShell* shell) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Starting");
    // Exists once the Wi-Fi service has tried to start the network processor, which serves the layer.
    vexa_record_open("wifi");
    crypto_test_app_instance = new CryptoTestApp{vexa_string_alloc(), shell};
    return crypto_test_app_instance;
}

void crypto_test_app_stop(void* app_handle) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Stopping");
    CryptoTestApp* app = static_cast<CryptoTestApp*>(app_handle);
    vexa_string_free(app->msg);
    delete app;
    crypto_test_app_instance = nullptr;
    vexa_record_close("wifi");
}

void crypto_test_command(PipeSide* pipe, VexaString*, void*) {
    test_shell_run(pipe, &kSpec);
}

void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, uint16_t length) {
    printf("%s", tag);
    for (uint16_t i = 0; i < length; i++) printf("%02X", buffer[i]);
    puts("\r");
}

void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, uint16_t length) {
    printf("%s", tag);
    for (uint16_t i = 0; i < length; i++) {
        if (buffer[i] == 0) {
            printf("[00]");
        } else {
            putchar(buffer[i]);
        }
    }
    puts("\r");
}

bool crypto_common_check_wrap(bool wrapped) {
    if (!wrapped) printf("\x1b[31mKey wrap failed: the network processor refused\r\n\x1b[0m");
    return wrapped;
}

}  // extern "C"
