#include "ble_ibeacon.h"

#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "core/string.h"
#include "core/thread.h"
#include "sl_wifi.h"
#include "test_shell.h"
#include "test_shell_instance.h"
#include "test_shell_radio.h"

struct BLETiBeaconApp {
    uint8_t state;    // idle (0), the only state
    VexaString* msg;  // scratch text of the worker's lines above the prompt
    CliShell* shell;
    VexaThread* thread;  // the worker "BLEiBeaconAppWorker"
    rsi_bt_resp_get_local_name_t rsi_app_resp_get_local_name;
    uint8_t rsi_app_resp_get_dev_addr[6];
    uint8_t rsi_app_resp_device_state;
    int8_t rsi_app_resp_rssi;
    // The last event of each kind, written by its callback before the flag is set.
    rsi_ble_event_conn_status_t rsi_app_connected_device;
    rsi_ble_event_disconnect_t rsi_app_disconnected_device;
    uint8_t str_remote_address[18];
    volatile bool exit;  // read by the worker before each wait
};

namespace {

constexpr const char* kTag = "BLEiBeaconApp";
constexpr const char* kLocalName = "iBeaconQMX";

enum : uint32_t {
    BLEiBeaconEvtConnected = 1,
    BLEiBeaconEvtDisconnected = 2,
    BLEiBeaconEvtExit = 4,
};

// Advertising again after a disconnection is tried this often, this far apart, so that a radio that
// keeps refusing cannot flood the shell, and the stop is seen between attempts.
constexpr uint32_t kAdvertiseAttempts = 10;
constexpr uint32_t kAdvertiseRetryMs = 200;

// Flags, then the manufacturer data: Apple's company id, the iBeacon type and length, the proximity UUID
// FB0B57A2-8228-44CD-913A-94A122BA1206, major 0x1122, minor 0x3344 and the measured power.
constexpr uint8_t kAdvertiseData[30] = {0x02, 0x01, 0x02, 0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15, 0xFB,
                                        0x0B, 0x57, 0xA2, 0x82, 0x28, 0x44, 0xCD, 0x91, 0x3A, 0x94,
                                        0xA1, 0x22, 0xBA, 0x12, 0x06, 0x11, 0x22, 0x33, 0x44, 0x33};
// Flags, the complete local name, then zeros to the full 31 bytes.
constexpr uint8_t kScanResponseData[31] = {0x02, 0x01, 0x06, 0x0B, 0x09, 'i', 'B', 'e',
                                           'a',  'c',  'o',  'n',  'Q',  'M', 'X'};

// The callbacks carry no context. Cleared before the app and its worker are freed.
TestShellInstance<BLETiBeaconApp> ble_ibeacon_app_instance;

#define BLE_IBEACON_NOTIFY(app, ...) test_shell_notify((app)->shell, (app)->msg, &(app)->exit, __VA_ARGS__)

void ble_ibeacon_motd(void*) {
    puts("\r\n+-------------------------------+\r");
    puts("| Welcome to BLE iBeacon shell! |\r");
    puts("+-------------------------------+\r\n\r");
    puts(
        "This application emulates an iBeacon beacon named \"iBeaconQMX\" with the ability to connect to "
        "it\r");
}

void ble_ibeacon_app_raise(BLETiBeaconApp* app, uint32_t flags) {
    vexa_thread_flags_set(vexa_thread_get_id(app->thread), flags);
}

// The radio's bring-up; false when the NWP did not start, so there is no beacon to run.
bool ble_ibeacon_app_bring_up(BLETiBeaconApp* app) {
    const sl_status_t status = test_shell_radio_init(TestShellRadioBleIbeacon);
    if (status != SL_STATUS_OK) {
        BLE_IBEACON_NOTIFY(app, "Wi-Fi Initialization Failed, Error Code : 0x%lX", (unsigned long)status);
        return false;
    }
    BLE_IBEACON_NOTIFY(app, "Wi-Fi coex mode initialization is successful");

    sl_wifi_firmware_version_t version{};
    const sl_status_t version_status = sl_wifi_get_firmware_version(&version);
    if (version_status == SL_STATUS_OK) {
        test_shell_format_firmware_version(app->msg, &version);
        cli_shell_notification_print_or_give_up(app->shell, app->msg, &app->exit);
    } else {
        BLE_IBEACON_NOTIFY(app, "Firmware version Failed, Error Code : 0x%lX", (unsigned long)version_status);
    }

    rsi_ble_gap_register_callbacks(NULL, rsi_ble_simple_peripheral_on_conn_status_event,
                                   rsi_ble_simple_peripheral_on_disconnect_event, NULL, NULL, NULL,
                                   rsi_ble_simple_peripheral_on_enhance_conn_status_event, NULL, NULL, NULL);

    char address[18];
    const int32_t address_status = test_shell_read_local_address(app->rsi_app_resp_get_dev_addr, address);
    if (address_status == 0) {
        BLE_IBEACON_NOTIFY(app, "Local device address %s", address);
    } else {
        BLE_IBEACON_NOTIFY(app, "Get local device address failed = %lx", (unsigned long)address_status);
    }

    int32_t result = rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>(kLocalName));
    if (result != 0)
        BLE_IBEACON_NOTIFY(app, "Failed to set local name, error code : %lx", (unsigned long)result);
    result = rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name);
    if (result != 0) {
        BLE_IBEACON_NOTIFY(app, "Failed to get local name, error code : %lx", (unsigned long)result);
    } else {
        const rsi_bt_resp_get_local_name_t& name = app->rsi_app_resp_get_local_name;
        BLE_IBEACON_NOTIFY(app, "Local name set to: %.*s", static_cast<int>(sizeof name.name),
                           reinterpret_cast<const char*>(name.name));
    }

    BLE_IBEACON_NOTIFY(app, "Start advertising ...");
    rsi_ble_set_advertise_data(kAdvertiseData, sizeof kAdvertiseData);
    BLE_IBEACON_NOTIFY(app, "Set Advertise Data Success");
    result = rsi_ble_set_scan_response_data(kScanResponseData, sizeof kScanResponseData);
    if (result == 0) {
        BLE_IBEACON_NOTIFY(app, "Set Scan Response Data Success");
    } else {
        BLE_IBEACON_NOTIFY(app, "Set Scan Response Data Failed, error code : %lx", (unsigned long)result);
    }
    result = rsi_ble_start_advertising();
    if (result == 0) {
        BLE_IBEACON_NOTIFY(app, "Start advertising ...");
    } else {
        BLE_IBEACON_NOTIFY(app, "Failed to start advertising, error code : %lx", (unsigned long)result);
    }
    return true;
}

