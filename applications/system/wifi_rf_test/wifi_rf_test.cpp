#include "wifi_rf_test.h"

#include <stdio.h>
#include <string.h>

#include "core/kernel.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/string.h"
#include "sl_net.h"
#include "sl_si91x_rf_test.h"
#include "sl_wifi.h"
#include "test_shell.h"
#include "test_shell_radio.h"
#include "toolbox/strint.h"

namespace {

constexpr const char* kTag = "WifiRfTestApp";
constexpr uint16_t kDefaultReports = 10;
// stats_count runs to the count plus one in 8 bits.
constexpr uint16_t kMaxReports = 254;
constexpr uint32_t kWarmUpMs = 200;
constexpr uint32_t kStatusPollMs = 10;
constexpr uint16_t kModeBurst = 0;
constexpr uint16_t kModeContinuous = 1;
constexpr sl_wifi_event_t kFailureEvent = 0x80000000u;
constexpr sl_status_t kReportStarted = SL_STATUS_IN_PROGRESS;
constexpr const char* kNote =
    "NOTE: Receive stats testing should be done in a controlled environment (RF shield box or chamber).";

typedef enum : uint8_t {
    WifiTestStateIdle = 0,
    WifiTestStateReceive = 1,
    WifiTestStateTransmit = 2,
} WifiTestState;

struct WifiRfTestApp {
    VexaString* msg;  // report text built by the statistics callback, under lock
    CliShell* shell;
    WifiTestState state;
    // The report figures below are written by the statistics callback on the SDK's event thread and
    // read by the status thread, both under lock.
    float pass_avg;               // sum of the counted reports' pass percentages
    float fail_avg;               // sum of their fail percentages
    uint8_t avg_count;            // reports in the sums: those with packets
    uint8_t stats_count;          // reports seen in this receive test, the first not counted
    volatile bool exit;           // stop request for the status thread
    sl_status_t callback_status;  // 5 from the report's start until a report is counted
    uint32_t total_crc_pass;
    uint32_t total_crc_fail;
    uint16_t max_receive_stats_count;
    sl_si91x_request_tx_test_info_t tx_test_info;
    bool msg_send;       // msg holds a report not yet printed
    VexaThread* thread;  // the status thread, joined by whoever replaces it and by the stop
    VexaMutex* lock;
};

constexpr sl_si91x_request_tx_test_info_t tx_test_info_default = [] {
    sl_si91x_request_tx_test_info_t info{};
    info.enable = 1;
    info.power = 127;
    info.rate = 0x8B;
    info.length = 100;
    info.mode = kModeBurst;
    info.channel = 1;
    return info;
}();

using WifiRfTestOption = TestShellOption;

constexpr WifiRfTestOption wifi_rf_test_mode_options[] = {
    {"burst", 0}, {"continuous", 1}, {"cw", 2}, {"cw_low", 3}, {"cw_high", 4}, {nullptr, 0},
};

class AppLock {
public:
    explicit AppLock(WifiRfTestApp* app) : lock_(app->lock) { vexa_mutex_acquire(lock_, VexaWaitForever); }
    ~AppLock() { vexa_mutex_release(lock_); }
    AppLock(const AppLock&) = delete;
    AppLock& operator=(const AppLock&) = delete;

private:
    VexaMutex* lock_;
};

void wifi_rf_test_motd(void*) {
    puts("\r\n+---------------------------------+\r");
    puts("| Welcome to Wi-Fi RF test shell! |\r");
    puts("+---------------------------------+\r\n\r");
    puts("Read the manual: https://docs.vexa.example/m52/wifi/rf-test-example\r");
}

// Clears what one receive test counted.
void wifi_rf_test_reset_counts(WifiRfTestApp* app) {
    AppLock lock(app);
    app->stats_count = 0;
    app->callback_status = SL_STATUS_OK;
    app->total_crc_pass = 0;
    app->total_crc_fail = 0;
    app->pass_avg = 0;
    app->fail_avg = 0;
    app->avg_count = 0;
    app->msg_send = false;
}

// ---- The statistics callback, on the SDK's event thread ----

void wifi_rf_test_count_report(WifiRfTestApp* app, const sl_si91x_async_stats_response_t& report) {
    vexa_string_printf(app->msg, "WIFI STATS Recieved packet# %d\r\n", app->stats_count);
    vexa_string_cat_printf(app->msg, "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: -%d",
                           report.crc_fail, report.crc_pass, report.cal_rssi);
    app->msg_send = true;
    const float pass = report.crc_pass;
    const float fail = report.crc_fail;
    // A report without packets has no percentages to add.
    if (pass + fail > 0) {
        app->pass_avg += pass * 100 / (pass + fail);
        app->fail_avg += fail * 100 / (pass + fail);
        app->avg_count++;
    }
    app->total_crc_pass += report.crc_pass;
    app->total_crc_fail += report.crc_fail;
    if (app->stats_count == app->max_receive_stats_count) {
        const double count = app->avg_count;
        const double pass_average = app->avg_count ? app->pass_avg / count : 0;
        const double fail_average = app->avg_count ? app->fail_avg / count : 0;
        vexa_string_cat_printf(app->msg,
                               "\r\nCRC Average pass%% = %.6f,         CRC Average fail%% = %.6f\r\n",
                               pass_average, fail_average);
        vexa_string_cat_printf(app->msg, "Total : total_crc_pass %lu, total_crc_fail %lu",
                               static_cast<unsigned long>(app->total_crc_pass),
                               static_cast<unsigned long>(app->total_crc_fail));
        app->pass_avg = 0;
        app->fail_avg = 0;
        app->avg_count = 0;
    }
    app->stats_count++;
    app->callback_status = SL_STATUS_OK;
}

sl_status_t wifi_rf_test_stats_receive_handler(sl_wifi_event_t event, void* reponse, uint32_t result_length,
                                               void* arg) {
    WifiRfTestApp* app = static_cast<WifiRfTestApp*>(arg);
    if (event >= kFailureEvent) {
        sl_status_t status = SL_STATUS_FAIL;
        if (reponse != nullptr && result_length >= sizeof status) memcpy(&status, reponse, sizeof status);
        AppLock lock(app);
        app->callback_status = status;
        return 1;
    }
    if (event != SL_WIFI_STATS_ASYNC_EVENT) return 0;
    if (reponse == nullptr || result_length < sizeof(sl_si91x_async_stats_response_t)) return 0;
    sl_si91x_async_stats_response_t report;
    memcpy(&report, reponse, sizeof report);
    AppLock lock(app);
    if (app->stats_count == 0) {
        app->stats_count = 1;
    } else if (app->stats_count <= app->max_receive_stats_count) {
        wifi_rf_test_count_report(app, report);
    }
    // A report after the last, before the status thread has stopped them, is not counted.
    return 0;
}

// ---- The status thread ----

// Prints a pending report above the prompt, from a copy taken under the lock.
void wifi_rf_test_print_pending(WifiRfTestApp* app, VexaString* copy) {
    {
        AppLock lock(app);
        if (!app->msg_send) return;
        vexa_string_set(copy, app->msg);
        app->msg_send = false;
    }
    cli_shell_notification_print_or_give_up(app->shell, copy, &app->exit);
}

int32_t wifi_rf_test_app_thread_callback(void* context) {
    WifiRfTestApp* app = static_cast<WifiRfTestApp*>(context);
    VexaString* copy = vexa_string_alloc();
    while (!app->exit) {
        uint16_t seen = 0;
        sl_status_t status = SL_STATUS_OK;
        {
            AppLock lock(app);
            seen = app->stats_count;
            status = app->callback_status;
        }
        const uint16_t done = app->max_receive_stats_count + 1;
        if (seen > done) break;
        wifi_rf_test_print_pending(app, copy);
        vexa_delay_ms(kStatusPollMs);
        if (seen == done && status != kReportStarted) {
            wifi_rf_test_print_pending(app, copy);
            vexa_string_set_str(copy, "Stop Statistics Report");
            cli_shell_notification_print_or_give_up(app->shell, copy, &app->exit);
            sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
            // A tx_start that came meanwhile owns the state.
            AppLock lock(app);
            if (app->state == WifiTestStateReceive) app->state = WifiTestStateIdle;
            break;
        }
    }
    vexa_string_free(copy);
    wifi_rf_test_reset_counts(app);
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Stop");
    return 0;
}

void wifi_rf_test_app_show_status_start(void* app_handle) {
    WifiRfTestApp* app = static_cast<WifiRfTestApp*>(app_handle);
    test_shell_thread_start(&app->thread, &app->exit, "WifiRfTestShowStatus", 2048,
                            wifi_rf_test_app_thread_callback, app);
}

// ---- Start and stop ----

void wifi_rf_test_app_stop(void* app_handle) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Stopping");
    WifiRfTestApp* app = static_cast<WifiRfTestApp*>(app_handle);
    test_shell_thread_stop(&app->thread, &app->exit, 0);
    if (app->state == WifiTestStateReceive) {
        sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
        sl_si91x_transmit_test_stop();
    } else if (app->state == WifiTestStateTransmit) {
        sl_si91x_transmit_test_stop();
    }
    // No report may reach the callback once the app is gone.
    sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, nullptr, nullptr);
    sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
    vexa_string_free(app->msg);
    vexa_mutex_free(app->lock);
    delete app;
}

