// The Wi-Fi service: every request and SDK event is copied into the service's queue and handled in
// the service thread, one at a time; the link state moves only there.
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "network.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "wifi_config.h"
#include "wifi_i.h"
#include "wifi_net.h"

namespace {

constexpr const char* kTag = "Wifi";
constexpr uint32_t kUpAttempts = 3;
constexpr uint32_t kUpRetryDelayMs = 250;
constexpr uint8_t kStateAssociated = 0x80;
constexpr uint8_t kStateUnassociated = 0x90;
constexpr uint8_t kReasonByRequest = 6;
constexpr uint32_t kParkedEvent = 1u << 0;

void log_status(const char* format, sl_status_t status) {
    vexa_log_print_format(VexaLogLevelError, kTag, format, static_cast<unsigned long>(status));
}

WifiStatus wifi_decode_sl_status(sl_status_t status) {
    switch (status) {
        case SL_STATUS_OK:
            return WifiStatusOk;
        case SL_STATUS_SI91X_SCAN_NOT_POSSIBLE:
            return WifiStatusScanNotPossible;
        case SL_STATUS_SI91X_NO_AP_FOUND:
            return WifiStatusAccessPointNotFound;
        case SL_STATUS_SI91X_AUTHENTICATION_FAILED:
        case SL_STATUS_SI91X_SECURITY_MISMATCH:
            return WifiStatusAuthenticationFailed;
        default:
            return WifiStatusError;
    }
}

// Indexed by WifiSecurityMode; Unsupported joins as open (its passphrase is still set).
constexpr sl_wifi_security_t kSecurityEncode[WifiSecurityModeMax] = {
    SL_WIFI_OPEN,
    SL_WIFI_WPA,
    SL_WIFI_WPA2,
    SL_WIFI_WEP,
    SL_WIFI_WPA_WPA2_MIXED,
    SL_WIFI_WPA3,
    SL_WIFI_WPA3_TRANSITION,
    SL_WIFI_OPEN,
};

// Indexed by the radio's security type 0 to 10.
constexpr WifiSecurityMode kSecurityDecode[] = {
    WifiSecurityModeOpen,         WifiSecurityModeWpa,         WifiSecurityModeWpa2,
    WifiSecurityModeWep,          WifiSecurityModeUnsupported, WifiSecurityModeUnsupported,
    WifiSecurityModeWpaWpa2Mixed, WifiSecurityModeWpa3,        WifiSecurityModeWpa3Transition,
    WifiSecurityModeUnsupported,  WifiSecurityModeUnsupported,
};

WifiSecurityMode wifi_decode_security(uint8_t security) {
    // A type the radio may add later is one the host cannot name.
    if (security >= sizeof(kSecurityDecode) / sizeof(kSecurityDecode[0])) return WifiSecurityModeUnsupported;
    return kSecurityDecode[security];
}

// A response goes out whole or the link has failed; nothing else may stop it.
void wifi_send(Wifi* wifi, const WifiResponse* response) {
    const size_t sent = intercom_tx(wifi->intercom_ch_control, response, sizeof(*response), VexaWaitForever);
    vexa_check(sent == sizeof(*response) || intercom_get_status(wifi->intercom) != IntercomStatusOk);
}

void wifi_backend_info_callback(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    wifi->report_pending = false;
    WifiResponse response;
    memset(&response, 0, sizeof(response));
    response.type = WifiRequestTypeBackendInfo;
    response.info.state = wifi->state;
    sl_status_t status = SL_STATUS_OK;
    if (wifi->state == WifiBackendStateConnected) {
        sl_si91x_rsp_wireless_info_t info{};
        int32_t rssi = 0;
        status = sl_wifi_get_wireless_info(&info);
        if (status != SL_STATUS_OK) {
            log_status("Failed to get wireless info: %lX", status);
        } else {
            status = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi);
            if (status != SL_STATUS_OK) log_status("Failed to get RSSI: %lX", status);
        }
        if (status == SL_STATUS_OK) {
            memcpy(response.info.bssid, info.bssid, sizeof(response.info.bssid));
            response.info.rssi = rssi;
            response.info.channel = info.channel_number;
        }
    }
    response.status = wifi_decode_sl_status(status);
    wifi_send(wifi, &response);
}

