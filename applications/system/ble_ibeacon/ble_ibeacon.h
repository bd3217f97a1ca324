/* ble_ibeacon: while its nested shell ("ibeacon", no subcommands) is open, the device advertises as an
 * iBeacon named "iBeaconQMX", accepts connections and reports them with the peer's signal strength, and
 * advertises again after each disconnection. A worker thread owns the radio from the start to the end of
 * the shell; the NWP stays off after the command. Thread context, but for the SDK callbacks. */
#ifndef BLE_IBEACON_H
#define BLE_IBEACON_H

#include "cli_registry.h"
#include "cli_shell.h"
#include "rsi_ble_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BLETiBeaconApp BLETiBeaconApp;

/* The command's entry (a row of the command table); returns when the operator has left the shell. */
void ble_ibeacon_command(PipeSide* pipe, VexaString* args, void* context);

/* Makes the app and starts its worker, which brings the radio up; never NULL. */
void* ble_ibeacon_app_start(CliShell* shell);
/* Ends the worker (which shuts the NWP down) and frees the app; app_handle must be an app. */
void ble_ibeacon_app_stop(void* app_handle);

/* The SDK callbacks: each copies its event for the worker and sets the worker's flag; nothing once the
 * command has ended. */
void rsi_ble_simple_peripheral_on_conn_status_event(rsi_ble_event_conn_status_t* event);
void rsi_ble_simple_peripheral_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* event);
void rsi_ble_simple_peripheral_on_disconnect_event(rsi_ble_event_disconnect_t* event, uint16_t reason);

#ifdef __cplusplus
}
#endif

#endif
