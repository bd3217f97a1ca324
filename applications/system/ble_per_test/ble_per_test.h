/* ble_per_test: the factory's BLE packet-error-rate test. A nested shell ("ble_per") brings the
 * network processor up with Wi-Fi and BLE and the WLAN radio off, sets the PER parameters, and starts
 * and stops the NWP's PER transmitter or receiver; a status thread prints the NWP's counters above the
 * prompt every 500 ms while a test runs. The NWP stays off after the command. Thread context. */
#ifndef BLE_PER_TEST_H
#define BLE_PER_TEST_H

#include <stdbool.h>
#include <stdint.h>

#include "cli_registry.h"
#include "cli_shell.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BLEPerTestStateIdle = 0,
    BLEPerTestStateTx = 1,
    BLEPerTestStateRx = 2,
} BLEPerTestState;

typedef struct BLEPerTestApp BLEPerTestApp;

/* The command's entry (a row of the command table); returns when the operator has left the shell and
 * everything is released. */
void ble_per_test_command(PipeSide* pipe, VexaString* args, void* context);

/* Brings the radio up and returns the new BLEPerTestApp, or NULL after a failed step (everything
 * already released, the NWP off). Prints its lines above the prompt of shell, giving up on them once the
 * shell has ended. */
void* ble_per_test_app_start(CliShell* shell);

/* Ends the status thread, frees the app and shuts the NWP down; app_handle must be an app. */
void ble_per_test_app_stop(void* app_handle);

/* Start and stop the status thread; the stop does nothing when none runs. */
void ble_per_test_app_show_status_start(void* app_handle);
void ble_per_test_app_show_status_stop(void* app_handle);

/* The parameter subcommands' guard: the state must be expected_state and the first word of args a
 * number in min_arg..max_arg, stored in *arg_out; otherwise a red line and false. */
bool ble_per_test_generic_command_guard(BLEPerTestApp* instance, VexaString* args,
                                        BLEPerTestState expected_state, uint8_t min_arg, uint8_t max_arg,
                                        uint8_t* arg_out);

#ifdef __cplusplus
}
#endif

#endif
