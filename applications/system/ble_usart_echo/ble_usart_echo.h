/* ble_usart_echo: while its nested shell ("ble_usart") is open, the device is a connectable BLE
 * peripheral named "QMX_Usart_Echo" with a serial-over-BLE service: what a peer writes to the receive
 * characteristic comes back as a notification of the transmit characteristic, and every radio event is
 * reported above the prompt. A worker thread owns the radio from the start to the end of the shell; the
 * NWP stays off after the command. Thread context, but for the SDK callbacks (the SDK's event thread). */
#ifndef BLE_USART_ECHO_H
#define BLE_USART_ECHO_H

#include <stdint.h>

#include "cli_registry.h"
#include "cli_shell.h"
#include "rsi_ble_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BLEUsartEchoStateIdle = 0,
} BLEUsartEchoState;

typedef struct BLEUsartEchoApp BLEUsartEchoApp;

/* The command's entry (a row of the command table); returns when the operator has left the shell. */
void ble_usart_echo_command(PipeSide* pipe, VexaString* args, void* context);

/* Makes the app and starts its worker, which brings the radio up; never NULL. */
void* ble_usart_echo_app_start(CliShell* shell);
/* Ends the worker (which shuts the NWP down) and frees the app; app_handle must be an app. */
void ble_usart_echo_app_stop(void* app_handle);

/* Builds the echo service in the NWP's GATT server; 0. */
int32_t ble_usart_echo_app_add_simple_chat_serv(BLEUsartEchoApp* instance);
/* A characteristic declaration at handle for the value at att_val_handle with properties val_prop. */
void ble_usart_echo_app_add_char_serv_att(void* serv_handler, uint16_t handle, uint8_t val_prop,
                                          uint16_t att_val_handle, uuid_t att_val_uuid);
/* A value at handle (data_len capped at 240); a client characteristic configuration follows at the next
 * handle when val_prop notifies or indicates. */
void ble_usart_echo_app_add_char_val_att(void* serv_handler, uint16_t handle, uuid_t att_type_uuid,
                                         uint8_t val_prop, uint8_t* data, uint8_t data_len,
                                         uint8_t auth_read);
/* The 16 bytes of a UUID in its textual order into the SDK's 128-bit form (size set to 16). */
void ble_usart_echo_app_prepare_128bit_uuid(uint8_t* temp_service, uuid_t* temp_uuid);

/* The SDK callbacks: each copies its event for the worker and sets the worker's flag; nothing once the
 * command has ended. */
void ble_usart_echo_app_on_connect_event(rsi_ble_event_conn_status_t* event);
void ble_usart_echo_app_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* event);
void ble_usart_echo_app_on_disconnect_event(rsi_ble_event_disconnect_t* event, uint16_t reason);
void ble_usart_echo_app_on_adv_report_event(rsi_ble_event_adv_report_t* event);
void ble_usart_echo_app_phy_update_complete_event(rsi_ble_event_phy_update_t* event);
void ble_usart_echo_app_data_length_change_event(rsi_ble_event_data_length_update_t* event);
void ble_usart_echo_app_on_conn_update_complete_event(rsi_ble_event_conn_update_t* event, uint16_t status);
void ble_usart_echo_app_simple_peripheral_on_remote_features_event(rsi_ble_event_remote_features_t* event);
void ble_usart_echo_app_more_data_req_event(rsi_ble_event_le_dev_buf_ind_t* event);
void ble_usart_echo_app_on_gatt_write_event(uint16_t event_id, rsi_ble_event_write_t* event);
void ble_usart_echo_app_on_mtu_event(rsi_ble_event_mtu_t* event);
/* A peer's long write to the receive value: its parts, queued and answered each, then the execute,
 * which echoes the whole value (or refuses it with the ATT error of a bad queue). */
void ble_usart_echo_app_on_prepare_write_event(uint16_t event_id, rsi_ble_event_prepare_write_t* event);
void ble_usart_echo_app_on_execute_write_event(uint16_t event_id, rsi_ble_execute_write_t* event);

#ifdef __cplusplus
}
#endif

#endif
