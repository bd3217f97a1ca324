/* The network processor's Wi-Fi SDK: boot, identity and the Wi-Fi client. Every call runs in the
 * caller's thread as one NWP command; the SDK serialises the commands of all threads. While the NWP is
 * off every call but sl_wifi_init and sl_wifi_deinit returns SL_STATUS_NOT_INITIALIZED; a call outside
 * the running configuration's gate returns SL_STATUS_INVALID_STATE. Thread context only. */
#ifndef SL_WIFI_H
#define SL_WIFI_H

#include "sl_status.h"
#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Boots the NWP with `configuration` (a running NWP is rebooted with it); blocks for the boot time.
 * device_context must be NULL. 0 when the configuration runs; on failure the NWP stays off. The
 * first success creates the SDK's two threads. */
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* device_context,
                         sl_wifi_event_handler_t event_handler);

/* Ends everything the NWP runs (association, scans, reports) without telling any callback; callers
 * waiting in an SDK call return SL_STATUS_NOT_INITIALIZED. 0, also when already off. */
sl_status_t sl_wifi_deinit(void);

/* The SDK's event handler: hands each event to the callback of its group. */
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);

/* One callback per group; a later registration replaces the earlier, NULL empties the slot. Events
 * for an empty slot are dropped. Slots are emptied by sl_wifi_init and sl_wifi_deinit. */
sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                 void* arg);

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);
/* Writes the version as one line to stdout. Needs no NWP. */
void print_firmware_version(const sl_wifi_firmware_version_t* version);

/* The station MAC of SL_WIFI_CLIENT_INTERFACE or SL_WIFI_CLIENT_2_4GHZ_INTERFACE. */
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);

sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna);

sl_status_t sl_wifi_set_advanced_client_configuration(
    sl_wifi_interface_t interface, const sl_wifi_advanced_client_configuration_t* configuration);

/* Starts a scan: SL_STATUS_IN_PROGRESS, then SL_WIFI_SCAN_RESULT_EVENT with every AP in range,
 * strongest first, which are also stored. optional_ssid must be NULL. */
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);

/* Copies at most array_length stored results in scan order and sets *result_count (0 when none). */
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters);

/* Joins the AP the configuration names, blocking until associated, refused or timeout_ms passes. */
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface,
                            const sl_wifi_client_configuration_t* configuration, uint32_t timeout_ms);

/* Leaves the AP (module state 0x90, reason 6, follows); 0 and nothing when not associated. */
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);

sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info);
/* The AP's current RSSI, negative dBm. */
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);

/* Hands one Ethernet frame (1 to 1514 bytes) to the radio; returns at once. SL_STATUS_INVALID_STATE
 * when not associated. Also from threads that are held up by the receive path. */
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length);

/* Frees the stored scan results. 0. */
sl_status_t sli_wifi_flush_scan_results_database(void);

#ifdef __cplusplus
}
#endif

#endif
