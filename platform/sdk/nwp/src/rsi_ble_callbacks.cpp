// The BLE callback slots and the dispatch of BLE events from the NWP's one event queue. Slots are read
// with task switches held off, so a registration from another thread never tears a set.
#include <cstring>

#include "cmsis_os2.h"
#include "rsi_ble_apis.h"
#include "rsi_ble_i.h"
#include "sli_nwp.h"
#include "vexa_nwp_ble_port.h"

namespace {

// Member order matches the registration parameters. The braces in rsi_ble_gap_register_callbacks
// fill it positionally, and filled() numbers its bits by this order.
struct Gap {
    rsi_ble_on_adv_report_event_t adv_report;
    rsi_ble_on_connect_t connect;
    rsi_ble_on_disconnect_t disconnect;
    rsi_ble_on_le_ping_payload_timeout_t ping_timeout;
    rsi_ble_on_phy_update_complete_t phy_update;
    rsi_ble_on_data_length_update_t data_length;
    rsi_ble_on_enhance_connect_t enhance_connect;
    rsi_ble_on_directed_adv_report_event_t directed_adv_report;
    rsi_ble_on_conn_update_complete_t conn_update;
    rsi_ble_on_remote_conn_params_request_t remote_conn_params;
};

// Holds two slots, so its logged mask uses at most bits 0 and 1.
struct GapExtended {
    rsi_ble_on_remote_features_t remote_features;
    rsi_ble_on_le_more_data_req_t more_data;
};

// Eleven slots in parameter order. Only some are read by dispatch; the others are kept so a
// registration is stored whole.
struct Smp {
    rsi_ble_on_smp_request_t request;
    rsi_ble_on_smp_response_t response;
    rsi_ble_on_smp_passkey_t passkey;
    rsi_ble_on_smp_failed_t failed;
    rsi_ble_on_encrypt_started_t encrypt_started;
    rsi_ble_on_smp_passkey_display_t passkey_display;
    rsi_ble_on_sc_passkey_t sc_passkey;
    rsi_ble_on_le_ltk_req_event_t ltk_request;
    rsi_ble_on_le_security_keys_t security_keys;
    rsi_ble_on_smp_response_t cli_response;
    rsi_ble_on_sc_method_t sc_method;
};

// The server-side slots; the client-side ones are kept only so a registration is recorded whole.
struct Gatt {
    // Bit numbering in the logged mask for this set follows the 22 registration parameters, not
    // these nine members.
    rsi_ble_on_char_services_resp_t char_services;
    rsi_ble_on_att_desc_resp_t att_desc;
    rsi_ble_on_gatt_write_event_t write;
    rsi_ble_on_gatt_prepare_write_event_t prepare_write;
    rsi_ble_on_execute_write_event_t execute_write;
    rsi_ble_on_read_req_event_t read_request;
    rsi_ble_on_mtu_event_t mtu;
    rsi_ble_on_gatt_error_resp_t error;
    rsi_ble_on_event_indication_confirmation_t indication_confirmation;
};

// All four sets are kept in one aggregate so that snapshot can copy every slot in a single
// assignment under the kernel lock.
struct Slots {
    Gap gap;
    GapExtended gap_extended;
    Smp smp;
    Gatt gatt;
};

// This object starts zeroed, so every slot is empty until registered. It is zeroed again on each
// SLI_NWP_DOWN.
Slots slots;

// Since DOWN is sent at every sl_wifi_init before boot, callbacks registered before init are
// wiped. Registrations must come after init to survive.
void on_nwp_change(sli_nwp_change_t change) {
    if (change == SLI_NWP_DOWN) sli_nwp_clear_state(&slots, sizeof slots);
}

// This record is registered from store(), so the clearing hook joins only once some set has been
// registered. Repeat registrations of the same record are ignored.
sli_nwp_module_t module{"ble", on_nwp_change, nullptr};

// The slots a registration fills, bit i for its i-th callback, for the call log.
unsigned filled(const void* const* pointers, size_t count) {
    unsigned mask = 0;
    // Bit i is set when the i-th pointer is non-null. For example, {f, null, g} gives 0b101 = 5.
    // Counts above 32 would not fit in an unsigned; the largest set here has 22.
    for (size_t i = 0; i < count; ++i) mask |= pointers[i] != nullptr ? 1u << i : 0;
    return mask;
}

template <typename Set>
unsigned filled(const Set& set) {
    // The set is read as an array of pointer-sized entries, one per member. Gap's ten members give
    // bits 0 to 9.
    const void* pointers[sizeof(Set) / sizeof(void*)];
    memcpy(pointers, &set, sizeof pointers);
    return filled(pointers, sizeof pointers / sizeof pointers[0]);
}

// A registration is host-side work of the SDK: logged, allowed in any NWP state.
template <typename Set>
void store(const char* name, Set& slot, const Set& set, unsigned logged_mask) {
    {
        // The command mutex is held only around the log entry, not while the slot is written.
        SliNwpCommandLock lock;
        // A null gate, with its status ignored, lets registration proceed whether the NWP is up,
        // down or in any state.
        vexa_nwp::begin_command(name, nullptr, "set=0x%x", logged_mask);
    }
    // Registering here, rather than at startup, ties the DOWN clearing to the first registration.
    sli_nwp_module_register(&module);
    // With task switches held off, dispatch's snapshot never sees a set that is half old and half
    // new. osKernelRestoreLock then returns to whatever lock state the caller had.
    int32_t locked = osKernelLock();
    slot = set;
    osKernelRestoreLock(locked);
}

Slots snapshot() {
    int32_t locked = osKernelLock();
    // The whole aggregate is copied under the kernel lock. Callbacks then run from this copy with
    // no lock held, so a callback replaced during dispatch may still be called once.
    Slots copy = slots;
    osKernelRestoreLock(locked);
    return copy;
}

// Calls callback with the event's record, or counts the event as dropped when the slot is empty.
template <typename Callback, typename... Args>
void deliver(Callback callback, Args... args) {
    // An empty slot is counted as a dropped event rather than called.
    if (callback == nullptr) {
        vexa_nwp::count_event_dropped();
        return;
    }
    callback(args...);
}

}  // namespace

