// The SDK's network layer: host side. The dispatchers call the system's hooks in the caller's thread,
// without the command mutex (the hooks make SDK calls of their own); profiles wait here for the next join.
#include "sl_net.h"

#include <cstring>

#include "sli_nwp.h"

namespace {

struct NetState {
    bool profile_set[SL_NET_PROFILE_ID_COUNT];
    sl_net_wifi_client_profile_t profiles[SL_NET_PROFILE_ID_COUNT];
};

NetState net;

void net_changed(sli_nwp_change_t change) {
    if (change == SLI_NWP_DOWN) sli_nwp_clear_state(&net, sizeof net);
}

sli_nwp_module_t net_module = {"sl_net", net_changed, nullptr};

bool client_interface(sl_net_interface_t interface) {
    return interface == SL_NET_WIFI_CLIENT_1_INTERFACE || interface == SL_NET_WIFI_CLIENT_2_INTERFACE;
}
bool ap_interface(sl_net_interface_t interface) {
    return interface == SL_NET_WIFI_AP_1_INTERFACE || interface == SL_NET_WIFI_AP_2_INTERFACE;
}

// Host-side calls still need the NWP up, as every SDK call but the dispatchers.
sl_status_t open_host_call(SliNwpCommandLock&, const char* function) {
    sli_nwp_module_register(&net_module);
    return vexa_nwp::begin_command(function, vexa_nwp::gate_always, "%s", "");
}

}  // namespace

extern "C" {

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler) {
    sli_nwp_module_register(&net_module);
    sl_status_t status =
        vexa_nwp::begin_command("sl_net_init", nullptr, "interface=%u", static_cast<unsigned>(interface));
    if (status != SL_STATUS_OK) return status;
    if (client_interface(interface))
        return sl_net_wifi_client_init(interface, configuration, context, event_handler);
    if (ap_interface(interface)) return sl_net_wifi_ap_init(interface, configuration, context, event_handler);
    return SL_STATUS_INVALID_PARAMETER;
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    sl_status_t status =
        vexa_nwp::begin_command("sl_net_deinit", nullptr, "interface=%u", static_cast<unsigned>(interface));
    if (status != SL_STATUS_OK) return status;
    if (client_interface(interface)) return sl_net_wifi_client_deinit(interface);
    if (ap_interface(interface)) return sl_net_wifi_ap_deinit(interface);
    return SL_STATUS_INVALID_PARAMETER;
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    sl_status_t status =
        vexa_nwp::begin_command("sl_net_up", nullptr, "interface=%u profile=%u",
                                static_cast<unsigned>(interface), static_cast<unsigned>(profile_id));
    if (status != SL_STATUS_OK) return status;
    if (client_interface(interface)) return sl_net_wifi_client_up(interface, profile_id);
    if (ap_interface(interface)) return sl_net_wifi_ap_up(interface, profile_id);
    return SL_STATUS_INVALID_PARAMETER;
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
    sl_status_t status =
        vexa_nwp::begin_command("sl_net_down", nullptr, "interface=%u", static_cast<unsigned>(interface));
    if (status != SL_STATUS_OK) return status;
    if (client_interface(interface)) return sl_net_wifi_client_down(interface);
    if (ap_interface(interface)) return sl_net_wifi_ap_down(interface);
    return SL_STATUS_INVALID_PARAMETER;
}

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_wifi_client_profile_t* profile) {
    SliNwpCommandLock lock;
    sl_status_t status = open_host_call(lock, "sl_net_set_profile");
    if (status != SL_STATUS_OK) return status;
    if (profile == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface) || profile_id >= SL_NET_PROFILE_ID_COUNT)
        return SL_STATUS_INVALID_PARAMETER;
    net.profiles[profile_id] = *profile;
    net.profile_set[profile_id] = true;
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               sl_net_wifi_client_profile_t* profile) {
    SliNwpCommandLock lock;
    sl_status_t status = open_host_call(lock, "sl_net_get_profile");
    if (status != SL_STATUS_OK) return status;
    if (profile == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface) || profile_id >= SL_NET_PROFILE_ID_COUNT ||
        !net.profile_set[profile_id]) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    *profile = net.profiles[profile_id];
    return SL_STATUS_OK;
}

// No Part runs an access point: the hooks answer NOT_SUPPORTED unless the system defines them.
__attribute__((weak)) sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*,
                                                      sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

}  // extern "C"