void ble_ibeacon_app_on_connected(BLETiBeaconApp* app) {
    const uint8_t* peer = app->rsi_app_connected_device.dev_addr;
    rsi_6byte_dev_address_to_ascii(app->str_remote_address, peer);
    // A failed read leaves the last strength known.
    rsi_bt_get_rssi(peer, &app->rsi_app_resp_rssi);
    BLE_IBEACON_NOTIFY(app, "Connected to address : %s RSSI : %d",
                       reinterpret_cast<const char*>(app->str_remote_address), app->rsi_app_resp_rssi);
}

void ble_ibeacon_app_on_disconnected(BLETiBeaconApp* app) {
    BLE_IBEACON_NOTIFY(app, "Disconnected");
    rsi_ble_get_device_state(&app->rsi_app_resp_device_state);
    for (uint32_t attempt = 1;; attempt++) {
        const int32_t status = rsi_ble_start_advertising();
        if (status == 0) {
            BLE_IBEACON_NOTIFY(app, "Start advertising ...");
            return;
        }
        BLE_IBEACON_NOTIFY(app, "Failed to start advertising, error code : %lx", (unsigned long)status);
        if (attempt == kAdvertiseAttempts) return;
        // The stop's flag stays for the loop.
        const uint32_t flags =
            vexa_thread_flags_wait(BLEiBeaconEvtExit, VexaFlagWaitAny | VexaFlagNoClear, kAdvertiseRetryMs);
        if ((flags & VexaFlagError) == 0 || app->exit) return;
    }
}

