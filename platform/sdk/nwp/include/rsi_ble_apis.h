/* The network processor's BLE stack as a peripheral with one link: the GATT server, advertising,
 * the connection's procedures, pairing (Just Works) and privacy. Calls return int32_t with the
 * sl_status_t values and need the NWP up with a BLE coexistence mode; a per-link call needs the link
 * (else SL_STATUS_INVALID_STATE) and the address its connection event gave (else
 * SL_STATUS_INVALID_PARAMETER). Thread context; no call blocks beyond its command.
 *
 * Callbacks run one at a time on the SDK's event thread "si91x_async_rx_event" with a record valid
 * during the call; they carry no context. Each registration replaces its whole set, NULLs included;
 * an event for an empty slot is dropped. sl_wifi_init and sl_wifi_deinit empty every slot. */
#ifndef RSI_BLE_APIS_H
#define RSI_BLE_APIS_H

#include <stdint.h>

#include "rsi_ble.h"
#include "rsi_bt_common_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Callback types ---- */

typedef void (*rsi_ble_on_adv_report_event_t)(rsi_ble_event_adv_report_t* rsi_ble_event_adv);
typedef void (*rsi_ble_on_connect_t)(rsi_ble_event_conn_status_t* rsi_ble_event_conn);
typedef void (*rsi_ble_on_disconnect_t)(rsi_ble_event_disconnect_t* rsi_ble_event_disconnect,
                                        uint16_t reason);
typedef void (*rsi_ble_on_le_ping_payload_timeout_t)(rsi_ble_event_le_ping_time_expired_t* event);
typedef void (*rsi_ble_on_phy_update_complete_t)(rsi_ble_event_phy_update_t* event);
typedef void (*rsi_ble_on_data_length_update_t)(rsi_ble_event_data_length_update_t* event);
typedef void (*rsi_ble_on_enhance_connect_t)(rsi_ble_event_enhance_conn_status_t* event);
typedef void (*rsi_ble_on_directed_adv_report_event_t)(rsi_ble_event_directedadv_report_t* event);
typedef void (*rsi_ble_on_conn_update_complete_t)(rsi_ble_event_conn_update_t* event, uint16_t resp_status);
typedef void (*rsi_ble_on_remote_conn_params_request_t)(rsi_ble_event_remote_conn_param_req_t* event,
                                                        uint16_t status);
typedef void (*rsi_ble_on_remote_features_t)(rsi_ble_event_remote_features_t* event);
typedef void (*rsi_ble_on_le_more_data_req_t)(rsi_ble_event_le_dev_buf_ind_t* event);

typedef void (*rsi_ble_on_smp_request_t)(rsi_bt_event_smp_req_t* event);
typedef void (*rsi_ble_on_smp_response_t)(rsi_bt_event_smp_resp_t* event);
typedef void (*rsi_ble_on_smp_passkey_t)(rsi_bt_event_smp_passkey_t* event);
typedef void (*rsi_ble_on_smp_failed_t)(uint16_t status, rsi_bt_event_smp_failed_t* event);
typedef void (*rsi_ble_on_encrypt_started_t)(uint16_t status, rsi_bt_event_encryption_enabled_t* event);
typedef void (*rsi_ble_on_smp_passkey_display_t)(rsi_bt_event_smp_passkey_display_t* event);
typedef void (*rsi_ble_on_sc_passkey_t)(rsi_bt_event_sc_passkey_t* event);
typedef void (*rsi_ble_on_le_ltk_req_event_t)(rsi_bt_event_le_ltk_request_t* event);
typedef void (*rsi_ble_on_le_security_keys_t)(rsi_bt_event_le_security_keys_t* event);
typedef void (*rsi_ble_on_sc_method_t)(rsi_bt_event_sc_method_t* event);

typedef void (*rsi_ble_on_profiles_list_resp_t)(uint16_t resp_status, rsi_ble_resp_profiles_list_t* resp);
typedef void (*rsi_ble_on_profile_resp_t)(uint16_t resp_status,
                                          rsi_ble_resp_query_profile_descriptor_t* resp);
typedef void (*rsi_ble_on_char_services_resp_t)(uint16_t resp_status, rsi_ble_resp_char_services_t* resp);
typedef void (*rsi_ble_on_inc_services_resp_t)(uint16_t resp_status, rsi_ble_resp_inc_services_t* resp);
typedef void (*rsi_ble_on_att_desc_resp_t)(uint16_t resp_status, rsi_ble_resp_att_descs_t* resp);
typedef void (*rsi_ble_on_read_resp_t)(uint16_t resp_status, uint16_t resp_id,
                                       rsi_ble_resp_att_value_t* resp);
typedef void (*rsi_ble_on_write_resp_t)(uint16_t resp_status, uint16_t resp_id);
typedef void (*rsi_ble_on_gatt_write_event_t)(uint16_t event_id, rsi_ble_event_write_t* event);
typedef void (*rsi_ble_on_gatt_prepare_write_event_t)(uint16_t event_id,
                                                      rsi_ble_event_prepare_write_t* event);
