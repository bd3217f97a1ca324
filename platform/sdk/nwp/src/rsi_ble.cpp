// The BLE calls of the SDK layer: each is one NWP command under the BLE gate, logged with its
// arguments, its pointers checked before the model sees them.
#include <cstdio>
#include <cstring>

#include "rsi_ble_apis.h"
#include "rsi_ble_i.h"
#include "sli_nwp.h"
#include "vexa_nwp_ble_port.h"

namespace sli_ble {

// Formats the six address bytes in reverse order, so the byte at index 5 is printed first. For
// example, the bytes {0x01,0x02,0x03,0x04,0x05,0x06} print as "06:05:04:03:02:01". A null address
// prints "-", so every call can build its log line before it checks its pointers.
AddressText::AddressText(const uint8_t* address) {
    if (address == nullptr) {
        snprintf(text, sizeof text, "-");
        return;
    }
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4], address[3],
             address[2], address[1], address[0]);
}

}  // namespace sli_ble

namespace ble = vexa_nwp::ble;
using sli_ble::AddressText;
using sli_ble::as_int;

namespace {

// Every null-argument rejection in this file returns this status through as_int, which gives the
// caller the SDK's int32_t form of it.
constexpr sl_status_t kNullPointer = SL_STATUS_NULL_POINTER;

}  // namespace

// Opens a BLE command; returns its status from the enclosing call when it is not OK.
#define RSI_BLE_BEGIN(name, format, ...)                                                            \
    SliNwpCommandLock lock;                                                                         \
    if (sl_status_t begin = vexa_nwp::begin_command(name, vexa_nwp::gate_ble, format, __VA_ARGS__); \
        begin != SL_STATUS_OK)                                                                      \
    return as_int(begin)

extern "C" {

// ---- Identity ----

int32_t rsi_bt_set_local_name(const uint8_t* local_name) {
    // The call is logged and the gate is checked before the pointer check. A null name is
    // therefore still logged, as "NULL", and a refusal from begin_command (scripted failure, NWP
    // off, or outside the BLE gate) takes precedence over the null-pointer status. %.60s prints at
    // most 60 characters of the name.
    RSI_BLE_BEGIN("rsi_bt_set_local_name", "name=%.60s",
                  local_name != nullptr ? (const char*)local_name : "NULL");
    // This is reached only after begin_command succeeded, so the lock is still held when the
    // status is returned.
    if (local_name == nullptr) return as_int(kNullPointer);
    return as_int(ble::set_local_name(local_name));
}

// The same pattern is used by every call below: the macro opens the command, the pointers are
// checked, and one model call is made while the lock is held.
int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* bt_resp_get_local_name) {
    // The macro always needs at least one argument after the format, because an empty __VA_ARGS__
    // would leave a trailing comma. Calls that log nothing therefore pass the dummy pair "%s", "".
    RSI_BLE_BEGIN("rsi_bt_get_local_name", "%s", "");
    if (bt_resp_get_local_name == nullptr) return as_int(kNullPointer);
    // The model's local_name gives no status, so once the command is open this call can only fail
    // on the null pointer.
    ble::local_name(bt_resp_get_local_name);
    return 0;
}

int32_t rsi_bt_get_rssi(const uint8_t* remote_dev_addr, int8_t* resp) {
    RSI_BLE_BEGIN("rsi_bt_get_rssi", "address=%s", AddressText(remote_dev_addr).text);
    // Both the address and the output byte must be present. Either one missing is rejected before
    // the model is asked.
    if (remote_dev_addr == nullptr || resp == nullptr) return as_int(kNullPointer);
    return as_int(ble::rssi(remote_dev_addr, resp));
}

int32_t rsi_ble_set_random_address_with_value(const uint8_t* random_addr) {
    RSI_BLE_BEGIN("rsi_ble_set_random_address_with_value", "address=%s", AddressText(random_addr).text);
    if (random_addr == nullptr) return as_int(kNullPointer);
    // set_random_address returns nothing, so a command that opened always answers 0.
    ble::set_random_address(random_addr);
    return 0;
}

int32_t rsi_ble_get_device_state(uint8_t* resp) {
    RSI_BLE_BEGIN("rsi_ble_get_device_state", "%s", "");
    // The model's device state is written into the caller's byte. Nothing else is returned.
    if (resp == nullptr) return as_int(kNullPointer);
    *resp = ble::device_state();
    return 0;
}