void* wifi_rf_test_app_start(CliShell* shell) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Starting");
    test_shell_radio_wait_for_boot();
    WifiRfTestApp* app = new WifiRfTestApp{};
    app->msg = vexa_string_alloc();
    app->shell = shell;
    app->state = WifiTestStateIdle;
    app->max_receive_stats_count = kDefaultReports;
    app->tx_test_info = tx_test_info_default;
    app->lock = vexa_mutex_alloc(VexaMutexTypeNormal);

    const sl_wifi_device_configuration_t configuration =
        test_shell_radio_configuration(TestShellRadioWifiRfTest);
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &configuration, NULL, NULL);
    if (status != SL_STATUS_OK) {
        test_shell_notify(shell, app->msg, nullptr,
                          "\x1b[31mFailed to start Wi-Fi client interface: 0x%lx\x1b[0m",
                          test_shell_status_hex(status));
    } else {
        test_shell_notify(shell, app->msg, nullptr, "Wi-Fi initialization successful");
        status = sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_rf_test_stats_receive_handler, app);
        if (status != SL_STATUS_OK) {
            test_shell_notify(shell, app->msg, nullptr, "\x1b[31mFailed to set stats callback: 0x%lx\x1b[0m",
                              test_shell_status_hex(status));
        }
    }
    if (status == SL_STATUS_OK) {
        status = sl_wifi_set_antenna(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, SL_WIFI_ANTENNA_INTERNAL);
        if (status != SL_STATUS_OK) {
            test_shell_notify(shell, app->msg, nullptr, "\x1b[31mFailed to start set Antenna: 0x%lx\x1b[0m",
                              test_shell_status_hex(status));
        } else {
            test_shell_notify(shell, app->msg, nullptr, "start_app: 1");
        }
    }
    if (status == SL_STATUS_OK) return app;
    wifi_rf_test_app_stop(app);
    return nullptr;
}

