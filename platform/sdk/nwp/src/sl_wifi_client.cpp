// The Wi-Fi client's SDK calls: scan, stored results, join and leave, link information and raw frames.
// Each is one command; sl_wifi_connect alone waits, with the command mutex released.
#include <cstring>

#include "sl_net_i.h"
#include "sl_wifi.h"
#include "sli_nwp.h"

namespace {

constexpr uint16_t kRawFrameMax = 1514;
// How long a raw frame waits for other threads' command exchanges: a few of them, not a stalled holder.
constexpr uint32_t kRawFrameLockWaitMs = 10;

bool client_interface(sl_wifi_interface_t interface) {
    return interface == SL_WIFI_CLIENT_INTERFACE || interface == SL_WIFI_CLIENT_2_4GHZ_INTERFACE;
}

}  // namespace

extern "C" {

const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE,
    0,
    0,
    0xFFFF,
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    0,
};

sl_status_t sl_wifi_set_advanced_client_configuration(
    sl_wifi_interface_t interface, const sl_wifi_advanced_client_configuration_t* configuration) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command(
        "sl_wifi_set_advanced_client_configuration", vexa_nwp::gate_wifi_client,
        "interface=0x%x max_retry_attempts=%u scan_interval=%u beacon_missed_count=%u "
        "first_time_retry_enable=%u",
        static_cast<unsigned>(interface),
        configuration ? static_cast<unsigned>(configuration->max_retry_attempts) : 0u,
        configuration ? static_cast<unsigned>(configuration->scan_interval) : 0u,
        configuration ? static_cast<unsigned>(configuration->beacon_missed_count) : 0u,
        configuration ? static_cast<unsigned>(configuration->first_time_retry_enable) : 0u);
    if (status != SL_STATUS_OK) return status;
    if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface)) return SL_STATUS_INVALID_PARAMETER;
    vexa_nwp::set_advanced_client_configuration(*configuration);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command(
        "sl_wifi_start_scan", vexa_nwp::gate_wifi_client, "interface=0x%x ssid=%s type=%u channels=0x%x",
        static_cast<unsigned>(interface), optional_ssid != nullptr ? "set" : "NULL",
        configuration ? static_cast<unsigned>(configuration->type) : 0u,
        configuration ? static_cast<unsigned>(configuration->channel_bitmap_2g4) : 0u);
    if (status != SL_STATUS_OK) return status;
    if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface)) return SL_STATUS_INVALID_PARAMETER;
    if (optional_ssid != nullptr) return SL_STATUS_NOT_SUPPORTED;
    return vexa_nwp::start_scan();
}

sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command(
        "sl_wifi_get_stored_scan_results", vexa_nwp::gate_wifi_client, "interface=0x%x array_length=%u",
        static_cast<unsigned>(interface), parameters ? static_cast<unsigned>(parameters->array_length) : 0u);
    if (status != SL_STATUS_OK) return status;
    if (parameters == nullptr || parameters->result_count == nullptr ||
        (parameters->scan_results == nullptr && parameters->array_length != 0)) {
        return SL_STATUS_NULL_POINTER;
    }
    if (!client_interface(interface)) return SL_STATUS_INVALID_PARAMETER;
    if (parameters->channel_filter != nullptr || parameters->security_mode_filter != nullptr ||
        parameters->rssi_filter != nullptr || parameters->network_type_filter != nullptr) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    vexa_nwp::stored_scan_results(parameters->scan_results, parameters->array_length,
                                  parameters->result_count);
    return SL_STATUS_OK;
}

sl_status_t sli_wifi_flush_scan_results_database(void) {
    SliNwpCommandLock lock;
    sl_status_t status =
        vexa_nwp::begin_command("sli_wifi_flush_scan_results_database", vexa_nwp::gate_wifi_client, "%s", "");
    if (status != SL_STATUS_OK) return status;
    vexa_nwp::flush_scan_results();
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_connect(sl_wifi_interface_t interface,
                            const sl_wifi_client_configuration_t* configuration, uint32_t timeout_ms) {
    SliNwpCommandLock lock;
    char ssid[sizeof configuration->ssid.value + 1] = "";
    if (configuration != nullptr && configuration->ssid.length <= sizeof configuration->ssid.value) {
        memcpy(ssid, configuration->ssid.value, configuration->ssid.length);
        ssid[configuration->ssid.length] = '\0';
    }
    sl_status_t status =
        vexa_nwp::begin_command("sl_wifi_connect", vexa_nwp::gate_wifi_client,
                                "interface=0x%x ssid=\"%s\" security=%u credential_id=%u timeout=%u",
                                static_cast<unsigned>(interface), ssid,
                                configuration ? static_cast<unsigned>(configuration->security) : 0u,
                                configuration ? static_cast<unsigned>(configuration->credential_id) : 0u,
                                static_cast<unsigned>(timeout_ms));
    if (status != SL_STATUS_OK) return status;
    if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface) || configuration->ssid.length == 0 ||
        configuration->ssid.length > sizeof configuration->ssid.value) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    vexa_nwp::JoinRequest request{};
    request.config = *configuration;
    if (configuration->security != SL_WIFI_OPEN &&
        !sli_net_credential(configuration->credential_id, request.passphrase, &request.passphrase_length)) {
        request.passphrase_length = 0;
    }
    uint32_t token = vexa_nwp::start_join(request);
    memset(request.passphrase, 0, sizeof request.passphrase);
    return sli_nwp_wait(lock, token, timeout_ms);
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command("sl_wifi_disconnect", vexa_nwp::gate_wifi_client,
                                                 "interface=0x%x", static_cast<unsigned>(interface));
    if (status != SL_STATUS_OK) return status;
    if (!client_interface(interface)) return SL_STATUS_INVALID_PARAMETER;
    vexa_nwp::disconnect();
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info) {
    SliNwpCommandLock lock;
    sl_status_t status =
        vexa_nwp::begin_command("sl_wifi_get_wireless_info", vexa_nwp::gate_wifi_client, "%s", "");
    if (status != SL_STATUS_OK) return status;
    if (info == nullptr) return SL_STATUS_NULL_POINTER;
    return vexa_nwp::wireless_info(info);
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command("sl_wifi_get_signal_strength", vexa_nwp::gate_wifi_client,
                                                 "interface=0x%x", static_cast<unsigned>(interface));
    if (status != SL_STATUS_OK) return status;
    if (rssi == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface)) return SL_STATUS_INVALID_PARAMETER;
    return vexa_nwp::signal_strength(rssi);
}

// From the link's receive thread and the TCP/IP thread: never waits on the command-engine thread, so a
// receive hook held up in the link cannot hold up sending. A frame waits only briefly for another
// command's exchange and is otherwise refused with TIMEOUT and counted, as a full transmit queue
// refuses it: its callers, the link's receive thread among them, must not be held.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length) {
    SliNwpCommandLock lock(kRawFrameLockWaitMs);
    if (!lock.held()) {
        vexa_nwp::count_frame_refused_busy();
        return SL_STATUS_TIMEOUT;
    }
    sl_status_t status = vexa_nwp::begin_command("sl_wifi_send_raw_data_frame", vexa_nwp::gate_wifi_client,
                                                 "interface=0x%x length=%u", static_cast<unsigned>(interface),
                                                 static_cast<unsigned>(data_length));
    if (status != SL_STATUS_OK) return status;
    if (data == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface) || data_length == 0 || data_length > kRawFrameMax) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    return vexa_nwp::send_frame(data, data_length);
}

}  // extern "C"