// ---- GATT server ----

int32_t rsi_ble_add_service(uuid_t serv_uuid, rsi_ble_resp_add_serv_t* p_resp_serv) {
    // Only the UUID's size reaches the log, not its value.
    RSI_BLE_BEGIN("rsi_ble_add_service", "uuid_size=%u", serv_uuid.size);
    if (p_resp_serv == nullptr) return as_int(kNullPointer);
    return as_int(ble::add_service(serv_uuid, p_resp_serv));
}

int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* p_attribute) {
    // Every field read is guarded by p_attribute, so a null record is still logged, with zeros.
    // The 16-bit UUID is shown only when the UUID size is 2; for other sizes it is logged as 0.
    RSI_BLE_BEGIN("rsi_ble_add_attribute",
                  "handle=%u uuid_size=%u uuid16=0x%04x property=0x%02x config=0x%x length=%u",
                  p_attribute ? p_attribute->handle : 0u, p_attribute ? p_attribute->att_uuid.size : 0u,
                  p_attribute && p_attribute->att_uuid.size == 2 ? p_attribute->att_uuid.val.val16 : 0u,
                  p_attribute ? p_attribute->property : 0u, p_attribute ? p_attribute->config_bitmap : 0u,
                  p_attribute ? p_attribute->data_len : 0u);
    // The record is passed to the model by reference, after the null check.
    if (p_attribute == nullptr) return as_int(kNullPointer);
    return as_int(ble::add_attribute(*p_attribute));
}

int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* p_resp_local_att_val) {
    RSI_BLE_BEGIN("rsi_ble_get_local_att_value", "handle=%u", handle);
    if (p_resp_local_att_val == nullptr) return as_int(kNullPointer);
    return as_int(ble::get_local_value(handle, p_resp_local_att_val));
}

int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* p_data) {
    RSI_BLE_BEGIN("rsi_ble_set_local_att_value", "handle=%u length=%u", handle, data_len);
    // A null buffer is allowed only with a length of 0. A length of 0 with a null pointer goes to
    // the model; a length of 5 with a null pointer is rejected here.
    if (p_data == nullptr && data_len != 0) return as_int(kNullPointer);
    return as_int(ble::set_local_value(handle, data_len, p_data));
}

int32_t rsi_ble_store_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* p_data) {
    RSI_BLE_BEGIN("rsi_ble_store_local_att_value", "handle=%u length=%u", handle, data_len);
    // Same rule as the set call: data may be null only when data_len is 0.
    if (p_data == nullptr && data_len != 0) return as_int(kNullPointer);
    return as_int(ble::store_local_value(handle, data_len, p_data));
}

int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                             const uint8_t* p_data) {
    RSI_BLE_BEGIN("rsi_ble_notify_value", "address=%s handle=%u length=%u", AddressText(dev_addr).text,
                  handle, data_len);
    // The peer address is always required. The value buffer may be null only when its length is 0.
    if (dev_addr == nullptr || (p_data == nullptr && data_len != 0)) return as_int(kNullPointer);
    return as_int(ble::notify(dev_addr, handle, data_len, p_data));
}

int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                               const uint8_t* p_data) {
    RSI_BLE_BEGIN("rsi_ble_indicate_value", "address=%s handle=%u length=%u", AddressText(dev_addr).text,
                  handle, data_len);
    // Same checks as notify: the address is required, and the data may be null only at length 0.
    if (dev_addr == nullptr || (p_data == nullptr && data_len != 0)) return as_int(kNullPointer);
    return as_int(ble::indicate(dev_addr, handle, data_len, p_data));
}

int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr) {
    RSI_BLE_BEGIN("rsi_ble_indicate_confirm", "address=%s", AddressText(dev_addr).text);
    // The only argument is the peer address, so it alone is checked.
    if (dev_addr == nullptr) return as_int(kNullPointer);
    return as_int(ble::indicate_confirm(dev_addr));
}

int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type) {
    // The response type is logged and passed through without a range check here.
    RSI_BLE_BEGIN("rsi_ble_gatt_write_response", "address=%s type=%u", AddressText(dev_addr).text, type);
    if (dev_addr == nullptr) return as_int(kNullPointer);
    return as_int(ble::write_response(dev_addr, type));
}