WifiRfTestApp* app_of(void* context) {
    return test_shell_require_app(context) ? static_cast<WifiRfTestApp*>(context) : nullptr;
}

// ---- Guards ----

bool wifi_rf_test_generic_command_guard(WifiRfTestApp* instance, VexaString* args,
                                        WifiTestState expected_state, uint8_t min_arg, uint8_t max_arg,
                                        uint8_t* arg_out) {
    return test_shell_generic_guard(instance->state, args, expected_state, min_arg, max_arg, arg_out);
}

bool wifi_rf_test_generic_enum_arg_command_guard(WifiRfTestApp* instance, VexaString* args,
                                                 WifiTestState expected_state,
                                                 const WifiRfTestOption* options, uint16_t* arg_out) {
    return test_shell_state_guard(instance->state, expected_state) &&
           test_shell_option_guard(args, options, arg_out);
}

// ---- Subcommands ----

void wifi_rf_test_print_stop(sl_status_t status) {
    if (status == SL_STATUS_OK) {
        puts("Transmit test stop Success\r");
    } else {
        test_shell_print_red("Transmit test stop failed 0x%lX\r\n", test_shell_status_hex(status));
    }
}

void wifi_rf_test_rx(PipeSide*, VexaString* args, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (app == nullptr) return;
    if (app->state == WifiTestStateReceive) {
        puts("Receive test already enabled\r");
        return;
    }
    // The count is parsed before anything changes, so a bad one leaves the test as it was.
    uint16_t count = kDefaultReports;
    if (!vexa_string_empty(args)) {
        uint32_t value = 0;
        if (strint_to_uint32(vexa_string_get_cstr(args), NULL, &value, 10) != StrintParseNoError ||
            value < 1 || value > kMaxReports) {
            test_shell_print_red("invalid argument\r\n");
            printf("%s", kNote);
            return;
        }
        count = static_cast<uint16_t>(value);
    }
    if (app->state == WifiTestStateTransmit) {
        wifi_rf_test_print_stop(sl_si91x_transmit_test_stop());
        app->state = WifiTestStateIdle;
    }
    // A status thread left from a receive test that a tx_start cut short ends before a new one starts.
    test_shell_thread_stop(&app->thread, &app->exit, 0);
    wifi_rf_test_reset_counts(app);
    app->state = WifiTestStateReceive;
    {
        AppLock lock(app);
        app->max_receive_stats_count = count;
    }
    const sl_wifi_channel_t channel = {app->tx_test_info.channel, 0, 0};
    if (sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, channel) == kReportStarted) {
        {
            AppLock lock(app);
            app->callback_status = kReportStarted;
        }
        puts("Receive Statistics...\r");
        wifi_rf_test_app_show_status_start(app);
    }
    printf("%s", kNote);
}