typedef void (*rsi_ble_on_execute_write_event_t)(uint16_t event_id, rsi_ble_execute_write_t* event);
typedef void (*rsi_ble_on_read_req_event_t)(uint16_t event_id, rsi_ble_read_req_t* event);
typedef void (*rsi_ble_on_mtu_event_t)(rsi_ble_event_mtu_t* event);
typedef void (*rsi_ble_on_gatt_error_resp_t)(uint16_t event_id, rsi_ble_event_error_resp_t* event);
typedef void (*rsi_ble_on_gatt_desc_val_event_t)(uint16_t event_id, rsi_ble_event_gatt_desc_t* event);
typedef void (*rsi_ble_on_event_profiles_list_t)(uint16_t event_id, rsi_ble_event_profiles_list_t* event);
typedef void (*rsi_ble_on_event_profile_by_uuid_t)(uint16_t event_id, rsi_ble_event_profile_by_uuid_t* event);
typedef void (*rsi_ble_on_event_read_by_char_services_t)(uint16_t event_id,
                                                         rsi_ble_event_read_by_type1_t* event);
typedef void (*rsi_ble_on_event_read_by_inc_services_t)(uint16_t event_id,
                                                        rsi_ble_event_read_by_type2_t* event);
typedef void (*rsi_ble_on_event_read_att_value_t)(uint16_t event_id, rsi_ble_event_att_value_t* event);
typedef void (*rsi_ble_on_event_write_resp_t)(uint16_t event_id, rsi_ble_set_att_resp_t* event);
typedef void (*rsi_ble_on_event_indication_confirmation_t)(uint16_t resp_status,
                                                           rsi_ble_set_att_resp_t* event);
typedef void (*rsi_ble_on_event_prepare_write_resp_t)(uint16_t event_id,
                                                      rsi_ble_event_prepare_write_resp_t* event);

/* ---- Callback registration ---- */

void rsi_ble_gap_register_callbacks(
    rsi_ble_on_adv_report_event_t ble_on_adv_report_event, rsi_ble_on_connect_t ble_on_conn_status_event,
    rsi_ble_on_disconnect_t ble_on_disconnect_event,
    rsi_ble_on_le_ping_payload_timeout_t timeout_expired_event,
    rsi_ble_on_phy_update_complete_t ble_on_phy_update_complete_event,
    rsi_ble_on_data_length_update_t ble_on_data_length_update_complete_event,
    rsi_ble_on_enhance_connect_t ble_on_enhance_conn_status_event,
    rsi_ble_on_directed_adv_report_event_t ble_on_directed_adv_report_event,
    rsi_ble_on_conn_update_complete_t ble_on_conn_update_complete_event,
    rsi_ble_on_remote_conn_params_request_t ble_on_remote_conn_params_request_event);
void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t ble_on_remote_features_event,
                                             rsi_ble_on_le_more_data_req_t ble_on_le_more_data_req_event);
void rsi_ble_smp_register_callbacks(rsi_ble_on_smp_request_t ble_on_smp_request_event,
                                    rsi_ble_on_smp_response_t ble_on_smp_response_event,
                                    rsi_ble_on_smp_passkey_t ble_on_smp_passkey_event,
                                    rsi_ble_on_smp_failed_t ble_on_smp_fail_event,
                                    rsi_ble_on_encrypt_started_t rsi_ble_on_encrypt_started_event,
                                    rsi_ble_on_smp_passkey_display_t ble_on_smp_passkey_display_event,
                                    rsi_ble_on_sc_passkey_t ble_sc_passkey_event,
                                    rsi_ble_on_le_ltk_req_event_t rsi_ble_on_le_ltk_req_event,
                                    rsi_ble_on_le_security_keys_t rsi_ble_on_le_security_keys_event,
                                    rsi_ble_on_smp_response_t ble_on_cli_smp_response_event,
                                    rsi_ble_on_sc_method_t rsi_ble_on_sc_method_event);
void rsi_ble_gatt_register_callbacks(
    rsi_ble_on_profiles_list_resp_t ble_on_profiles_list_resp, rsi_ble_on_profile_resp_t ble_on_profile_resp,
    rsi_ble_on_char_services_resp_t ble_on_char_services_resp,
    rsi_ble_on_inc_services_resp_t ble_on_inc_services_resp, rsi_ble_on_att_desc_resp_t ble_on_att_desc_resp,
    rsi_ble_on_read_resp_t ble_on_read_resp, rsi_ble_on_write_resp_t ble_on_write_resp,
    rsi_ble_on_gatt_write_event_t ble_on_gatt_event,
    rsi_ble_on_gatt_prepare_write_event_t ble_on_gatt_prepare_write_event,
    rsi_ble_on_execute_write_event_t ble_on_execute_write_event,
    rsi_ble_on_read_req_event_t ble_on_read_req_event, rsi_ble_on_mtu_event_t ble_on_mtu_event,
    rsi_ble_on_gatt_error_resp_t ble_on_gatt_error_resp_event,
    rsi_ble_on_gatt_desc_val_event_t ble_on_gatt_desc_val_resp_event,
    rsi_ble_on_event_profiles_list_t ble_on_profiles_list_event,
    rsi_ble_on_event_profile_by_uuid_t ble_on_profile_by_uuid_event,
    rsi_ble_on_event_read_by_char_services_t ble_on_read_by_char_services_event,
    rsi_ble_on_event_read_by_inc_services_t ble_on_read_by_inc_services_event,
    rsi_ble_on_event_read_att_value_t ble_on_read_att_value_event,
    rsi_ble_on_event_write_resp_t ble_on_write_resp_event,
    rsi_ble_on_event_indication_confirmation_t ble_on_indicate_confirmation_event,
    rsi_ble_on_event_prepare_write_resp_t ble_on_prepare_write_resp_event);

