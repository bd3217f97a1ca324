#include "ble_per_test.h"

#include <stdio.h>
#include <string.h>

#include "core/kernel.h"
#include "core/log.h"
#include "core/string.h"
#include "core/thread.h"
#include "rsi_ble_test_mode.h"
#include "rsi_bt_common_apis.h"
#include "sl_si91x_driver.h"
#include "sl_wifi.h"
#include "test_shell.h"
#include "test_shell_ble_texts.h"
#include "test_shell_radio.h"

struct BLEPerTestApp {
    VexaString* msg;  // scratch text of the lines printed above the prompt
    CliShell* shell;
    BLEPerTestState state;
    rsi_bt_resp_get_local_name_t rsi_app_resp_get_local_name;
    uint8_t rsi_app_resp_get_dev_addr[6];
    rsi_ble_per_transmit_t rsi_ble_per_tx;  // passed whole to the NWP; the subcommands change fields
    rsi_ble_per_receive_t rsi_ble_per_rx;
    rsi_bt_per_stats_t per_stats;  // written only by the status thread
    VexaThread* thread;            // the status thread, NULL when none runs
    volatile bool exit;            // stop request for the status thread, polled once per cycle
};

namespace {

constexpr const char* kTag = "BLEPerTestApp";
constexpr uint32_t kAccessAddress = 0x71764129;
constexpr uint32_t kStatusPeriodMs = 500;

struct BLEPerTestPhy {
    const char* rate_name;
    uint8_t rate_value;
};
struct BLEPerTestPayloadType {
    const char* payload_type_name;
    uint8_t payload_type_value;
};
struct BLEPerTestTransmitMode {
    const char* mode_name;
    uint8_t mode_value;
};
struct BLEPerTestHoppingMode {
    const char* hopping_name;
    uint8_t hopping_value;
};

constexpr BLEPerTestPhy ble_per_test_phy_rate[] = {
    {"1Mbps", 1}, {"2Mbps", 2}, {"125Kbps", 4}, {"500Kbps", 8}};
constexpr BLEPerTestPayloadType ble_per_test_payload_type[] = {
    {"PRBS9", 0},     {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2}, {"PRBS15", 3}, {"All Ones", 4},
    {"All Zeros", 5}, {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7},
};
constexpr BLEPerTestTransmitMode ble_per_test_transmit_mode[] = {{"burst", 0}, {"continuous", 1}, {"cw", 2}};
constexpr BLEPerTestHoppingMode ble_per_test_hopping_mode[] = {
    {"no_hopping", 0}, {"fixed_hopping", 1}, {"random_hopping", 2}};

void ble_per_test_motd(void*) {
    puts("\r\n+---------------------------+\r");
    puts("| Welcome to BLE PER shell! |\r");
    puts("+---------------------------+\r\n\r");
    puts("Tests the BLE PER peripheral role.\r");
    puts("Read the manual: https://docs.vexa.example/m52/ble/per-test\r");
}

void ble_per_test_fill_defaults(BLEPerTestApp* app) {
    rsi_ble_per_transmit_t& tx = app->rsi_ble_per_tx;
    rsi_ble_per_receive_t& rx = app->rsi_ble_per_rx;
    tx = {};
    rx = {};
    tx.cmd_ix = RSI_BLE_PER_TRANSMIT_CMD_IX;
    rx.cmd_ix = RSI_BLE_PER_RECEIVE_CMD_IX;
    tx.transmit_enable = rx.receive_enable = 1;
    for (int i = 0; i < 4; i++) {
        tx.access_addr[i] = rx.access_addr[i] = static_cast<uint8_t>(kAccessAddress >> (8 * i));
    }
    tx.pkt_len[0] = 32;
    tx.phy_rate = rx.phy_rate = 2;
    tx.rx_chnl_num = tx.tx_chnl_num = rx.rx_chnl_num = rx.tx_chnl_num = 10;
    tx.le_chnl_type = rx.le_chnl_type = 1;
    tx.tx_power = 127;
    tx.ant_sel = rx.ant_sel = 2;
    tx.rf_type = rx.rf_type = 1;
    tx.rf_chain = rx.rf_chain = 2;
    rx.ext_data_len_indication = 1;
}

unsigned long ble_per_test_access_address(const uint8_t bytes[4]) {
    return static_cast<unsigned long>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                      static_cast<uint32_t>(bytes[3]) << 24);
}

