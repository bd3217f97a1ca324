// The station's data path. Frames from the radio arrive on the SDK's command-engine thread: IPv6 ones are
// copied into one pbuf chain and posted to the TCP/IP thread, the others are sent to the host there and
// then, so a stalled link stalls the radio's receive path as well. Host frames go to the radio from the
// link's receive thread. Nothing is queued here; each frame is copied once.
#include <string.h>

extern "C" {
#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
}

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "sl_net.h"
#include "sl_si91x_driver.h"
#include "sl_wifi.h"
#include "wifi_net.h"

namespace {

constexpr const char* kTag = "Wifi";
constexpr uint32_t kJoinTimeoutMs = 120000;
constexpr uint32_t kIpv6ReadyTimeoutMs = 5000;
constexpr uint16_t kMtu = 1500;
constexpr uint8_t kNetifFlags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6;
constexpr uint8_t kMacLength = 6;
constexpr size_t kFrameMin = 60;
constexpr size_t kFrameMax = 1514;
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr uint32_t kEarlyDropWarnIntervalMs = 1000;

static_assert(kNetifFlags == 0x6A, "the interface's flags");

// Set once the interface exists; every hook reaches the service's object through it.
Wifi* instance = nullptr;

// lwIP's output of a chained pbuf, made whole for the radio. Only the TCP/IP thread uses it.
uint8_t tx_frame[kFrameMax];

// Frames that came before the interface existed, counted between two Warn lines. Command-engine
// thread only.
uint32_t early_drops = 0;
uint32_t early_last_warn_tick = 0;
bool early_warned = false;

class TcpipCoreGuard {
public:
    TcpipCoreGuard() { LOCK_TCPIP_CORE(); }
    ~TcpipCoreGuard() { UNLOCK_TCPIP_CORE(); }
    TcpipCoreGuard(const TcpipCoreGuard&) = delete;
    TcpipCoreGuard& operator=(const TcpipCoreGuard&) = delete;
};

// ---- The interface (TCP/IP thread) ----

err_t wifi_net_link_output(struct netif*, struct pbuf* p) {
    const void* data = p->payload;
    if (p->next != nullptr) {
        if (p->tot_len > sizeof(tx_frame)) return ERR_IF;
        pbuf_copy_partial(p, tx_frame, p->tot_len, 0);
        data = tx_frame;
    }
    return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, p->tot_len) == SL_STATUS_OK ? ERR_OK
                                                                                                   : ERR_IF;
}

err_t wifi_net_netif_init(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = kMtu;
    netif->flags = kNetifFlags;
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = wifi_net_link_output;
    return ERR_OK;
}

struct WifiNetAdd {
    Wifi* wifi;
    const sl_mac_address_t* mac;
};

void wifi_net_add_in_tcpip(void* context) {
    const auto* add = static_cast<const WifiNetAdd*>(context);
    struct netif* netif = &add->wifi->netif;
    vexa_check(netif_add(netif, nullptr, wifi_net_netif_init, tcpip_input) != nullptr);
    netif_set_default(netif);
    netif->hwaddr_len = kMacLength;
    memcpy(netif->hwaddr, add->mac->octet, kMacLength);
    wifi_net_tcpip_done(add->wifi);
}

void wifi_net_up_in_tcpip(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    netif_set_up(&wifi->netif);
    netif_set_link_up(&wifi->netif);
    netif_set_ip6_autoconfig_enabled(&wifi->netif, 1);
    netif_create_ip6_linklocal_address(&wifi->netif, 1);
    // The address is tentative from here on. What released the semaphore before stood for another
    // address: a release that came after an earlier up had stopped waiting, or the set-up just now
    // reporting the state the address had before this up.
    while (vexa_semaphore_acquire(wifi->ipv6_ready_semaphore, 0) == VexaStatusOk) {
    }
    wifi_net_tcpip_done(wifi);
}

void wifi_net_down_in_tcpip(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    netif_set_link_down(&wifi->netif);
    netif_set_down(&wifi->netif);
    wifi_net_tcpip_done(wifi);
}

// Installed only while an up waits for its address.
void wifi_net_status_callback(struct netif* netif) {
    const uint8_t state = netif_ip6_addr_state(netif, 0);
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Netif ipv6 addr status changed: 0x%02x", unsigned{state});
    if (state & IP6_ADDR_VALID) {
        vexa_log_print_format(VexaLogLevelDebug, kTag, "IPv6 address is valid");
    } else if (state == IP6_ADDR_DUPLICATED) {
        vexa_log_print_format(VexaLogLevelWarn, kTag,
                              "Duplicate IPv6 address detected (possible false positive)");
    } else {
        return;
    }
    // A second change before the waiter has taken the first finds the semaphore full; one is enough.
    (void)vexa_semaphore_release(instance->ipv6_ready_semaphore);
}

// ---- Frames from the radio (command-engine thread) ----

void wifi_net_drop_early() {
    early_drops++;
    const uint32_t now = vexa_get_tick();
    if (early_warned && now - early_last_warn_tick < vexa_ms_to_ticks(kEarlyDropWarnIntervalMs)) return;
    vexa_log_print_format(VexaLogLevelWarn, kTag, "No network interface yet, %lu frames dropped",
                          static_cast<unsigned long>(early_drops));
    early_drops = 0;
    early_last_warn_tick = now;
    early_warned = true;
}