// The report reads the state when it runs, so a second one queued before it would only repeat it.
void wifi_queue_backend_info(Wifi* wifi) {
    if (wifi->report_pending) return;
    wifi->report_pending = true;
    vexa_event_loop_pend_callback(wifi->event_loop, wifi_backend_info_callback, wifi);
}

// The station is off the network while the state still says otherwise: the interface goes down and the
// host hears of it.
void wifi_set_disconnected(Wifi* wifi) {
    if (wifi->state == WifiBackendStateDisconnected) return;
    if (wifi->state == WifiBackendStateConnected) wifi_net_tcpip_netif_down(wifi);
    wifi_set_state(wifi, WifiBackendStateDisconnected);
    vexa_event_loop_timer_stop(wifi->info_timer);
    wifi_queue_backend_info(wifi);
}

// ---- Requests ----

sl_status_t wifi_handle_init(Wifi*, const WifiRequest*, WifiResponse* response) {
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Init");
    sl_mac_address_t mac{};
    const sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if (status != SL_STATUS_OK) {
        log_status("Failed to get MAC address: %lX", status);
        return status;
    }
    memcpy(response->hw_address, mac.octet, sizeof(response->hw_address));
    return status;
}

sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg);

sl_status_t wifi_handle_scan(Wifi* wifi, const WifiRequest*, WifiResponse*) {
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Scan");
    // The last scan's completion may still wait in the queue behind this request while the radio is
    // free again; a second scan now would give two completions for the one answer they can carry.
    if (wifi->scan_in_progress) {
        log_status("Failed to initiate scan: %lX", SL_STATUS_SI91X_SCAN_NOT_POSSIBLE);
        return SL_STATUS_SI91X_SCAN_NOT_POSSIBLE;
    }
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
    if (status != SL_STATUS_IN_PROGRESS) {
        log_status("Failed to initiate scan: %lX", status);
        return status;
    }
    // The radio runs one scan at a time, and a console test command shares the one scan slot: only
    // the owner of the running scan takes the slot (back), so neither takes the other's completion.
    // The completion comes a scan's time after the start.
    status = sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, wifi);
    if (status != SL_STATUS_OK) {
        log_status("Failed to initiate scan: %lX", status);
        return status;
    }
    wifi->scan_in_progress = true;
    return SL_STATUS_IN_PROGRESS;
}

sl_status_t wifi_handle_connect(Wifi* wifi, const WifiRequest* request, WifiResponse*) {
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Connect");
    const WifiCredentials& credentials = request->connect.credentials;
    if (credentials.security_mode >= WifiSecurityModeMax) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Connect with security mode %u refused",
                              unsigned{credentials.security_mode});
        return SL_STATUS_INVALID_PARAMETER;
    }

    sl_net_wifi_client_profile_t profile;
    memset(&profile, 0, sizeof(profile));
    const size_t ssid_length = strnlen(credentials.ssid, sizeof(profile.config.ssid.value));
    memcpy(profile.config.ssid.value, credentials.ssid, ssid_length);
    profile.config.ssid.length = static_cast<uint8_t>(ssid_length);
    profile.config.security = kSecurityEncode[credentials.security_mode];
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;

    sl_status_t status = sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    if (status != SL_STATUS_OK) {
        log_status("Failed to set Wifi profile: %lX", status);
        return status;
    }
    if (credentials.security_mode != WifiSecurityModeOpen) {
        const size_t length = strnlen(credentials.passphrase, sizeof(credentials.passphrase));
        status = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                       credentials.passphrase, static_cast<uint32_t>(length));
        if (status != SL_STATUS_OK) {
            log_status("Failed to set Wifi passphrase: %lX", status);
            return status;
        }
    }

    // The join leaves the network the station is on, whether or not it gets onto the new one: those
    // who follow the link (the Matter stack among them) see the old network go before the new one
    // comes, and the radio's report of that leave is the service's own.
    if (wifi->state == WifiBackendStateConnected) wifi->own_leaves_pending++;
    wifi_set_disconnected(wifi);
    for (uint32_t attempt = 0; attempt < kUpAttempts; ++attempt) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
        if (status == SL_STATUS_OK) {
            wifi_set_state(wifi, WifiBackendStateConnected);
            return status;
        }
        vexa_delay_ms(kUpRetryDelayMs);
    }
    log_status("Failed to bring Wifi interface UP: %lX", status);
    return status;
}