// The start's lines go above the prompt; they are given up on once the shell has ended.
#define BLE_PER_TEST_NOTIFY(app, ...) test_shell_notify((app)->shell, (app)->msg, NULL, __VA_ARGS__)

// The radio steps of the start in order; false after the first failure, whose line is printed.
bool ble_per_test_bring_up(BLEPerTestApp* app) {
    sl_status_t status = test_shell_radio_init(TestShellRadioBlePerTest);
    if (status != SL_STATUS_OK) {
        BLE_PER_TEST_NOTIFY(app, "Wireless initialization failed, error code: 0x%08lX",
                            (unsigned long)status);
        return false;
    }
    BLE_PER_TEST_NOTIFY(app, "Wireless Initialization Success");

    status = sl_si91x_set_device_region(SL_WIFI_CLIENT_MODE, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_US);
    if (status != SL_STATUS_OK) {
        BLE_PER_TEST_NOTIFY(app, "Failed to set region, error code: 0x%08lX", (unsigned long)status);
        return false;
    }
    BLE_PER_TEST_NOTIFY(app, "Set Region Success");

    status = sl_si91x_disable_radio();
    if (status != SL_STATUS_OK) {
        BLE_PER_TEST_NOTIFY(app, "Failed to disable WLAN radio, error code: 0x%08lX", (unsigned long)status);
        return false;
    }
    BLE_PER_TEST_NOTIFY(app, "Disable WLAN radio success");

    sl_wifi_firmware_version_t version{};
    status = sl_wifi_get_firmware_version(&version);
    if (status != SL_STATUS_OK) {
        BLE_PER_TEST_NOTIFY(app, "Failed to fetch firmware version, error code: 0x%08lX",
                            (unsigned long)status);
        return false;
    }
    print_firmware_version(&version);
    test_shell_format_firmware_version(app->msg, &version);
    cli_shell_notification_print_or_give_up(app->shell, app->msg, NULL);

    char address[18];
    int32_t result = test_shell_read_local_address(app->rsi_app_resp_get_dev_addr, address);
    if (result != 0) {
        BLE_PER_TEST_NOTIFY(app, "Failed to get local device address, error code: 0x%08lX",
                            (unsigned long)result);
        return false;
    }
    BLE_PER_TEST_NOTIFY(app, "Local device address : %s", address);

    result = rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>("BLE_PERIPHERAL"));
    if (result != 0) {
        BLE_PER_TEST_NOTIFY(app, "Failed to set local name, error code: 0x%08lX", (unsigned long)result);
        return false;
    }
    result = rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name);
    if (result != 0) {
        BLE_PER_TEST_NOTIFY(app, "Failed to get local name, error code: 0x%08lX", (unsigned long)result);
        return false;
    }
    const rsi_bt_resp_get_local_name_t& name = app->rsi_app_resp_get_local_name;
    BLE_PER_TEST_NOTIFY(app, "Local name set to: %.*s", static_cast<int>(sizeof name.name),
                        reinterpret_cast<const char*>(name.name));
    BLE_PER_TEST_NOTIFY(app, "start_app: 1");
    return true;
}

