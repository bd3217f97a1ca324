/* wifi_rf_test: the factory's Wi-Fi RF tests in a nested shell ("wifi_rf_test"). It boots the network
 * processor in transmit-test mode through the client-interface hooks; the operator sets mode, channel,
 * power and rate and runs a test transmission, or collects receive statistics over a count of reports
 * with their average pass and fail percentages, printed above the prompt by a status thread. It tells
 * no service; the NWP is left off when the command ends. Runs in its command thread. */
#ifndef WIFI_RF_TEST_H
#define WIFI_RF_TEST_H

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The command's entry (a row of the command table); returns when the operator has left the shell. */
void wifi_rf_test_command(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif

#endif