sl_status_t wifi_handle_disconnect(Wifi* wifi, const WifiRequest*, WifiResponse*) {
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Disconnect");
    wifi->own_leaves_pending = 0;
    const sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
    if (status == SL_STATUS_OK) {
        // A station on no network is left by nothing, so the radio reports nothing; the host still
        // hears the link's state after its Disconnect.
        if (wifi->state == WifiBackendStateDisconnected) wifi_queue_backend_info(wifi);
        wifi_set_state(wifi, WifiBackendStateDisconnected);
    } else {
        log_status("Failed to bring Wifi interface DOWN: %lX", status);
    }
    return status;
}

constexpr WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax] = {
    wifi_handle_init, wifi_handle_scan, wifi_handle_connect, wifi_handle_disconnect, nullptr};

void wifi_handle_request(Wifi* wifi, WifiRequest* request) {
    // Checked before queueing; a type that got here unchecked is our own fault.
    vexa_assert(request->type < WifiRequestTypeBackendInfo);
    WifiResponse response;
    memset(&response, 0, sizeof(response));
    const sl_status_t status = wifi_request_handlers[request->type](wifi, request, &response);
    // The passphrase has reached the SDK (or was refused); no copy of it outlives the request.
    memset(request->connect.credentials.passphrase, 0, sizeof(request->connect.credentials.passphrase));
    // Only a started scan answers later, from its completion; any other "in progress" is a failure
    // the host must still hear about.
    if (status == SL_STATUS_IN_PROGRESS && request->type == WifiRequestTypeScan && wifi->scan_in_progress)
        return;
    response.type = request->type;
    response.status = wifi_decode_sl_status(status);
    wifi_send(wifi, &response);
}

// ---- Scan completion ----

void wifi_handle_scan_finished(Wifi* wifi, sl_status_t scan_status) {
    if (!wifi->scan_in_progress) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "BUG: Unexpected scan response from NWP");
        return;
    }
    wifi->scan_in_progress = false;
    WifiResponse response;
    memset(&response, 0, sizeof(response));
    response.type = WifiRequestTypeScan;
    response.status = wifi_decode_sl_status(scan_status);
    if (response.status != WifiStatusOk) {
        vexa_log_print_format(VexaLogLevelError, kTag, "Scan finished with error: 0x%lX",
                              static_cast<unsigned long>(scan_status));
        wifi_send(wifi, &response);
        return;
    }

    auto* results = static_cast<sl_wifi_extended_scan_result_t*>(
        malloc(WIFI_SCAN_RESULTS_MAX * sizeof(sl_wifi_extended_scan_result_t)));
    uint16_t count = 0;
    sl_wifi_extended_scan_result_parameters_t parameters{};
    parameters.scan_results = results;
    parameters.array_length = WIFI_SCAN_RESULTS_MAX;
    parameters.result_count = &count;
    const sl_status_t status = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
    if (status == SL_STATUS_OK) {
        if (count > WIFI_SCAN_RESULTS_MAX) count = WIFI_SCAN_RESULTS_MAX;
        for (uint16_t i = 0; i < count; ++i) {
            WifiScanResult& entry = response.scan.results[i];
            strncpy(entry.ssid, reinterpret_cast<const char*>(results[i].ssid), sizeof(entry.ssid));
            entry.security_mode = wifi_decode_security(results[i].security_mode);
            entry.rssi = results[i].rssi;
        }
    } else {
        count = 0;
    }
    response.status = wifi_decode_sl_status(status);
    response.scan.count = static_cast<uint8_t>(count);
    sli_wifi_flush_scan_results_database();
    free(results);
    wifi_send(wifi, &response);
}

// ---- Module state ----