namespace sli_ble {

void dispatch(sl_wifi_buffer_t* buffer) {
    using vexa_nwp::ble::EventId;
    vexa_nwp::ble::EventHeader header;
    // The header is copied out of the buffer with memcpy, so its placement in the buffer need not
    // suit the header's alignment. The event record follows immediately after it.
    memcpy(&header, buffer->data, sizeof header);
    void* record = buffer->data + sizeof header;
    const uint16_t status = header.status;
    // One snapshot serves the whole event, so every slot read below comes from the same
    // registration state.
    const Slots s = snapshot();
    switch (static_cast<EventId>(header.id)) {
        case EventId::Connection: {
            auto* enhanced = static_cast<rsi_ble_event_enhance_conn_status_t*>(record);
            // The enhanced callback is preferred when registered. Otherwise the event is narrowed
            // for the legacy connect callback.
            if (s.gap.enhance_connect != nullptr) {
                s.gap.enhance_connect(enhanced);
                break;
            }
            // Only the address type, the address and the status carry over to the legacy record.
            // Its other fields stay zero.
            rsi_ble_event_conn_status_t legacy{};
            legacy.dev_addr_type = enhanced->dev_addr_type;
            memcpy(legacy.dev_addr, enhanced->dev_addr, sizeof legacy.dev_addr);
            legacy.status = enhanced->status;
            deliver(s.gap.connect, &legacy);
            break;
        }
        case EventId::Disconnection:
            // Disconnection and connection-update callbacks also receive the header's status as a
            // second argument.
            deliver(s.gap.disconnect, static_cast<rsi_ble_event_disconnect_t*>(record), status);
            break;
        case EventId::PhyUpdate:
            deliver(s.gap.phy_update, static_cast<rsi_ble_event_phy_update_t*>(record));
            break;
        case EventId::DataLength:
            deliver(s.gap.data_length, static_cast<rsi_ble_event_data_length_update_t*>(record));
            break;
        case EventId::ConnUpdate:
            deliver(s.gap.conn_update, static_cast<rsi_ble_event_conn_update_t*>(record), status);
            break;
        case EventId::RemoteFeatures:
            deliver(s.gap_extended.remote_features, static_cast<rsi_ble_event_remote_features_t*>(record));
            break;
        case EventId::BufferFree:
            deliver(s.gap_extended.more_data, static_cast<rsi_ble_event_le_dev_buf_ind_t*>(record));
            break;
        case EventId::Write:
            // The three write callbacks receive the header's event id ahead of the record.
            deliver(s.gatt.write, header.id, static_cast<rsi_ble_event_write_t*>(record));
            break;
        case EventId::PrepareWrite:
            deliver(s.gatt.prepare_write, header.id, static_cast<rsi_ble_event_prepare_write_t*>(record));
            break;
        case EventId::ExecuteWrite:
            deliver(s.gatt.execute_write, header.id, static_cast<rsi_ble_execute_write_t*>(record));
            break;
        case EventId::Mtu:
            deliver(s.gatt.mtu, static_cast<rsi_ble_event_mtu_t*>(record));
            break;
        case EventId::IndicateConfirm:
            // For indication confirmation, the status comes before the record in the argument
            // order.
            deliver(s.gatt.indication_confirmation, status, static_cast<rsi_ble_set_att_resp_t*>(record));
            break;
        case EventId::SmpResponse:
            deliver(s.smp.response, static_cast<rsi_bt_event_smp_resp_t*>(record));
            break;
        case EventId::SmpFailed:
            // SMP failure and encryption start pass the header status first, then the record.
            deliver(s.smp.failed, status, static_cast<rsi_bt_event_smp_failed_t*>(record));
            break;
        case EventId::EncryptStarted:
            deliver(s.smp.encrypt_started, status, static_cast<rsi_bt_event_encryption_enabled_t*>(record));
            break;
        case EventId::LtkRequest:
            deliver(s.smp.ltk_request, static_cast<rsi_bt_event_le_ltk_request_t*>(record));
            break;
        case EventId::SecurityKeys:
            deliver(s.smp.security_keys, static_cast<rsi_bt_event_le_security_keys_t*>(record));
            break;
        case EventId::ScMethod:
            deliver(s.smp.sc_method, static_cast<rsi_bt_event_sc_method_t*>(record));
            break;
        // Ids not listed here are counted as dropped, like events whose slot is empty.
        default:
            vexa_nwp::count_event_dropped();
            break;
    }
}

}  // namespace sli_ble