void wifi_net_ipv6_input(Wifi* wifi, const uint8_t* frame, size_t length) {
    struct netif* netif = &wifi->netif;
    // During duplicate-address detection the interface's own multicast solicitations come back from the
    // air and would mark its address as duplicated.
    if (netif_ip6_addr_state(netif, 0) != IP6_ADDR_PREFERRED &&
        memcmp(frame + kMacLength, netif->hwaddr, kMacLength) == 0 &&
        memcmp(frame, netif->hwaddr, kMacLength) != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Dropping packet");
        return;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(length), PBUF_POOL);
    if (p == nullptr) return;
    vexa_assert(pbuf_take(p, frame, static_cast<u16_t>(length)) == ERR_OK);
    if (netif->input(p, netif) != ERR_OK) pbuf_free(p);
}

void wifi_net_to_host(Wifi* wifi, const uint8_t* frame, size_t length) {
    const size_t sent = intercom_tx(wifi->intercom_ch_data, frame, length, VexaWaitForever);
    vexa_check(sent == length || intercom_get_status(wifi->intercom) != IntercomStatusOk);
}

}  // namespace

extern "C" {

void wifi_net_tcpip_callback(Wifi* wifi, WifiNetTcpipFunction function, void* context) {
    vexa_check(tcpip_callback(function, context) == ERR_OK);
    vexa_check(vexa_semaphore_acquire(wifi->tcpip_lock, VexaWaitForever) == VexaStatusOk);
}

void wifi_net_tcpip_done(Wifi* wifi) {
    vexa_check(vexa_semaphore_release(wifi->tcpip_lock) == VexaStatusOk);
}

void wifi_net_tcpip_init(Wifi* wifi, const sl_mac_address_t* mac_addr) {
    vexa_check(wifi != nullptr && mac_addr != nullptr && instance == nullptr);
    WifiNetAdd add{wifi, mac_addr};
    wifi_net_tcpip_callback(wifi, wifi_net_add_in_tcpip, &add);
    // Only now: a frame must never meet a half-added interface.
    instance = wifi;
}

void wifi_net_tcpip_netif_up(Wifi* wifi) {
    vexa_check(wifi != nullptr && wifi == instance);
    {
        TcpipCoreGuard core;
        netif_set_status_callback(&wifi->netif, wifi_net_status_callback);
    }
    wifi_net_tcpip_callback(wifi, wifi_net_up_in_tcpip, wifi);
    const VexaStatus ready = vexa_semaphore_acquire(wifi->ipv6_ready_semaphore, kIpv6ReadyTimeoutMs);
    {
        TcpipCoreGuard core;
        netif_set_status_callback(&wifi->netif, nullptr);
    }
    if (ready == VexaStatusErrorTimeout) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "IPv6 configuration failed in %d ms, continuing anyway",
                              static_cast<int>(kIpv6ReadyTimeoutMs));
    } else {
        vexa_check(ready == VexaStatusOk);
    }
    vexa_log_print_format(VexaLogLevelInfo, kTag, "IPv6 link-local addr: %s",
                          ip6addr_ntoa(netif_ip6_addr(&wifi->netif, 0)));
}

void wifi_net_tcpip_netif_down(Wifi* wifi) {
    vexa_check(wifi != nullptr && wifi == instance);
    wifi_net_tcpip_callback(wifi, wifi_net_down_in_tcpip, wifi);
}

void wifi_net_intercom_data_callback(const void* data, size_t size, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    // The link's payloads are at most 1019 bytes; the radio judges the rest.
    const sl_status_t status =
        sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, static_cast<uint16_t>(size));
    if (status == SL_STATUS_OK) return;
    wifi->drop_count++;
    vexa_log_print_format(VexaLogLevelWarn, kTag, "Dropped packet (%lu total), reason: 0x%lX",
                          static_cast<unsigned long>(wifi->drop_count), static_cast<unsigned long>(status));
}

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t available = 0;
    const auto* packet = static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
    if (packet == nullptr || available < SL_SI91X_RX_DESCRIPTOR_SIZE_BYTES) return SL_STATUS_OK;
    const uint8_t* frame = packet + SL_SI91X_RX_DESCRIPTOR_SIZE_BYTES;
    size_t length = static_cast<size_t>(packet[0] | packet[1] << 8);
    // The descriptor is the radio's word; the buffer is what there is.
    const size_t held = available - SL_SI91X_RX_DESCRIPTOR_SIZE_BYTES;
    if (length > held) length = held;
    // Below the Ethernet minimum the rest of the buffer is no part of the frame: the padding is zeros.
    uint8_t padded[kFrameMin] = {};
    if (length < kFrameMin) {
        memcpy(padded, frame, length);
        frame = padded;
        length = kFrameMin;
    }
    Wifi* wifi = instance;
    if (wifi == nullptr) {
        wifi_net_drop_early();
        return SL_STATUS_OK;
    }
    const uint16_t ether_type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    if (ether_type == kEtherTypeIpv6) {
        wifi_net_ipv6_input(wifi, frame, length);
    } else {
        wifi_net_to_host(wifi, frame, length);
    }
    return SL_STATUS_OK;
}

// ---- The SDK's network hooks ----

sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*,
                                    sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    return sl_wifi_deinit();
}

// Without the interface (a start that failed part-way) there is nothing to bring up or down.
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    if (instance == nullptr) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "No network interface to bring up");
        return SL_STATUS_INVALID_STATE;
    }
    sl_net_wifi_client_profile_t profile;
    memset(&profile, 0, sizeof(profile));
    sl_status_t status = sl_net_get_profile(interface, profile_id, &profile);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, kJoinTimeoutMs);
    if (status != SL_STATUS_OK) return status;
    wifi_net_tcpip_netif_up(instance);
    return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    if (instance == nullptr) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "No network interface to take down");
        return SL_STATUS_INVALID_STATE;
    }
    wifi_net_tcpip_netif_down(instance);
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