int32_t ble_ibeacon_app_thread_callback(void* context) {
    BLETiBeaconApp* app = static_cast<BLETiBeaconApp*>(context);
    // Without the radio the worker only waits for the stop.
    const uint32_t wanted = ble_ibeacon_app_bring_up(app)
                                ? BLEiBeaconEvtConnected | BLEiBeaconEvtDisconnected | BLEiBeaconEvtExit
                                : BLEiBeaconEvtExit;
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Worker Start");
    while (!app->exit) {
        const uint32_t flags = vexa_thread_flags_wait(wanted, VexaFlagWaitAny, VexaWaitForever);
        if (flags & VexaFlagError) continue;
        if (flags & BLEiBeaconEvtConnected) ble_ibeacon_app_on_connected(app);
        if (flags & BLEiBeaconEvtDisconnected) ble_ibeacon_app_on_disconnected(app);
        if (flags & BLEiBeaconEvtExit) break;
    }
    sl_wifi_deinit();
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Worker Stop");
    return 0;
}

// No subcommands: the beacon runs while the shell is open.
constexpr TestShellSpec kSpec = {
    .prompt = "ibeacon",
    .motd = ble_ibeacon_motd,
    .order = TestShellStartAfterShell,
    .start = ble_ibeacon_app_start,
    .stop = ble_ibeacon_app_stop,
    .stop_without_app = false,
    .commands_without_context = false,
    .commands = NULL,
    .command_count = 0,
    .commands_after_failed_start = false,
};

}  // namespace

extern "C" {

void ble_ibeacon_command(PipeSide* pipe, VexaString*, void*) {
    test_shell_run(pipe, &kSpec);
}

void* ble_ibeacon_app_start(CliShell* shell) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Starting");
    BLETiBeaconApp* app = new BLETiBeaconApp{};
    app->msg = vexa_string_alloc();
    app->shell = shell;
    ble_ibeacon_app_instance.publish(app);
    test_shell_thread_start(&app->thread, &app->exit, "BLEiBeaconAppWorker", 2048,
                            ble_ibeacon_app_thread_callback, app);
    app->state = 0;
    return app;
}

void ble_ibeacon_app_stop(void* app_handle) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Stopping");
    BLETiBeaconApp* app = static_cast<BLETiBeaconApp*>(app_handle);
    // No callback reaches the app from here on, even one the worker's shutdown of the NWP lets finish.
    ble_ibeacon_app_instance.clear();
    test_shell_thread_stop(&app->thread, &app->exit, BLEiBeaconEvtExit);
    vexa_string_free(app->msg);
    delete app;
}

void rsi_ble_simple_peripheral_on_conn_status_event(rsi_ble_event_conn_status_t* event) {
    ble_ibeacon_app_instance.with([&](BLETiBeaconApp* app) {
        app->rsi_app_connected_device = *event;
        ble_ibeacon_app_raise(app, BLEiBeaconEvtConnected);
    });
}

void rsi_ble_simple_peripheral_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* event) {
    ble_ibeacon_app_instance.with([&](BLETiBeaconApp* app) {
        app->rsi_app_connected_device.dev_addr_type = event->dev_addr_type;
        memcpy(app->rsi_app_connected_device.dev_addr, event->dev_addr, sizeof event->dev_addr);
        app->rsi_app_connected_device.status = event->status;
        ble_ibeacon_app_raise(app, BLEiBeaconEvtConnected);
    });
}

void rsi_ble_simple_peripheral_on_disconnect_event(rsi_ble_event_disconnect_t* event, uint16_t) {
    ble_ibeacon_app_instance.with([&](BLETiBeaconApp* app) {
        app->rsi_app_disconnected_device = *event;
        ble_ibeacon_app_raise(app, BLEiBeaconEvtDisconnected);
    });
}

}  // extern "C"