int32_t ble_per_test_app_thread_callback(void* context) {
    BLEPerTestApp* app = static_cast<BLEPerTestApp*>(context);
    VexaString* line = vexa_string_alloc();
    while (!app->exit) {
        // A failed read leaves the previous counters.
        rsi_bt_per_stats(RSI_BT_PER_STATS_CMD_ID, &app->per_stats);
        const rsi_bt_per_stats_t& stats = app->per_stats;
        if (app->state == BLEPerTestStateTx) {
            test_shell_notify(app->shell, line, &app->exit, "Tx Stats\r\ntx_dones: %d", stats.tx_dones);
        } else if (app->state == BLEPerTestStateRx) {
            test_shell_notify(app->shell, line, &app->exit,
                              "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: %d",
                              stats.crc_fail_cnt, stats.crc_pass_cnt, stats.rssi);
        }
        vexa_delay_ms(kStatusPeriodMs);
    }
    vexa_string_free(line);
    return 0;
}

BLEPerTestApp* ble_per_test_app_of(void* context) {
    return static_cast<BLEPerTestApp*>(context);
}

void ble_per_test_tx(PipeSide*, VexaString*, void* context) {
    if (!test_shell_require_app(context)) return;
    BLEPerTestApp* app = ble_per_test_app_of(context);
    if (app->state != BLEPerTestStateIdle) {
        test_shell_print_red("Invalid state\r\n");
        return;
    }
    rsi_ble_per_transmit_t& tx = app->rsi_ble_per_tx;
    tx.transmit_enable = 1;
    const int32_t status = rsi_ble_per_transmit(&tx);
    if (status != 0) {
        test_shell_print_red("Failed to start BLE PER TX test, error code: 0x%08lX", (unsigned long)status);
        return;
    }
    app->state = BLEPerTestStateTx;
    // Only a burst counts its packets.
    if (tx.transmit_mode == 0) ble_per_test_app_show_status_start(app);
    printf(
        "BLE PER test Tx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: 0x%lX\r\npkt_len: %d\r\n"
        "phy_rate: %d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\nscrambler_seed: %d\r\npayload_type: %d\r\n"
        "le_chnl_type: %d\r\ntx_power: %d\r\ntransmit_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\n"
        "inter_pkt_gap: %d\r\npll_mode: %d\r\nrf_type: %d\r\nrf_chain: %d\r\n",
        tx.cmd_ix, tx.transmit_enable, ble_per_test_access_address(tx.access_addr),
        tx.pkt_len[0] | tx.pkt_len[1] << 8, tx.phy_rate, tx.rx_chnl_num, tx.tx_chnl_num, tx.scrambler_seed,
        tx.payload_type, tx.le_chnl_type, tx.tx_power, tx.transmit_mode, tx.freq_hop_en, tx.ant_sel,
        tx.inter_pkt_gap, tx.pll_mode, tx.rf_type, tx.rf_chain);
}

void ble_per_test_rx(PipeSide*, VexaString*, void* context) {
    if (!test_shell_require_app(context)) return;
    BLEPerTestApp* app = ble_per_test_app_of(context);
    if (app->state != BLEPerTestStateIdle) {
        test_shell_print_red("Invalid state\r\n");
        return;
    }
    rsi_ble_per_receive_t& rx = app->rsi_ble_per_rx;
    rx.receive_enable = 1;
    const int32_t status = rsi_ble_per_receive(&rx);
    if (status != 0) {
        test_shell_print_red("Failed to start BLE PER RX test, error code: 0x%08lX\r\n",
                             (unsigned long)status);
        return;
    }
    app->state = BLEPerTestStateRx;
    ble_per_test_app_show_status_start(app);
    printf(
        "BLE PER test Rx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: 0x%lX\r\n"
        "ext_data_len_indication: %d\r\nphy_rate: %d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\n"
        "scrambler_seed: %d\r\nle_chnl_type: %d\r\nloop_back_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\n"
        "duty_cycling_en: %d\r\npll_mode: %d\r\nrf_type: %d\r\nrf_chain: %d\r\n",
        rx.cmd_ix, rx.receive_enable, ble_per_test_access_address(rx.access_addr), rx.ext_data_len_indication,
        rx.phy_rate, rx.rx_chnl_num, rx.tx_chnl_num, rx.scrambler_seed, rx.le_chnl_type, rx.loop_back_mode,
        rx.freq_hop_en, rx.ant_sel, rx.duty_cycling_en, rx.pll_mode, rx.rf_type, rx.rf_chain);
}

