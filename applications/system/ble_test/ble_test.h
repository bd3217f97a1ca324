/* ble_test: the factory's BLE direct test mode. A nested shell (prompt "ble_per") brings the network
 * processor up in BLE-only mode, chooses the RF channel, PHY, payload length and type, and starts and
 * ends the NWP's test transmitter or receiver; ending a receive test reports the packets received. The
 * NWP stays off after the command. Thread context. */
#ifndef BLE_TEST_H
#define BLE_TEST_H

#include <stdbool.h>
#include <stdint.h>

#include "cli_registry.h"
#include "cli_shell.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BLETestStateIdle = 0,
    BLETestStateTx = 1,
    BLETestStateRx = 2,
} BLETestState;

typedef struct BLETestApp BLETestApp;

/* The command's entry (a row of the command table); returns when the operator has left the shell. */
void ble_test_command(PipeSide* pipe, VexaString* args, void* context);

/* Brings the radio up and returns the new BLETestApp, or NULL after a failed step (everything already
 * released, the NWP off). Its lines go above the prompt of shell, given up on once the shell has ended. */
void* ble_test_app_start(CliShell* shell);

/* Frees the app and shuts the NWP down, which ends a running test; app_handle must be an app. */
void ble_test_app_stop(void* app_handle);

/* The parameter subcommands' guard, as ble_per_test's. */
bool ble_test_generic_command_guard(BLETestApp* instance, VexaString* args, BLETestState expected_state,
                                    uint8_t min_arg, uint8_t max_arg, uint8_t* arg_out);

#ifdef __cplusplus
}
#endif

#endif
