/*
 * The BLE stack of the network-processor model as the SDK layer reaches it: one call per BLE command,
 * made after begin_command with the command mutex held; each enters host scope and takes the model's
 * lock. Addresses are 6 bytes, least significant first; the SDK layer has checked pointers.
 *
 * Events travel in the NWP's one event queue: an event word with kBleEvent set, and data that begins
 * with an EventHeader followed by the SDK record of that event.
 */
#ifndef VEXA_NWP_BLE_PORT_H
#define VEXA_NWP_BLE_PORT_H

#include <cstddef>
#include <cstdint>

#include "rsi_ble.h"
#include "sl_status.h"
#include "sl_wifi_types.h"

namespace vexa_nwp::ble {

constexpr sl_wifi_event_t kBleEvent = 1ull << 40;

enum class EventId : uint16_t {
    Connection = 1,   // rsi_ble_event_enhance_conn_status_t; the SDK gives the legacy record when needed
    Disconnection,    // rsi_ble_event_disconnect_t, status = reason
    PhyUpdate,        // rsi_ble_event_phy_update_t
    DataLength,       // rsi_ble_event_data_length_update_t
    ConnUpdate,       // rsi_ble_event_conn_update_t, status
    RemoteFeatures,   // rsi_ble_event_remote_features_t
    Write,            // rsi_ble_event_write_t
    PrepareWrite,     // rsi_ble_event_prepare_write_t
    ExecuteWrite,     // rsi_ble_execute_write_t
    Mtu,              // rsi_ble_event_mtu_t
    IndicateConfirm,  // rsi_ble_set_att_resp_t, status
    SmpResponse,      // rsi_bt_event_smp_resp_t: the peer's pairing request
    SmpFailed,        // rsi_bt_event_smp_failed_t, status
    EncryptStarted,   // rsi_bt_event_encryption_enabled_t, status
    LtkRequest,       // rsi_bt_event_le_ltk_request_t
    SecurityKeys,     // rsi_bt_event_le_security_keys_t
    ScMethod,         // rsi_bt_event_sc_method_t
    BufferFree,       // rsi_ble_event_le_dev_buf_ind_t: buffers freed after a send found none
};

struct EventHeader {
    uint16_t id;  // EventId
    uint16_t status;
    uint32_t reserved;  // keeps the record 8-byte aligned
};

inline bool is_ble_event(sl_wifi_event_t event) {
    return (event & kBleEvent) != 0;
}

// ---- Identity ----
sl_status_t set_local_name(const uint8_t* name);
void local_name(rsi_bt_resp_get_local_name_t* out);
void set_random_address(const uint8_t* address);
uint8_t device_state();

// ---- GATT server ----
sl_status_t add_service(const uuid_t& uuid, rsi_ble_resp_add_serv_t* out);
sl_status_t add_attribute(const rsi_ble_req_add_att_t& request);
sl_status_t get_local_value(uint16_t handle, rsi_ble_resp_local_att_value_t* out);
sl_status_t set_local_value(uint16_t handle, uint16_t length, const uint8_t* data);
sl_status_t store_local_value(uint16_t handle, uint16_t length, const uint8_t* data);
sl_status_t notify(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data);
sl_status_t indicate(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data);
sl_status_t indicate_confirm(const uint8_t* address);
sl_status_t write_response(const uint8_t* address, uint8_t type);
sl_status_t error_response(const uint8_t* address, uint16_t handle, uint8_t opcode, uint8_t error);
sl_status_t set_buffer_info(const uint8_t* address, uint8_t mode, uint8_t count);

// ---- Advertising ----
sl_status_t set_advertise_data(const uint8_t* data, uint16_t length);
sl_status_t set_scan_response_data(const uint8_t* data, uint16_t length);
sl_status_t start_advertising(const rsi_ble_req_adv_t& parameters);
void stop_advertising();
sl_status_t clear_accept_list();
sl_status_t add_to_accept_list(const uint8_t* address, uint8_t type);

// ---- Connection ----
sl_status_t disconnect(const uint8_t* address);
sl_status_t mtu_exchange(const uint8_t* address, uint8_t mtu);
sl_status_t conn_params_update(const uint8_t* address, uint16_t min_interval, uint16_t max_interval,
                               uint16_t latency, uint16_t timeout);
sl_status_t set_data_length(const uint8_t* address, uint16_t tx_octets, uint16_t tx_time);
sl_status_t set_phy(const uint8_t* address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);
sl_status_t rssi(const uint8_t* address, int8_t* out);

// ---- Pairing and privacy ----
sl_status_t pair_response(const uint8_t* address, uint8_t io_capability, uint8_t mitm);
sl_status_t ltk_reply(const uint8_t* address, uint8_t reply_type, const uint8_t* ltk);
void set_local_irk(const uint8_t* irk);
sl_status_t resolving_list(uint8_t process_type, uint8_t type, const uint8_t* address,
                           const uint8_t* peer_irk, const uint8_t* local_irk);
uint8_t resolving_list_size();
sl_status_t set_resolution(uint8_t enable, uint16_t timeout_s);
void set_privacy_mode(uint8_t type, const uint8_t* address, uint8_t mode);

}  // namespace vexa_nwp::ble

#endif