void ble_per_test_stop(PipeSide*, VexaString*, void* context) {
    if (!test_shell_require_app(context)) return;
    BLEPerTestApp* app = ble_per_test_app_of(context);
    if (app->state == BLEPerTestStateIdle) {
        puts("Invalid state\r");
        return;
    }
    // The status thread reads the state: it ends before the state changes.
    ble_per_test_app_show_status_stop(app);
    const bool transmitting = app->state == BLEPerTestStateTx;
    int32_t status;
    if (transmitting) {
        app->rsi_ble_per_tx.transmit_enable = 0;
        status = rsi_ble_per_transmit(&app->rsi_ble_per_tx);
    } else {
        app->rsi_ble_per_rx.receive_enable = 0;
        status = rsi_ble_per_receive(&app->rsi_ble_per_rx);
    }
    if (status != 0) {
        test_shell_print_red(transmitting ? "Failed to stop BLE PER TX test, error code: 0x%08lX\r\n"
                                          : "Failed to stop BLE PER RX test, error code: 0x%08lX\r\n",
                             (unsigned long)status);
    } else {
        puts(transmitting ? "BLE PER test Tx stopped\r" : "BLE PER test Rx stopped\r");
    }
    app->state = BLEPerTestStateIdle;
}

// A parameter subcommand: its accepted numbers, texts, and where the number (or its table value) goes.
struct BLEPerTestParameter {
    uint8_t min_arg;
    uint8_t max_arg;
    const char* usage;
    const char* done;  // "%d": the number typed
    void (*apply)(BLEPerTestApp* app, uint8_t number);
};

constexpr BLEPerTestParameter kChannel = {
    0, 39, test_shell_ble::kChannelUsage, "BLE channel set to %d", [](BLEPerTestApp* app, uint8_t n) {
        app->rsi_ble_per_tx.rx_chnl_num = app->rsi_ble_per_tx.tx_chnl_num = n;
        app->rsi_ble_per_rx.rx_chnl_num = app->rsi_ble_per_rx.tx_chnl_num = n;
    }};
constexpr BLEPerTestParameter kPhyRate = {
    0, 3, test_shell_ble::kPhyRateUsage, "PHY rate set to %d", [](BLEPerTestApp* app, uint8_t n) {
        app->rsi_ble_per_tx.phy_rate = app->rsi_ble_per_rx.phy_rate = ble_per_test_phy_rate[n].rate_value;
    }};
constexpr BLEPerTestParameter kPayloadLength = {
    1, 255, "Usage: payload_len <1..255>\r\n  Payload length", "Payload length set to %d",
    [](BLEPerTestApp* app, uint8_t n) { app->rsi_ble_per_tx.pkt_len[0] = n; }};
constexpr BLEPerTestParameter kPayloadType = {
    0, 7, test_shell_ble::kPayloadTypeUsage, "Payload type set to %d", [](BLEPerTestApp* app, uint8_t n) {
        app->rsi_ble_per_tx.payload_type = ble_per_test_payload_type[n].payload_type_value;
    }};
constexpr BLEPerTestParameter kMode = {
    0, 2, "Usage: mode <0..2>\r\n  Transmit mode\r\n  0: Burst, 1: Continuous, 2: Cw",
    "Transmit mode set to %d", [](BLEPerTestApp* app, uint8_t n) {
        app->rsi_ble_per_tx.transmit_mode = ble_per_test_transmit_mode[n].mode_value;
    }};
constexpr BLEPerTestParameter kHopping = {
    0, 2,
    "Usage: hopping <0..2>\r\n  Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: Random Hopping",
    "Hopping set to %d\r\n", [](BLEPerTestApp* app, uint8_t n) {
        app->rsi_ble_per_tx.freq_hop_en = ble_per_test_hopping_mode[n].hopping_value;
    }};
