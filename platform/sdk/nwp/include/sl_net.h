/* The SDK's network layer: host side, no NWP command of its own. sl_net_init/deinit/up/down dispatch by
 * interface to the hooks the system defines (sl_net_wifi_client_*), in the caller's thread, and return
 * their result. Profiles and credentials are stored for the next join; sl_wifi_init and sl_wifi_deinit
 * clear them. Thread context only. */
#ifndef SL_NET_H
#define SL_NET_H

#include "sl_status.h"
#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SL_NET_WIFI_CLIENT_1_INTERFACE = 1,
    SL_NET_WIFI_CLIENT_2_INTERFACE = 2,
    SL_NET_WIFI_AP_1_INTERFACE = 3,
    SL_NET_WIFI_AP_2_INTERFACE = 4,
} sl_net_interface_t;

typedef enum {
    SL_NET_PROFILE_ID_0 = 0,
    SL_NET_PROFILE_ID_1 = 1,
    SL_NET_PROFILE_ID_COUNT = 2,
} sl_net_profile_id_t;

typedef enum {
    SL_NET_WIFI_PSK = 1,
    SL_NET_WIFI_PMK = 2,
} sl_net_credential_type_t;

typedef uint32_t sl_net_credential_id_t;

#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID ((sl_net_credential_id_t)1)
#define SL_NET_WIFI_PSK_MAX_LENGTH 64u

typedef void (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data, uint32_t data_length);

typedef struct {
    uint32_t mode; /* 0 static, 1 DHCP; 0 leaves it to the system */
    uint32_t type;
    uint8_t ipv4_address[4];
    uint8_t ipv4_gateway[4];
    uint8_t ipv4_netmask[4];
} sl_net_ip_configuration_t;

typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);

/* Stores a copy of the profile under its id; SL_STATUS_INVALID_PARAMETER for another interface or id. */
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_wifi_client_profile_t* profile);
/* The stored profile; SL_STATUS_INVALID_PARAMETER when none is stored. */
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               sl_net_wifi_client_profile_t* profile);

/* Stores 1 to 64 passphrase bytes for the next join (SL_STATUS_INVALID_PARAMETER otherwise). */
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length);
/* The stored passphrase of id: copies at most *length bytes and sets *length to its size. The SDK's own
 * join reads it; SL_STATUS_INVALID_PARAMETER when none is stored. */
sl_status_t sl_net_get_credential(sl_net_credential_id_t id, sl_net_credential_type_t* type, void* credential,
                                  uint32_t* length);

/* The hooks, defined by the system. */
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif

#endif
