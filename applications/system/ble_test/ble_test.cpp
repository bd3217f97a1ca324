#include "ble_test.h"

#include <stdio.h>

#include "core/log.h"
#include "core/string.h"
#include "rsi_ble_test_mode.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"
#include "test_shell.h"
#include "test_shell_ble_texts.h"
#include "test_shell_radio.h"

struct BLETestApp {
    VexaString* msg;  // scratch text of the lines printed above the prompt
    CliShell* shell;
    BLETestState state;
    sl_wifi_firmware_version_t fw_version;
    uint8_t rsi_app_resp_get_dev_addr[6];
    char local_dev_addr[18];
    uint8_t channel;  // 0..39
    uint8_t phy;      // the SDK's value
    uint8_t payload_len;
    uint8_t payload_type;  // the SDK's value
    bool exit;
};

namespace {

constexpr const char* kTag = "BLETestApp";

struct BLETestPhy {
    const char* rate_name;
    uint8_t rate_value;
};
struct BLETestPayloadType {
    const char* payload_type_name;
    uint8_t payload_type_value;
};

// Not the PER test's values: here 125 kbps is 3 and 500 kbps 4.
constexpr BLETestPhy ble_test_phy_rate[] = {{"1Mbps", 1}, {"2Mbps", 2}, {"125Kbps", 3}, {"500Kbps", 4}};
constexpr BLETestPayloadType ble_test_payload_type[] = {
    {"PRBS9", 0},     {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2}, {"PRBS15", 3}, {"All Ones", 4},
    {"All Zeros", 5}, {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7},
};

const char* ble_test_phy_name(uint8_t phy) {
    for (const BLETestPhy& row : ble_test_phy_rate) {
        if (row.rate_value == phy) return row.rate_name;
    }
    return "?";
}

const char* ble_test_payload_type_name(uint8_t type) {
    for (const BLETestPayloadType& row : ble_test_payload_type) {
        if (row.payload_type_value == type) return row.payload_type_name;
    }
    return "?";
}

int ble_test_mhz(uint8_t channel) {
    return 2402 + 2 * channel;
}

void ble_test_motd(void*) {
    puts("\r\n+----------------------------+\r");
    puts("| Welcome to BLE Test shell! |\r");
    puts("+----------------------------+\r\n\r");
    puts("Tests the BLE GAP peripheral role.\r");
}

#define BLE_TEST_NOTIFY(app, ...) test_shell_notify((app)->shell, (app)->msg, NULL, __VA_ARGS__)

bool ble_test_bring_up(BLETestApp* app) {
    const sl_status_t status = test_shell_radio_init(TestShellRadioBleTest);
    if (status != SL_STATUS_OK) {
        BLE_TEST_NOTIFY(app, "Wi-Fi Initialization Failed, Error Code : 0x%lX", (unsigned long)status);
        return false;
    }
    BLE_TEST_NOTIFY(app, "Wi-Fi initialization is successful");

    const sl_status_t version = sl_wifi_get_firmware_version(&app->fw_version);
    if (version == SL_STATUS_OK) {
        test_shell_format_firmware_version(app->msg, &app->fw_version);
        cli_shell_notification_print_or_give_up(app->shell, app->msg, NULL);
    } else {
        BLE_TEST_NOTIFY(app, "Firmware version Failed, Error Code : 0x%lX", (unsigned long)version);
    }

    const int32_t address =
        test_shell_read_local_address(app->rsi_app_resp_get_dev_addr, app->local_dev_addr);
    if (address != 0) {
        BLE_TEST_NOTIFY(app, "Get local device address failed = %lx", (unsigned long)address);
        return false;
    }
    BLE_TEST_NOTIFY(app, "Local device address %s", app->local_dev_addr);
    return true;
}

BLETestApp* ble_test_app_of(void* context) {
    return static_cast<BLETestApp*>(context);
}

// tx and rx set the state before the radio call, also when it fails: "stop" is needed then.
void ble_test_tx(PipeSide*, VexaString*, void* context) {
    if (!test_shell_require_app(context)) return;
    BLETestApp* app = ble_test_app_of(context);
    if (app->state != BLETestStateIdle) {
        test_shell_print_red("Invalid state");
        return;
    }
    app->state = BLETestStateTx;
    if (rsi_ble_tx_test_mode(app->channel, app->phy, app->payload_len, app->payload_type) != 0) {
        test_shell_print_red("Failed to start Tx test mode");
        return;
    }
    printf("Tx test mode started. Channel:%dMhz, Phy:%s, Payload_len:%d, Payload_type:%s",
           ble_test_mhz(app->channel), ble_test_phy_name(app->phy), app->payload_len,
           ble_test_payload_type_name(app->payload_type));
}

void ble_test_rx(PipeSide*, VexaString*, void* context) {
    if (!test_shell_require_app(context)) return;
    BLETestApp* app = ble_test_app_of(context);
    if (app->state != BLETestStateIdle) {
        test_shell_print_red("Invalid state");
        return;
    }
    app->state = BLETestStateRx;
    if (rsi_ble_rx_test_mode(app->channel, app->phy, 0) != 0) {
        test_shell_print_red("Failed to start Rx test mode");
        return;
    }
    printf("Rx test mode started. Channel:%dMhz, Phy:%s", ble_test_mhz(app->channel),
           ble_test_phy_name(app->phy));
}

void ble_test_stop(PipeSide*, VexaString*, void* context) {
    if (!test_shell_require_app(context)) return;
    BLETestApp* app = ble_test_app_of(context);
    if (app->state == BLETestStateIdle) {
        test_shell_print_red("Invalid state");
        return;
    }
    uint16_t packets = 0;
    if (rsi_ble_end_test_mode(&packets) != 0) {
        test_shell_print_red("Failed to stop test mode");
    } else if (app->state == BLETestStateTx) {
        printf("Tx mode stopped");
    } else {
        printf("Rx mode stopped, number of packets: %d", packets);
    }
    app->state = BLETestStateIdle;
}

// A parameter subcommand: its accepted numbers, its usage, and where the number (or its table value)
// goes. Nothing is printed on success.
struct BLETestParameter {
    uint8_t min_arg;
    uint8_t max_arg;
    const char* usage;
    void (*apply)(BLETestApp* app, uint8_t number);
};

constexpr BLETestParameter kChannel = {0, 39, test_shell_ble::kChannelUsage,
                                       [](BLETestApp* app, uint8_t n) { app->channel = n; }};
constexpr BLETestParameter kPhyRate = {0, 3, test_shell_ble::kPhyRateUsage, [](BLETestApp* app, uint8_t n) {
                                           app->phy = ble_test_phy_rate[n].rate_value;
                                       }};
constexpr BLETestParameter kPayloadLength = {1, 251, "Usage: payload_len <1..251>\r\n  Payload length",
                                             [](BLETestApp* app, uint8_t n) { app->payload_len = n; }};
constexpr BLETestParameter kPayloadType = {
    0, 7, test_shell_ble::kPayloadTypeUsage,
    [](BLETestApp* app, uint8_t n) { app->payload_type = ble_test_payload_type[n].payload_type_value; }};

template <const BLETestParameter& parameter>
void ble_test_parameter(PipeSide*, VexaString* args, void* context) {
    if (!test_shell_require_app(context)) return;
    BLETestApp* app = ble_test_app_of(context);
    uint8_t number = 0;
    if (!ble_test_generic_command_guard(app, args, BLETestStateIdle, parameter.min_arg, parameter.max_arg,
                                        &number)) {
        printf("%s\r\n", parameter.usage);
        return;
    }
    parameter.apply(app, number);
}

constexpr TestShellCommand kCommands[] = {
    {"tx", ble_test_tx},
    {"rx", ble_test_rx},
    {"stop", ble_test_stop},
    {"channel", ble_test_parameter<kChannel>},
    {"phy_rate", ble_test_parameter<kPhyRate>},
    {"payload_len", ble_test_parameter<kPayloadLength>},
    {"payload_type", ble_test_parameter<kPayloadType>},
};

// The prompt is the PER test's.
constexpr TestShellSpec kSpec = {
    .prompt = "ble_per",
    .motd = ble_test_motd,
    .order = TestShellStartAfterShell,
    .start = ble_test_app_start,
    .stop = ble_test_app_stop,
    .stop_without_app = false,
    .commands_without_context = false,
    .commands = kCommands,
    .command_count = sizeof kCommands / sizeof kCommands[0],
    .commands_after_failed_start = true,
};

}  // namespace

extern "C" {

void ble_test_command(PipeSide* pipe, VexaString*, void*) {
    test_shell_run(pipe, &kSpec);
}

void* ble_test_app_start(CliShell* shell) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Starting");
    BLETestApp* app = new BLETestApp{};
    app->msg = vexa_string_alloc();
    app->shell = shell;
    app->state = BLETestStateIdle;
    app->channel = 16;
    app->phy = 1;
    app->payload_len = 32;
    app->payload_type = 0;
    if (ble_test_bring_up(app)) return app;
    ble_test_app_stop(app);
    return NULL;
}

void ble_test_app_stop(void* app_handle) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Stopping");
    BLETestApp* app = ble_test_app_of(app_handle);
    app->exit = true;
    vexa_string_free(app->msg);
    delete app;
    // A running test ends with the NWP.
    sl_wifi_deinit();
}

bool ble_test_generic_command_guard(BLETestApp* instance, VexaString* args, BLETestState expected_state,
                                    uint8_t min_arg, uint8_t max_arg, uint8_t* arg_out) {
    return test_shell_generic_guard(instance->state, args, expected_state, min_arg, max_arg, arg_out);
}

}  // extern "C"