// Guarded with 1..127; only 1..10 and 127 are powers.
constexpr BLEPerTestParameter kTxPower = {
    1, 127,
    "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported by "
    "Country region",
    "Tx power set to %d", [](BLEPerTestApp* app, uint8_t n) { app->rsi_ble_per_tx.tx_power = n; }};

template <const BLEPerTestParameter& parameter>
void ble_per_test_parameter(PipeSide*, VexaString* args, void* context) {
    if (!test_shell_require_app(context)) return;
    BLEPerTestApp* app = ble_per_test_app_of(context);
    uint8_t number = 0;
    bool accepted = ble_per_test_generic_command_guard(app, args, BLEPerTestStateIdle, parameter.min_arg,
                                                       parameter.max_arg, &number);
    if (accepted && &parameter == &kTxPower) accepted = number <= 10 || number == 127;
    if (!accepted) {
        printf("%s\r\n", parameter.usage);
        return;
    }
    parameter.apply(app, number);
    printf(parameter.done, number);
}

constexpr TestShellCommand kCommands[] = {
    {"tx", ble_per_test_tx},
    {"rx", ble_per_test_rx},
    {"stop", ble_per_test_stop},
    {"channel", ble_per_test_parameter<kChannel>},
    {"phy_rate", ble_per_test_parameter<kPhyRate>},
    {"payload_len", ble_per_test_parameter<kPayloadLength>},
    {"payload_type", ble_per_test_parameter<kPayloadType>},
    {"mode", ble_per_test_parameter<kMode>},
    {"hopping", ble_per_test_parameter<kHopping>},
    {"tx_power", ble_per_test_parameter<kTxPower>},
};

constexpr TestShellSpec kSpec = {
    .prompt = "ble_per",
    .motd = ble_per_test_motd,
    .order = TestShellStartAfterShell,
    .start = ble_per_test_app_start,
    .stop = ble_per_test_app_stop,
    .stop_without_app = false,
    .commands_without_context = false,
    .commands = kCommands,
    .command_count = sizeof kCommands / sizeof kCommands[0],
    .commands_after_failed_start = true,
};

}  // namespace

extern "C" {

void ble_per_test_command(PipeSide* pipe, VexaString*, void*) {
    test_shell_run(pipe, &kSpec);
}

void* ble_per_test_app_start(CliShell* shell) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Starting");
    BLEPerTestApp* app = new BLEPerTestApp{};
    app->msg = vexa_string_alloc();
    app->shell = shell;
    app->state = BLEPerTestStateIdle;
    ble_per_test_fill_defaults(app);
    if (ble_per_test_bring_up(app)) return app;
    BLE_PER_TEST_NOTIFY(app, "Failed to start BLE PER test");
    ble_per_test_app_stop(app);
    return NULL;
}

void ble_per_test_app_stop(void* app_handle) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Stopping");
    BLEPerTestApp* app = ble_per_test_app_of(app_handle);
    ble_per_test_app_show_status_stop(app);
    vexa_string_free(app->msg);
    delete app;
    // A running test ends with the NWP.
    const sl_status_t status = sl_wifi_deinit();
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Wi-Fi deinit status: 0x%08lX", (unsigned long)status);
}

void ble_per_test_app_show_status_start(void* app_handle) {
    BLEPerTestApp* app = ble_per_test_app_of(app_handle);
    test_shell_thread_start(&app->thread, &app->exit, "BLEPerTestShowStatus", 2048,
                            ble_per_test_app_thread_callback, app);
}

void ble_per_test_app_show_status_stop(void* app_handle) {
    BLEPerTestApp* app = ble_per_test_app_of(app_handle);
    test_shell_thread_stop(&app->thread, &app->exit, 0);
}

bool ble_per_test_generic_command_guard(BLEPerTestApp* instance, VexaString* args,
                                        BLEPerTestState expected_state, uint8_t min_arg, uint8_t max_arg,
                                        uint8_t* arg_out) {
    return test_shell_generic_guard(instance->state, args, expected_state, min_arg, max_arg, arg_out);
}

}  // extern "C"
