/* wifi_cli_test: the console's Wi-Fi radio test, one subcommand per call and no nested shell. It boots
 * the network processor in one of five operating modes (wifi_init), shuts it down (wifi_deinit), or
 * scans and prints what it found as a table (wifi_scan). It tells no service: after wifi_init or
 * wifi_deinit the Wi-Fi service's view of the radio is stale. Runs in its command thread. */
#ifndef WIFI_CLI_TEST_H
#define WIFI_CLI_TEST_H

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The command's entry (a row of the command table); prints on the caller's pipe and returns when its
 * subcommand has run (a scan waits up to 10 s for its results). */
void wifi_cli_test_command(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif

#endif