int32_t rsi_ble_att_error_response(const uint8_t* dev_addr, uint16_t handle, uint8_t opcode, uint8_t err) {
    RSI_BLE_BEGIN("rsi_ble_att_error_response", "address=%s handle=%u opcode=0x%02x error=0x%02x",
                  AddressText(dev_addr).text, handle, opcode, err);
    // The handle, opcode and error code are passed through unchanged. Only the address is checked.
    if (dev_addr == nullptr) return as_int(kNullPointer);
    return as_int(ble::error_response(dev_addr, handle, opcode, err));
}

int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt) {
    RSI_BLE_BEGIN("rsi_ble_set_wo_resp_notify_buf_info", "address=%s mode=%u count=%u",
                  AddressText(dev_addr).text, buf_mode, buf_cnt);
    // The buffer mode and count are passed through unchecked.
    if (dev_addr == nullptr) return as_int(kNullPointer);
    return as_int(ble::set_buffer_info(dev_addr, buf_mode, buf_cnt));
}

// ---- Advertising ----

int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len) {
    RSI_BLE_BEGIN("rsi_ble_set_advertise_data", "length=%u", data_len);
    // An empty advertising payload may come with a null pointer. Any non-zero length needs a
    // buffer.
    if (data == nullptr && data_len != 0) return as_int(kNullPointer);
    return as_int(ble::set_advertise_data(data, data_len));
}

int32_t rsi_ble_set_scan_response_data(const uint8_t* data, uint16_t data_len) {
    RSI_BLE_BEGIN("rsi_ble_set_scan_response_data", "length=%u", data_len);
    // Same rule for the scan-response payload: null is accepted only with a length of 0.
    if (data == nullptr && data_len != 0) return as_int(kNullPointer);
    return as_int(ble::set_scan_response_data(data, data_len));
}

int32_t rsi_ble_start_advertising(void) {
    RSI_BLE_BEGIN("rsi_ble_start_advertising", "%s", "");
    // The defaults are given positionally, in the field order of rsi_ble_req_adv_t. Reordering
    // that struct's fields would silently change what each of these values means.
    const rsi_ble_req_adv_t defaults{
        RSI_BLE_START_ADV, UNDIR_CONN, ALLOW_SCAN_REQ_ANY_CONN_REQ_ANY, 0, {}, 0x100, 0x200,
        LE_PUBLIC_ADDRESS, 7};
    // This call takes no arguments, so nothing can be null. Its result comes straight from the
    // model.
    return as_int(ble::start_advertising(defaults));
}

int32_t rsi_ble_start_advertising_with_values(const void* rsi_ble_adv) {
    // The pointer is converted before the macro runs so the log line can read its fields. It may
    // still be null at this point.
    const auto* p = static_cast<const rsi_ble_req_adv_t*>(rsi_ble_adv);
    // The log arguments follow the same p-guard pattern as add_attribute, so a null request is
    // logged with zeros and a "-" address.
    RSI_BLE_BEGIN("rsi_ble_start_advertising_with_values",
                  "status=%u adv_type=0x%02x filter=%u direct=%u/%s interval=0x%x-0x%x own=%u channels=%u",
                  p ? p->status : 0u, p ? p->adv_type : 0u, p ? p->filter_type : 0u,
                  p ? p->direct_addr_type : 0u, AddressText(p ? p->direct_addr : nullptr).text,
                  p ? p->adv_int_min : 0u, p ? p->adv_int_max : 0u, p ? p->own_addr_type : 0u,
                  p ? p->adv_channel_map : 0u);
    // The null check comes after begin_command, so gate and state failures win over the
    // null-pointer status.
    if (p == nullptr) return as_int(kNullPointer);
    return as_int(ble::start_advertising(*p));
}

int32_t rsi_ble_stop_advertising(void) {
    RSI_BLE_BEGIN("rsi_ble_stop_advertising", "%s", "");
    // stop_advertising reports no status, so an opened command always returns 0.
    ble::stop_advertising();
    return 0;
}

int32_t rsi_ble_clear_acceptlist(void) {
    RSI_BLE_BEGIN("rsi_ble_clear_acceptlist", "%s", "");
    // Clearing the accept list takes no arguments. Only the model's status can fail it.
    return as_int(ble::clear_accept_list());
}

