#pragma once

// The station's data path: the lwIP interface "WL" on the station's MAC (IPv6 only), the frame bridge
// between the radio and the host on channel WifiData, and the SDK's network hooks. Frames of type IPv6
// from the radio go to lwIP, every other frame to the host; the host's frames and lwIP's go to the radio.

#include <stddef.h>
#include <stdint.h>

#include "sl_wifi_types.h"
#include "wifi_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// Work for the TCP/IP thread; it must end with wifi_net_tcpip_done.
typedef void (*WifiNetTcpipFunction)(void* context);

// Runs function(context) in the TCP/IP thread and returns once it has called wifi_net_tcpip_done: one
// such call at a time. Threads other than the TCP/IP thread; blocks.
void wifi_net_tcpip_callback(Wifi* wifi, WifiNetTcpipFunction function, void* context);
// The last step of every function run by wifi_net_tcpip_callback. TCP/IP thread.
void wifi_net_tcpip_done(Wifi* wifi);

// Adds the interface with the station's MAC and makes wifi the bridge's instance. Once (a second call
// crashes), in the service thread, with record "network" open; blocks until the interface exists.
void wifi_net_tcpip_init(Wifi* wifi, const sl_mac_address_t* mac_addr);

// Brings the interface up and waits up to 5000 ms for a usable link-local address (a longer wait is
// logged and the link counts as up). Service thread; the interface must exist.
void wifi_net_tcpip_netif_up(Wifi* wifi);

// Takes the interface down. Service thread; the interface must exist.
void wifi_net_tcpip_netif_down(Wifi* wifi);

// A frame from the host on channel WifiData, for the radio; a refusal is counted in drop_count and
// logged. Runs on the link's receive thread and never waits.
void wifi_net_intercom_data_callback(const void* data, size_t size, void* context);

#ifdef __cplusplus
}
#endif