void wifi_handle_module_state(Wifi* wifi, uint8_t state_code, uint8_t reason_code) {
    const uint8_t state = state_code & 0xF0;
    const uint8_t reason = reason_code & 0x7F;
    if (state == kStateAssociated) {
        if (wifi->state == WifiBackendStateReconnecting) {
            wifi_net_tcpip_netif_up(wifi);
            wifi_set_state(wifi, WifiBackendStateConnected);
        } else if (wifi->state == WifiBackendStateDisconnected) {
            vexa_log_print_format(VexaLogLevelWarn, kTag, "Association while disconnected");
        }
        vexa_event_loop_timer_start(wifi->info_timer, WIFI_INFO_INTERVAL_MS);
        wifi_queue_backend_info(wifi);
        return;
    }
    if (state != kStateUnassociated) {
        vexa_log_print_format(VexaLogLevelTrace, kTag, "Module state: 0x%hhX, reason: 0x%hhX", state, reason);
        return;
    }
    if (reason == kReasonByRequest && wifi->own_leaves_pending > 0) {
        wifi->own_leaves_pending--;
        vexa_event_loop_timer_stop(wifi->info_timer);
        return;
    }
    switch (reason) {
        case 1:
        case 16:
            if (wifi->state == WifiBackendStateConnected) {
                wifi_set_state(wifi, WifiBackendStateReconnecting);
                wifi_net_tcpip_netif_down(wifi);
            }
            vexa_log_print_format(VexaLogLevelDebug, kTag, "No response from AP, current state: %d",
                                  int{wifi->state});
            break;
        case 2:
        case 8:
            if (wifi->state == WifiBackendStateReconnecting) {
                vexa_log_print_format(VexaLogLevelWarn, kTag, "AP credentials were changed, disconnecting");
                wifi_set_state(wifi, WifiBackendStateDisconnected);
                // The radio would go on rejoining with the old credentials, and bridge frames once they
                // work again, while the host has been told it is off.
                const sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
                if (status == SL_STATUS_OK) {
                    wifi->own_leaves_pending++;
                } else {
                    log_status("Failed to bring Wifi interface DOWN: %lX", status);
                }
            } else {
                vexa_log_print_format(VexaLogLevelTrace, kTag, "Authentication error");
            }
            break;
        case 3:
            if (wifi->state == WifiBackendStateReconnecting)
                wifi_set_state(wifi, WifiBackendStateDisconnected);
            vexa_log_print_format(VexaLogLevelDebug, kTag, "AP not found, current state: %d",
                                  int{wifi->state});
            break;
        case 6:
            if (wifi->state != WifiBackendStateDisconnected)
                vexa_log_print_format(
                    VexaLogLevelWarn, kTag, "Deassociation by user request while %s",
                    wifi->state == WifiBackendStateConnected ? "connected" : "reconnecting");
            break;
        default:
            vexa_log_print_format(VexaLogLevelError, kTag, "BUG: Unhandled reason code 0x%hhX, please report",
                                  reason);
            break;
    }
    vexa_event_loop_timer_stop(wifi->info_timer);
    wifi_queue_backend_info(wifi);
}

// ---- Queue and SDK callbacks ----

void wifi_dispatch(Wifi* wifi, WifiEvent& event) {
    switch (event.type) {
        case WifiEventTypeRequestReceived:
            wifi_handle_request(wifi, &event.request_received.request);
            break;
        case WifiEventTypeScanFinished:
            wifi_handle_scan_finished(wifi, event.scan_finished.status);
            break;
        case WifiEventTypeModuleStats:
            wifi_handle_module_state(wifi, event.module_stats.state_code, event.module_stats.reason_code);
            break;
        default:
            vexa_crash("Invalid WifiEventType");
    }
    memset(&event, 0, sizeof(event));
}

// Takes one parked SDK event; false when none waits.
bool wifi_take_parked(Wifi* wifi, WifiEvent* event) {
    VexaCriticalGuard critical;
    if (wifi->parked_scan) {
        wifi->parked_scan = false;
        event->type = WifiEventTypeScanFinished;
        event->scan_finished = wifi->parked_scan_event;
        return true;
    }
    if (wifi->parked_module_state) {
        wifi->parked_module_state = false;
        event->type = WifiEventTypeModuleStats;
        event->module_stats = wifi->parked_module_state_event;
        return true;
    }
    return false;
}