int32_t rsi_ble_addto_acceptlist(const uint8_t* dev_address, uint8_t dev_addr_type) {
    RSI_BLE_BEGIN("rsi_ble_addto_acceptlist", "address=%s type=%u", AddressText(dev_address).text,
                  dev_addr_type);
    // The address type is not checked here. Only the address pointer is.
    if (dev_address == nullptr) return as_int(kNullPointer);
    return as_int(ble::add_to_accept_list(dev_address, dev_addr_type));
}

// ---- Connection ----

int32_t rsi_ble_disconnect(const uint8_t* dev_address) {
    RSI_BLE_BEGIN("rsi_ble_disconnect", "address=%s", AddressText(dev_address).text);
    // A null peer address is rejected before the model is asked to disconnect.
    if (dev_address == nullptr) return as_int(kNullPointer);
    return as_int(ble::disconnect(dev_address));
}

int32_t rsi_ble_mtu_exchange_event(const uint8_t* dev_addr, uint8_t mtu_size) {
    RSI_BLE_BEGIN("rsi_ble_mtu_exchange_event", "address=%s mtu=%u", AddressText(dev_addr).text, mtu_size);
    // The MTU size is passed through as given, with no bounds applied here.
    if (dev_addr == nullptr) return as_int(kNullPointer);
    return as_int(ble::mtu_exchange(dev_addr, mtu_size));
}

int32_t rsi_ble_conn_params_update(const uint8_t* remote_dev_address, uint16_t min_int, uint16_t max_int,
                                   uint16_t latency, uint16_t timeout) {
    RSI_BLE_BEGIN("rsi_ble_conn_params_update", "address=%s interval=%u-%u latency=%u timeout=%u",
                  AddressText(remote_dev_address).text, min_int, max_int, latency, timeout);
    // Only the address is checked. Interval order, latency and timeout are left to the model.
    if (remote_dev_address == nullptr) return as_int(kNullPointer);
    return as_int(ble::conn_params_update(remote_dev_address, min_int, max_int, latency, timeout));
}

int32_t rsi_ble_set_data_len(const uint8_t* remote_dev_address, uint16_t tx_octets, uint16_t tx_time) {
    RSI_BLE_BEGIN("rsi_ble_set_data_len", "address=%s octets=%u time=%u",
                  AddressText(remote_dev_address).text, tx_octets, tx_time);
    // Octets and time are passed through unchanged.
    if (remote_dev_address == nullptr) return as_int(kNullPointer);
    return as_int(ble::set_data_length(remote_dev_address, tx_octets, tx_time));
}

int32_t rsi_ble_setphy(const uint8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy,
                       uint16_t coded_phy) {
    RSI_BLE_BEGIN("rsi_ble_setphy", "address=%s tx=%u rx=%u coded=%u", AddressText(remote_dev_address).text,
                  tx_phy, rx_phy, coded_phy);
    // The PHY selections are passed through unchanged. Only the address is checked.
    if (remote_dev_address == nullptr) return as_int(kNullPointer);
    return as_int(ble::set_phy(remote_dev_address, tx_phy, rx_phy, coded_phy));
}

// ---- Pairing ----

int32_t rsi_ble_smp_pair_response(const uint8_t* remote_dev_address, uint8_t io_capability,
                                  uint8_t mitm_req) {
    RSI_BLE_BEGIN("rsi_ble_smp_pair_response", "address=%s io=%u mitm=%u",
                  AddressText(remote_dev_address).text, io_capability, mitm_req);
    // The IO capability and MITM flag go to the model unchecked.
    if (remote_dev_address == nullptr) return as_int(kNullPointer);
    return as_int(ble::pair_response(remote_dev_address, io_capability, mitm_req));
}

// The key itself stays out of the call log.
int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_dev_address, uint8_t reply_type, const uint8_t* ltk) {
    // Only whether the key is present is logged, as "set" or "NULL", never its bytes.
    RSI_BLE_BEGIN("rsi_ble_ltk_req_reply", "address=%s type=0x%02x ltk=%s",
                  AddressText(remote_dev_address).text, reply_type, ltk != nullptr ? "set" : "NULL");
    // The key is required only when bit 0 of reply_type is set. For example, type 0x01 with a null
    // key is rejected, while type 0x00 with a null key reaches the model.
    if (remote_dev_address == nullptr || ((reply_type & 1) != 0 && ltk == nullptr))
        return as_int(kNullPointer);
    return as_int(ble::ltk_reply(remote_dev_address, reply_type, ltk));
}

// ---- Privacy ----

