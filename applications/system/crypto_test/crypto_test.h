/* crypto_test: the self-test of the crypto services, in a nested shell ("crypto_test") with six
 * subcommands that each run fixed known-answer or encrypt-and-decrypt tests and print every input,
 * output and verdict: aes, ecdsa, hmac and sha through the crypto layer on the network processor (plain
 * and wrapped keys), mbedtls_edsa through PSA, and csr through the CSR writer. Its keys are test vectors,
 * volatile in PSA and never stored. The command waits at its start until record "wifi" exists. */
#ifndef CRYPTO_TEST_H
#define CRYPTO_TEST_H

#include <stdint.h>

#include "cli_registry.h"
#include "cli_shell.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The command's entry (a row of the command table); returns when the operator has left the shell. */
void crypto_test_command(PipeSide* pipe, VexaString* args, void* context);

/* Holds record "wifi" open and returns the app; the stop releases both. */
void* crypto_test_app_start(CliShell* shell);
void crypto_test_app_stop(void* app_handle);

/* The subcommands; none takes arguments or context. */
void crypto_aes_command(PipeSide* pipe, VexaString* args, void* context);
void crypto_ecdsa_command(PipeSide* pipe, VexaString* args, void* context);
void crypto_hmac_command(PipeSide* pipe, VexaString* args, void* context);
void crypto_sha_command(PipeSide* pipe, VexaString* args, void* context);
void crypto_mbedtls_edsa_command(PipeSide* pipe, VexaString* args, void* context);
void crypto_csr_command(PipeSide* pipe, VexaString* args, void* context);

/* The tag, each byte as "%02X", then a line end. */
void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, uint16_t length);
/* The tag, each byte as a character (a zero byte as "[00]"), then a line end. */
void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, uint16_t length);
/* wrapped, as the crypto layer's key wrap returned it; false, after the red failure line, when the
 * network processor refused (it is off after a radio test command). The test goes on either way. */
bool crypto_common_check_wrap(bool wrapped);

#ifdef __cplusplus
}
#endif

#endif