/* ---- Identity ---- */

/* The static random address (6 bytes); advertising with own address type 3 falls back to it. */
int32_t rsi_ble_set_random_address_with_value(const uint8_t* random_addr);
/* Bit 0: advertising, bit 1: connected. */
int32_t rsi_ble_get_device_state(uint8_t* resp);

/* ---- GATT server ---- */

/* A service at the next free handle (10 first); room for 10 services. */
int32_t rsi_ble_add_service(uuid_t serv_uuid, rsi_ble_resp_add_serv_t* p_resp_serv);
/* An attribute at a free handle inside its service; room for 100. A 0x2803 declaration is given as
 * {props, 0, value handle LE, UUID} (6 or 20 bytes) and reads back in the standard form. */
int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* p_attribute);
int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* p_resp_local_att_val);
/* Replaces a value (at most 240 bytes); a subscribed peer is notified of its first MTU-3 bytes. */
int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* p_data);
/* Replaces a value (at most 240 bytes) and notifies no one: for a caller that sends the value's parts
 * to the peer itself. */
int32_t rsi_ble_store_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* p_data);
/* Sends a notification at once, subscribed or not. */
int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                             const uint8_t* p_data);
/* Sends an indication; SL_STATUS_INVALID_STATE while the previous one is unconfirmed. The peer's
 * confirmation raises the indication-confirmation callback. */
int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                               const uint8_t* p_data);
/* Confirms an indication the peer sent. */
int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr);
/* Answers the peer's outstanding write (type 0); SL_STATUS_INVALID_STATE when none is outstanding. */
int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type);
int32_t rsi_ble_att_error_response(const uint8_t* dev_addr, uint16_t handle, uint8_t opcode, uint8_t err);
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt);

/* ---- Advertising ---- */

int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len);
int32_t rsi_ble_set_scan_response_data(const uint8_t* data, uint16_t data_len);
/* Connectable undirected from the public address, to everyone, 0x100-0x200, channels 37-39. */
int32_t rsi_ble_start_advertising(void);
int32_t rsi_ble_start_advertising_with_values(const void* rsi_ble_adv);
int32_t rsi_ble_stop_advertising(void);
int32_t rsi_ble_clear_acceptlist(void);
int32_t rsi_ble_addto_acceptlist(const uint8_t* dev_address, uint8_t dev_addr_type);

/* ---- Connection ---- */

/* The disconnection event (reason 0x16) follows. */
int32_t rsi_ble_disconnect(const uint8_t* dev_address);
int32_t rsi_ble_mtu_exchange_event(const uint8_t* dev_addr, uint8_t mtu_size);
int32_t rsi_ble_conn_params_update(const uint8_t* remote_dev_address, uint16_t min_int, uint16_t max_int,
                                   uint16_t latency, uint16_t timeout);
int32_t rsi_ble_set_data_len(const uint8_t* remote_dev_address, uint16_t tx_octets, uint16_t tx_time);
/* SL_STATUS_SI91X_PHY_NOT_SUPPORTED_BY_PEER when the peer lacks the PHY asked for. */
int32_t rsi_ble_setphy(const uint8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);

/* ---- Pairing ---- */

/* Answers the peer's pairing request; io_capability 3 (NoInputNoOutput) makes it Just Works. */
int32_t rsi_ble_smp_pair_response(const uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req);
/* Answers an LTK request: reply_type bit 0 positive (ltk given), bit 7 a Secure Connections key. A key
 * other than the peer's ends the link (0x3D). */
int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_dev_address, uint8_t reply_type, const uint8_t* ltk);

/* ---- Privacy ---- */

int32_t rsi_ble_set_local_irk_value(const uint8_t* l_irk);
int32_t rsi_ble_get_resolving_list_size(uint8_t* resp);
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type,
                           const uint8_t* remote_dev_address, const uint8_t* peer_irk,
                           const uint8_t* local_irk);
/* While enabled, peers' private addresses are resolved and the device's own is renewed every
 * timeout_s seconds. */
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t timeout_s);
int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                                 uint8_t privacy_mode);

/* ---- Pure helpers (no NWP) ---- */

/* Copies the Complete (0x09) or Shortened (0x08) Local Name of advertising data into remote_name,
 * NUL-terminated (at most 31 characters). */
void BT_LE_ADPacketExtract(uint8_t* remote_name, const uint8_t* pbuf, uint8_t buf_len);

#ifdef __cplusplus
}
#endif

#endif
