// The network interface until lwIP's interface is built: the SDK's network hooks join and leave as the
// station should, the interface calls only log, and frames from the host on WifiData are counted and
// dropped.
#include "core/log.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "wifi_net.h"

namespace {

constexpr const char* kTag = "WifiNet";
constexpr uint32_t kJoinTimeoutMs = 120000;

}  // namespace

extern "C" {

void wifi_net_wait_network(void) {}

void wifi_net_tcpip_netif_add(Wifi*, const uint8_t*) {}

void wifi_net_tcpip_netif_up(Wifi*) {
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Interface up");
}

void wifi_net_tcpip_netif_down(Wifi*) {
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Interface down");
}

void wifi_net_intercom_data_callback(const void*, size_t, void* context) {
    static_cast<Wifi*>(context)->drop_count++;
}

sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*,
                                    sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    return sl_wifi_deinit();
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    sl_net_wifi_client_profile_t profile{};
    sl_status_t status = sl_net_get_profile(interface, profile_id, &profile);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, kJoinTimeoutMs);
    if (status != SL_STATUS_OK) return status;
    wifi_net_tcpip_netif_up(nullptr);
    return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    wifi_net_tcpip_netif_down(nullptr);
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

}  // extern "C"