int32_t rsi_ble_set_local_irk_value(const uint8_t* l_irk) {
    // Only the IRK's presence is logged.
    RSI_BLE_BEGIN("rsi_ble_set_local_irk_value", "irk=%s", l_irk != nullptr ? "set" : "NULL");
    if (l_irk == nullptr) return as_int(kNullPointer);
    // set_local_irk returns nothing, so success is always 0.
    ble::set_local_irk(l_irk);
    return 0;
}

int32_t rsi_ble_get_resolving_list_size(uint8_t* resp) {
    RSI_BLE_BEGIN("rsi_ble_get_resolving_list_size", "%s", "");
    // The model's resolving-list size is written into the caller's byte.
    if (resp == nullptr) return as_int(kNullPointer);
    *resp = ble::resolving_list_size();
    return 0;
}

int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type,
                           const uint8_t* remote_dev_address, const uint8_t* peer_irk,
                           const uint8_t* local_irk) {
    // Only the type fields and the address appear in the log. No IRK bytes are logged.
    RSI_BLE_BEGIN("rsi_ble_resolvlist", "process=%u type=%u address=%s", process_type, remote_dev_addr_type,
                  AddressText(remote_dev_address).text);
    // Unlike its neighbours, this call passes all three pointers to the model without a null
    // check. The result for a null pointer is whatever the model returns.
    return as_int(
        ble::resolving_list(process_type, remote_dev_addr_type, remote_dev_address, peer_irk, local_irk));
}

int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t timeout_s) {
    RSI_BLE_BEGIN("rsi_ble_set_addr_resolution_enable", "enable=%u timeout=%u", enable, timeout_s);
    // There are no pointers here. The enable flag and timeout go straight to the model.
    return as_int(ble::set_resolution(enable, timeout_s));
}

int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                                 uint8_t privacy_mode) {
    RSI_BLE_BEGIN("rsi_ble_set_privacy_mode", "type=%u address=%s mode=%u", remote_dev_addr_type,
                  AddressText(remote_dev_address).text, privacy_mode);
    // The address is checked, but the mode value is not.
    if (remote_dev_address == nullptr) return as_int(kNullPointer);
    // set_privacy_mode gives no status, so an opened command answers 0.
    ble::set_privacy_mode(remote_dev_addr_type, remote_dev_address, privacy_mode);
    return 0;
}

// ---- Pure helpers ----

void BT_LE_ADPacketExtract(uint8_t* remote_name, const uint8_t* pbuf, uint8_t buf_len) {
    // At most RSI_BLE_MAX_ADV_DATA_LEN bytes of the packet are scanned, whatever buf_len says.
    constexpr size_t kNameMax = RSI_BLE_MAX_ADV_DATA_LEN;
    if (remote_name == nullptr) return;
    // The output starts as an empty string, so every early return leaves "". That covers a null
    // packet, a malformed field, and a packet with no name field.
    remote_name[0] = 0;
    if (pbuf == nullptr) return;
    size_t length = buf_len < kNameMax ? buf_len : kNameMax;
    // The loop walks the advertising structures. Each one is a length byte, a type byte, then
    // length-1 data bytes. The condition at + 1 < length ensures both the length byte and the type
    // byte lie inside the scanned range.
    for (size_t at = 0; at + 1 < length;) {
        const size_t field = pbuf[at];
        // A zero length ends the data. A field whose declared length runs past the scanned bytes
        // also ends the walk, leaving the name empty.
        if (field == 0 || at + 1 + field > length) return;
        const uint8_t type = pbuf[at + 1];
        // These are the BLE advertising types for the complete (0x09) and shortened (0x08) local
        // name. The first one found wins.
        if (type == 0x09 || type == 0x08) {
            const size_t name = field - 1;
            // For example, with pbuf {02 01 06 05 09 'a' 'b' 'c' 'd'} and buf_len 9, the field at
            // 0 is skipped and at becomes 3. There field=5 and 3+1+5=9 fits, so 4 bytes are copied
            // from index 5. Since name ≤ length-2, remote_name needs room for length-1 bytes,
            // including the NUL.
            memcpy(remote_name, &pbuf[at + 2], name);
            remote_name[name] = 0;
            return;
        }
        // The cursor moves past the length byte and the field's data, to the next structure's
        // length byte.
        at += 1 + field;
    }
}

}  // extern "C"