// The queue first: a parked event came after everything the queue held when it found it full.
void wifi_drain(Wifi* wifi) {
    WifiEvent event;
    for (;;) {
        memset(&event, 0, sizeof(event));
        if (vexa_message_queue_get(wifi->event_queue, &event, 0) != VexaStatusOk &&
            !wifi_take_parked(wifi, &event))
            return;
        wifi_dispatch(wifi, event);
    }
}

void wifi_queue_callback(VexaEventLoopObject, void* context) {
    wifi_drain(static_cast<Wifi*>(context));
}

void wifi_parked_callback(uint32_t, void* context) {
    wifi_drain(static_cast<Wifi*>(context));
}

// SDK thread. That thread carries BLE's events too, and a Connect can hold the service for minutes, so
// an event that finds the queue full waits in the slot of its kind instead; a later one of the same kind
// replaces it, since the service acts on the radio's latest word.
void wifi_post(Wifi* wifi, const WifiEvent& event) {
    if (vexa_message_queue_put(wifi->event_queue, &event, 0) == VexaStatusOk) return;
    bool replaced = false;
    uint32_t count = 0;
    {
        VexaCriticalGuard critical;
        if (event.type == WifiEventTypeScanFinished) {
            replaced = wifi->parked_scan;
            wifi->parked_scan = true;
            wifi->parked_scan_event = event.scan_finished;
        } else {
            replaced = wifi->parked_module_state;
            wifi->parked_module_state = true;
            wifi->parked_module_state_event = event.module_stats;
        }
        count = ++wifi->parked_count;
    }
    vexa_log_print_format(VexaLogLevelWarn, kTag, "Queue full, %s event %s (%lu total)",
                          event.type == WifiEventTypeScanFinished ? "scan" : "module state",
                          replaced ? "replaces the waiting one" : "waits", static_cast<unsigned long>(count));
    vexa_event_loop_set_custom_event(wifi->event_loop, kParkedEvent);
}

// The receive thread's answer to a request the full queue refused: the response of its type with status
// Error, sent at once, as the service may be held by a Connect for minutes. A link that cannot take it
// within the receive wait leaves the request dropped and counted instead.
void wifi_refuse_request(Wifi* wifi, WifiRequestType type) {
    WifiResponse& response = wifi->refusal;
    memset(&response, 0, sizeof(response));
    response.type = type;
    response.status = WifiStatusError;
    // The channel is stored once its opening returns; a frame may come just before.
    IntercomChannel* channel = __atomic_load_n(&wifi->intercom_ch_control, __ATOMIC_ACQUIRE);
    if (channel != nullptr &&
        intercom_tx(channel, &response, sizeof(response), INTERCOM_RX_WAIT_MS) == sizeof(response)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Queue full, request of type %u answered with Error",
                              unsigned{type});
        return;
    }
    intercom_rx_drop_busy(wifi->intercom, IntercomChannelIdWifiControl);
}

// Runs on the link's receive thread, which must return within the watchdog's 900 ms: a full queue
// refuses the request at once instead of waiting.
void wifi_intercom_control_callback(const void* data, size_t size, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    if (size != sizeof(WifiRequest)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Dropped request of %u bytes",
                              static_cast<unsigned>(size));
        return;
    }
    WifiEvent event;
    memset(&event, 0, sizeof(event));
    event.type = WifiEventTypeRequestReceived;
    memcpy(&event.request_received.request, data, sizeof(WifiRequest));
    const WifiRequestType type = event.request_received.request.type;
    if (type >= WifiRequestTypeBackendInfo) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Dropped request of type %u", unsigned{type});
    } else if (vexa_message_queue_put(wifi->event_queue, &event, 0) != VexaStatusOk) {
        wifi_refuse_request(wifi, type);
    }
    memset(&event, 0, sizeof(event));
}

sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    const bool failed = (event & SL_WIFI_EVENT_FAIL_INDICATION) != 0;
    if ((event & ~SL_WIFI_EVENT_FAIL_INDICATION) != SL_WIFI_SCAN_RESULT_EVENT) return SL_STATUS_OK;
    WifiEvent posted;
    memset(&posted, 0, sizeof(posted));
    posted.type = WifiEventTypeScanFinished;
    posted.scan_finished.status = SL_STATUS_OK;
    if (failed) {
        // A failure without its status word is still a failure.
        posted.scan_finished.status = SL_STATUS_FAIL;
        if (data != nullptr && data_length >= sizeof(sl_status_t))
            memcpy(&posted.scan_finished.status, data, sizeof(sl_status_t));
    }
    wifi_post(static_cast<Wifi*>(arg), posted);
    return failed ? SL_STATUS_FAIL : SL_STATUS_OK;
}

sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t, void* arg) {
    if (event & SL_WIFI_EVENT_FAIL_INDICATION) return SL_STATUS_FAIL;
    if (event != SL_WIFI_STATS_MODULE_STATE_EVENT) return SL_STATUS_OK;
    vexa_check(data != nullptr);
    const auto* report = static_cast<const sl_wifi_module_state_stats_response_t*>(data);
    WifiEvent posted;
    memset(&posted, 0, sizeof(posted));
    posted.type = WifiEventTypeModuleStats;
    posted.module_stats.state_code = report->state_code;
    posted.module_stats.reason_code = report->reason_code;
    wifi_post(static_cast<Wifi*>(arg), posted);
    return SL_STATUS_OK;
}

// ---- Start ----

sl_status_t wifi_start_driver(Wifi* wifi) {
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &adv_cfg);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, wifi);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_stats_callback, wifi);
    if (status != SL_STATUS_OK) return status;
    sl_mac_address_t mac{};
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
    if (status != SL_STATUS_OK) return status;
    wifi_net_tcpip_init(wifi, &mac);
    return SL_STATUS_OK;
}

Wifi* wifi_alloc() {
    Wifi* wifi = static_cast<Wifi*>(calloc(1, sizeof(Wifi)));
    wifi->event_loop = vexa_event_loop_alloc();
    wifi->event_queue = vexa_message_queue_alloc(WIFI_EVENT_QUEUE_DEPTH, sizeof(WifiEvent));
    wifi->event_pubsub = vexa_pubsub_alloc();
    wifi->info_timer = vexa_event_loop_timer_alloc(wifi->event_loop, wifi_backend_info_callback,
                                                   VexaEventLoopTimerTypePeriodic, wifi);
    wifi->tcpip_lock = vexa_semaphore_alloc(1, 0);
    wifi->ipv6_ready_semaphore = vexa_semaphore_alloc(1, 0);
    wifi->state = WifiBackendStateDisconnected;

    vexa_record_open(RECORD_NETWORK);
    vexa_event_loop_subscribe_message_queue(wifi->event_loop, wifi->event_queue, VexaEventLoopEventIn,
                                            wifi_queue_callback, wifi);
    vexa_event_loop_set_custom_event_callback(wifi->event_loop, wifi_parked_callback, wifi);
    wifi->intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    IntercomChannel* control = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiControl,
                                                     wifi_intercom_control_callback, wifi);
    __atomic_store_n(&wifi->intercom_ch_control, control, __ATOMIC_RELEASE);
    wifi->intercom_ch_data = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiData,
                                                   wifi_net_intercom_data_callback, wifi);
    const sl_status_t status = wifi_start_driver(wifi);
    if (status != SL_STATUS_OK) log_status("Failed to initialise Wifi: %lX", status);
    // Also after a failed start: the services that wait on the record must not wait for ever, and
    // later requests report the SDK's errors.
    vexa_record_create(RECORD_WIFI, wifi->event_pubsub);
    return wifi;
}

}  // namespace

extern "C" void wifi_set_state(Wifi* wifi, WifiBackendState state) {
    if (wifi->state == state) return;
    wifi->state = state;
    vexa_pubsub_publish(wifi->event_pubsub, &wifi->state);
}

extern "C" int32_t wifi_srv(void*) {
    Wifi* wifi = wifi_alloc();
    vexa_event_loop_run(wifi->event_loop);
    return 0;
}