void wifi_rf_test_tx_start(PipeSide*, VexaString*, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (app == nullptr) return;
    if (app->state == WifiTestStateReceive) sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
    {
        AppLock lock(app);
        app->state = WifiTestStateTransmit;
    }
    sl_si91x_request_tx_test_info_t& info = app->tx_test_info;
    if (info.mode != kModeBurst) {
        // A short continuous transmission first.
        const uint16_t mode = info.mode;
        info.mode = kModeContinuous;
        sl_status_t status = sl_si91x_transmit_test_start(&info);
        info.mode = mode;
        if (status != SL_STATUS_OK) {
            test_shell_print_red("Transmit test start failed 0x%lX\r\n", test_shell_status_hex(status));
            return;
        }
        vexa_delay_ms(kWarmUpMs);
        status = sl_si91x_transmit_test_stop();
        if (status != SL_STATUS_OK) {
            test_shell_print_red("Transmit failed to stop %lx\r\n", test_shell_status_hex(status));
            return;
        }
    }
    const sl_status_t status = sl_si91x_transmit_test_start(&info);
    if (status == SL_STATUS_OK) {
        puts("Transmit test start Success\r");
    } else {
        test_shell_print_red("Transmit test start failed 0x%lX\r\n", test_shell_status_hex(status));
    }
}

void wifi_rf_test_tx_stop(PipeSide*, VexaString*, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (app == nullptr) return;
    if (app->state != WifiTestStateTransmit) {
        puts("Transmit test not started\r");
        return;
    }
    wifi_rf_test_print_stop(sl_si91x_transmit_test_stop());
    app->state = WifiTestStateIdle;
}

void wifi_rf_test_set_power(PipeSide*, VexaString* args, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (app == nullptr) return;
    uint8_t power = 0;
    if (!wifi_rf_test_generic_command_guard(app, args, WifiTestStateIdle, 2, 127, &power)) return;
    if (power > 18 && power != 127) {
        test_shell_print_red("argument out of bounds; expected >= 2, <= 18, or 127\r\n");
        return;
    }
    app->tx_test_info.power = power;
    printf("Power set to %d\r\n", power);
}

void wifi_rf_test_set_channel(PipeSide*, VexaString* args, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (app == nullptr) return;
    uint8_t channel = 0;
    if (!wifi_rf_test_generic_command_guard(app, args, WifiTestStateIdle, 1, 14, &channel)) return;
    app->tx_test_info.channel = channel;
    printf("Channel set: %zu MHz\r\n", static_cast<size_t>(2407 + 5 * channel));
}

void wifi_rf_test_set_mode(PipeSide*, VexaString* args, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (app == nullptr) return;
    uint16_t mode = 0;
    if (!wifi_rf_test_generic_enum_arg_command_guard(app, args, WifiTestStateIdle, wifi_rf_test_mode_options,
                                                     &mode))
        return;
    app->tx_test_info.mode = mode;
    puts("Mode set\r");
}

void wifi_rf_test_set_rate(PipeSide*, VexaString* args, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (app == nullptr) return;
    uint16_t rate = 0;
    if (!wifi_rf_test_generic_enum_arg_command_guard(app, args, WifiTestStateIdle,
                                                     test_shell_wifi_rate_options(true), &rate))
        return;
    app->tx_test_info.rate = rate;
    puts("Rate set\r");
}

constexpr TestShellCommand kCommands[] = {
    {"rx", wifi_rf_test_rx},
    {"tx_start", wifi_rf_test_tx_start},
    {"tx_stop", wifi_rf_test_tx_stop},
    {"set_power", wifi_rf_test_set_power},
    {"set_channel", wifi_rf_test_set_channel},
    {"set_mode", wifi_rf_test_set_mode},
    {"set_rate", wifi_rf_test_set_rate},
};

// After a failed start the subcommands say so; the start has released everything already.
constexpr TestShellSpec kSpec = {
    "wifi_rf_test",
    wifi_rf_test_motd,
    TestShellStartAfterShell,
    wifi_rf_test_app_start,
    wifi_rf_test_app_stop,
    false,
    false,
    kCommands,
    sizeof kCommands / sizeof kCommands[0],
    true,
};

}  // namespace

extern "C" void wifi_rf_test_command(PipeSide* pipe, VexaString*, void*) {
    test_shell_run(pipe, &kSpec);
}
