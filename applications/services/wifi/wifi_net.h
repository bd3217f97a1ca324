#pragma once

// What the Wi-Fi service needs from the network interface: the TCP/IP thread, the lwIP interface on
// the station's MAC, bringing it up and down with the link, and the frames of channel WifiData.

#include <stddef.h>
#include <stdint.h>

#include "wifi_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// Waits until the TCP/IP thread runs. Service thread; blocks.
void wifi_net_wait_network(void);

// Adds the interface with the station's MAC. Once, in the service thread.
void wifi_net_tcpip_netif_add(Wifi* wifi, const uint8_t mac[6]);

// Brings the interface up, waiting up to 5000 ms for a usable link-local address. Service thread.
void wifi_net_tcpip_netif_up(Wifi* wifi);

// Takes the interface down. Service thread.
void wifi_net_tcpip_netif_down(Wifi* wifi);

// A frame from the host on channel WifiData; runs on the link's receive thread.
void wifi_net_intercom_data_callback(const void* data, size_t size, void* context);

#ifdef __cplusplus
}
#endif