extern "C" {

void rsi_ble_gap_register_callbacks(
    rsi_ble_on_adv_report_event_t ble_on_adv_report_event, rsi_ble_on_connect_t ble_on_conn_status_event,
    rsi_ble_on_disconnect_t ble_on_disconnect_event,
    rsi_ble_on_le_ping_payload_timeout_t timeout_expired_event,
    rsi_ble_on_phy_update_complete_t ble_on_phy_update_complete_event,
    rsi_ble_on_data_length_update_t ble_on_data_length_update_complete_event,
    rsi_ble_on_enhance_connect_t ble_on_enhance_conn_status_event,
    rsi_ble_on_directed_adv_report_event_t ble_on_directed_adv_report_event,
    rsi_ble_on_conn_update_complete_t ble_on_conn_update_complete_event,
    rsi_ble_on_remote_conn_params_request_t ble_on_remote_conn_params_request_event) {
    // The callbacks are filled positionally into Gap's member order, which matches this parameter
    // order.
    const Gap set{ble_on_adv_report_event,           ble_on_conn_status_event,
                  ble_on_disconnect_event,           timeout_expired_event,
                  ble_on_phy_update_complete_event,  ble_on_data_length_update_complete_event,
                  ble_on_enhance_conn_status_event,  ble_on_directed_adv_report_event,
                  ble_on_conn_update_complete_event, ble_on_remote_conn_params_request_event};
    store("rsi_ble_gap_register_callbacks", slots.gap, set, filled(set));
}

void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t ble_on_remote_features_event,
                                             rsi_ble_on_le_more_data_req_t ble_on_le_more_data_req_event) {
    const GapExtended set{ble_on_remote_features_event, ble_on_le_more_data_req_event};
    store("rsi_ble_gap_extended_register_callbacks", slots.gap_extended, set, filled(set));
}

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
                                    rsi_ble_on_sc_method_t rsi_ble_on_sc_method_event) {
    const Smp set{
        ble_on_smp_request_event,      ble_on_smp_response_event,        ble_on_smp_passkey_event,
        ble_on_smp_fail_event,         rsi_ble_on_encrypt_started_event, ble_on_smp_passkey_display_event,
        ble_sc_passkey_event,          rsi_ble_on_le_ltk_req_event,      rsi_ble_on_le_security_keys_event,
        ble_on_cli_smp_response_event, rsi_ble_on_sc_method_event};
    store("rsi_ble_smp_register_callbacks", slots.smp, set, filled(set));
}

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
    rsi_ble_on_event_prepare_write_resp_t ble_on_prepare_write_resp_event) {
    // All 22 pointers are gathered only for the log mask. For example, if only ble_on_gatt_event
    // is set, bit 7 gives 0x80.
    const void* all[] = {reinterpret_cast<const void*>(ble_on_profiles_list_resp),
                         reinterpret_cast<const void*>(ble_on_profile_resp),
                         reinterpret_cast<const void*>(ble_on_char_services_resp),
                         reinterpret_cast<const void*>(ble_on_inc_services_resp),
                         reinterpret_cast<const void*>(ble_on_att_desc_resp),
                         reinterpret_cast<const void*>(ble_on_read_resp),
                         reinterpret_cast<const void*>(ble_on_write_resp),
                         reinterpret_cast<const void*>(ble_on_gatt_event),
                         reinterpret_cast<const void*>(ble_on_gatt_prepare_write_event),
                         reinterpret_cast<const void*>(ble_on_execute_write_event),
                         reinterpret_cast<const void*>(ble_on_read_req_event),
                         reinterpret_cast<const void*>(ble_on_mtu_event),
                         reinterpret_cast<const void*>(ble_on_gatt_error_resp_event),
                         reinterpret_cast<const void*>(ble_on_gatt_desc_val_resp_event),
                         reinterpret_cast<const void*>(ble_on_profiles_list_event),
                         reinterpret_cast<const void*>(ble_on_profile_by_uuid_event),
                         reinterpret_cast<const void*>(ble_on_read_by_char_services_event),
                         reinterpret_cast<const void*>(ble_on_read_by_inc_services_event),
                         reinterpret_cast<const void*>(ble_on_read_att_value_event),
                         reinterpret_cast<const void*>(ble_on_write_resp_event),
                         reinterpret_cast<const void*>(ble_on_indicate_confirmation_event),
                         reinterpret_cast<const void*>(ble_on_prepare_write_resp_event)};
    // Only the nine slots in Gatt are stored. The other thirteen callbacks show up in the mask but
    // are not kept.
    store("rsi_ble_gatt_register_callbacks", slots.gatt,
          Gatt{ble_on_char_services_resp, ble_on_att_desc_resp, ble_on_gatt_event,
               ble_on_gatt_prepare_write_event, ble_on_execute_write_event, ble_on_read_req_event,
               ble_on_mtu_event, ble_on_gatt_error_resp_event, ble_on_indicate_confirmation_event},
          filled(all, sizeof all / sizeof all[0]));
}

}  // extern "C"
