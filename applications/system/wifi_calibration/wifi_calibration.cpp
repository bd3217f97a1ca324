#include "wifi_calibration.h"

#include <stdio.h>

#include "core/kernel.h"
#include "core/log.h"
#include "core/string.h"
#include "sl_net.h"
#include "sl_si91x_rf_test.h"
#include "test_shell.h"
#include "test_shell_radio.h"
#include "toolbox/strint.h"

namespace {

constexpr const char* kTag = "Calibration";
constexpr uint32_t kStepMs = 200;      // between the steps of a transmission restart
constexpr uint32_t kDpdStepMs = 1000;  // between the steps of the DPD sweep
constexpr uint16_t kModeContinuous = 1;
constexpr uint16_t kModeCw = 2;
constexpr uint8_t kChannelSel[] = {1, 3, 6, 8, 11, 13};

typedef enum : uint8_t {
    CalibStateIdle = 0,
    CalibStateTx = 1,  // a test transmission runs
} CalibState;

struct CalibApp {
    VexaString* msg;
    CliShell* shell;
    sl_si91x_calibration_read_t target;  // the read-back request
    sl_si91x_calibration_read_t calib_read_pkt;
    sl_si91x_calibration_write_t calib_pkt;
    sl_si91x_freq_offset_t freq_calib_pkt;
    sl_si91x_evm_offset_t evm_offset_pkt;
    sl_si91x_evm_write_t evm_write_pkt;
    sl_si91x_get_dpd_calib_data_t dpd_calib_pkt;
    CalibState state;  // follows the transmitter: Tx after each successful start, Idle after each stop
};

// Outlives every run of the command: what the operator set stays for the next run.
sl_si91x_request_tx_test_info_t tx_test_info = [] {
    sl_si91x_request_tx_test_info_t info{};
    info.enable = 1;
    info.power = 12;
    info.rate = 0x8B;
    info.length = 30;
    info.mode = kModeContinuous;
    info.channel = 1;
    return info;
}();

using CalibOption = TestShellOption;

// The success line, or the failure text with the status in hexadecimal.
void calibration_report(sl_status_t status, const char* success, const char* failure) {
    if (status == SL_STATUS_OK) {
        puts(success);
    } else {
        printf(failure, test_shell_status_hex(status));
    }
}

void wifi_calibration_motd(void*) {
    puts("\r\n+-------------------------------------+\r");
    puts("| Welcome to Wi-Fi calibration shell! |\r");
    puts("+-------------------------------------+\r\n\r");
    puts("Read the manual: https://docs.vexa.example/m52/wifi/rf-calibration\r");
    puts("Read the manual: https://docs.vexa.example/m52/wifi/calibration-commands\r");
    puts("Read the manual: https://docs.vexa.example/m52/wifi/gain-offsets-and-crystal-tuning\r");
}

// ---- Parsing: each number continues where the previous one ended ----

// A cursor over the argument text; every read fails once one has.
class Numbers {
public:
    explicit Numbers(VexaString* args) : at_(const_cast<char*>(vexa_string_get_cstr(args))) {}
    template <typename T, typename Parse>
    bool read(T* out, Parse parse) {
        ok_ = ok_ && parse(at_, &at_, out, 10) == StrintParseNoError;
        return ok_;
    }
    bool u8(uint8_t* out) { return read(out, strint_to_uint8); }
    bool i8(int8_t* out) { return read(out, strint_to_int8); }
    bool u16(uint16_t* out) { return read(out, strint_to_uint16); }
    bool u32(uint32_t* out) { return read(out, strint_to_uint32); }
    bool i32(int32_t* out) { return read(out, strint_to_int32); }
    bool ok() const { return ok_; }
    bool rest() const { return *at_ != '\0'; }

private:
    char* at_;
    bool ok_ = true;
};

// ---- The transmitter ----

sl_status_t calibration_tx_start(CalibApp* app) {
    const sl_status_t status = sl_si91x_transmit_test_start(&tx_test_info);
    if (status == SL_STATUS_OK) app->state = CalibStateTx;
    return status;
}

sl_status_t calibration_tx_stop(CalibApp* app) {
    const sl_status_t status = sl_si91x_transmit_test_stop();
    if (status == SL_STATUS_OK) app->state = CalibStateIdle;
    return status;
}

sl_status_t calibration_app_flow_transmit_tx(CalibApp* instance) {
    const uint16_t mode = tx_test_info.mode;
    sl_status_t status = calibration_tx_stop(instance);
    if (status == SL_STATUS_OK) {
        vexa_delay_ms(kStepMs);
        tx_test_info.mode = kModeContinuous;
        status = calibration_tx_start(instance);
    }
    if (status == SL_STATUS_OK) {
        vexa_delay_ms(kStepMs);
        status = calibration_tx_stop(instance);
    }
    // The operator's mode stays whichever step failed.
    tx_test_info.mode = mode;
    if (status == SL_STATUS_OK) {
        vexa_delay_ms(kStepMs);
        status = calibration_tx_start(instance);
    }
    calibration_report(status, "Transmit test started\r", "Transmit test start failed: 0x%lx\r\n");
    return status;
}

sl_status_t sl_process_dpd_calibration(CalibApp* instance, sl_si91x_get_dpd_calib_data_t* dpd_power_inx) {
    sl_status_t status = calibration_tx_stop(instance);
    if (status != SL_STATUS_OK) {
        printf("Transmit failed to stop %lx\r\n", test_shell_status_hex(status));
        return status;
    }
    puts("Transmit command stopped\r");
    for (size_t i = 0; i < sizeof kChannelSel; i++) {
        tx_test_info.channel = kChannelSel[i];
        status = calibration_tx_start(instance);
        if (status != SL_STATUS_OK) {
            printf("Transmit failed with channel num %lx\r\n", test_shell_status_hex(status));
            return status;
        }
        printf("Transmit command started with channel num %x\r\n", unsigned{kChannelSel[i]});
        vexa_delay_ms(kDpdStepMs);
        status = calibration_tx_stop(instance);
        if (status != SL_STATUS_OK) {
            printf("Transmit failed to stop %lx\r\n", test_shell_status_hex(status));
            return status;
        }
        puts("Transmit command stopped\r");
        vexa_delay_ms(kDpdStepMs);
        status = sl_si91x_dpd_calibration(dpd_power_inx);
        if (status != SL_STATUS_OK) {
            printf("rsi_calibration_dpd_failed %lx\r\n", test_shell_status_hex(status));
            return status;
        }
        puts("calib val collect\r");
        vexa_delay_ms(kDpdStepMs);
    }
    sl_si91x_calibration_write_t finish{};
    finish.target = 1;
    finish.flags = 0x100;
    status = sl_si91x_calibration_write(finish);
    if (status != SL_STATUS_OK) {
        printf("rsi_calib_write failed with error %lx\r\n", test_shell_status_hex(status));
        return status;
    }
    puts("calib-write pass");
    vexa_delay_ms(kDpdStepMs);
    return SL_STATUS_OK;
}

// ---- Start and stop ----

void calibration_app_stop(void* app_handle) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Stopping");
    CalibApp* app = static_cast<CalibApp*>(app_handle);
    if (app != nullptr) {
        if (app->state == CalibStateTx) {
            sl_si91x_transmit_test_stop();
            vexa_log_print_format(VexaLogLevelDebug, kTag, "Wi-Fi transmit stopped");
        }
        vexa_string_free(app->msg);
        delete app;
    }
    sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Wi-Fi deinitialization successful");
}

// The radio up in transmit-test mode, a short continuous burst, then CW; false after the first
// failure, which has been reported.
bool calibration_app_bring_up(CalibApp* app) {
    const sl_wifi_device_configuration_t calibration_configuration =
        test_shell_radio_configuration(TestShellRadioWifiCalibration);
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &calibration_configuration, NULL, NULL);
    if (status != SL_STATUS_OK) {
        test_shell_notify(app->shell, app->msg, nullptr, "Failed to start Wi-Fi client interface: 0x%lx",
                          test_shell_status_hex(status));
        vexa_delay_ms(kStepMs);
        return false;
    }
    test_shell_notify(app->shell, app->msg, nullptr, "Wi-Fi initialization successful");
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Wi-Fi initialization successful");

    tx_test_info.mode = kModeContinuous;
    status = calibration_tx_start(app);
    if (status != SL_STATUS_OK) {
        test_shell_notify(app->shell, app->msg, nullptr, "Transmit test start failed: 0x%lx",
                          test_shell_status_hex(status));
        return false;
    }
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Wi-Fi transmit CONTINUOUS_MODE started");
    vexa_delay_ms(kStepMs);
    status = calibration_tx_stop(app);
    if (status != SL_STATUS_OK) {
        test_shell_notify(app->shell, app->msg, nullptr, "Transmit test stop failed: 0x%lx",
                          test_shell_status_hex(status));
        return false;
    }
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Wi-Fi transmit CONTINUOUS_MODE stopped");
    vexa_delay_ms(kStepMs);
    tx_test_info.mode = kModeCw;
    status = calibration_tx_start(app);
    if (status != SL_STATUS_OK) {
        test_shell_notify(app->shell, app->msg, nullptr, "Transmit test start failed: 0x%lx",
                          test_shell_status_hex(status));
        return false;
    }
    test_shell_notify(app->shell, app->msg, nullptr, "Transmit test started");
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Wi-Fi transmit started");
    return true;
}

void* calibration_app_start(CliShell* shell) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Starting");
    test_shell_radio_wait_for_boot();
    CalibApp* app = new CalibApp{};
    app->msg = vexa_string_alloc();
    app->shell = shell;
    app->target.target = 1;
    app->calib_pkt.target = 1;
    app->calib_pkt.flags = 6;
    app->calib_pkt.xo_ctune = 80;
    app->freq_calib_pkt.frequency_offset_in_khz = 30;
    app->evm_offset_pkt.evm_offset_val = 12;
    app->evm_offset_pkt.evm_index = 1;
    app->evm_write_pkt.target = 1;
    app->evm_write_pkt.flags = 2;
    app->evm_write_pkt.evm_offset_11G_6M_24M_11N_MCS0_MCS2 = 10;
    app->dpd_calib_pkt.dpd_power_index = 127;
    app->state = CalibStateIdle;
    if (calibration_app_bring_up(app)) return app;
    calibration_app_stop(app);
    return nullptr;
}

// The subcommand's app, or NULL after the "test not started" line when the start failed.
CalibApp* app_of(void* context) {
    return test_shell_require_app(context) ? static_cast<CalibApp*>(context) : nullptr;
}

// ---- Subcommands ----

void wifi_calibration_freq_offset(PipeSide*, VexaString* args, void* context) {
    CalibApp* app = app_of(context);
    if (app == nullptr) return;
    int32_t offset = 0;
    if (!Numbers(args).i32(&offset)) {
        puts("sl_freq_offset <freq_offset_in_KHz>\r");
        return;
    }
    app->freq_calib_pkt.frequency_offset_in_khz = offset;
    const sl_status_t status = sl_si91x_frequency_offset(&app->freq_calib_pkt);
    calibration_report(status, "Frequency offset correction successful\r",
                       "Frequency offset correction failed: 0x%lx\r\n");
}

void wifi_calibration_calib_write(PipeSide*, VexaString* args, void* context) {
    CalibApp* app = app_of(context);
    if (app == nullptr) return;
    // Parsed whole into a copy: a line that fails part-way changes nothing.
    sl_si91x_calibration_write_t packet = app->calib_pkt;
    uint32_t flags = 0;
    Numbers numbers(args);
    numbers.u8(&packet.target);
    numbers.u32(&flags);
    for (int8_t& offset : packet.gain_offset) numbers.i8(&offset);
    if (numbers.ok() && numbers.rest()) {
        numbers.i8(&packet.xo_ctune);
        numbers.i8(&packet.gain_offset_ch14);
    }
    packet.flags = flags;
    if (!numbers.ok()) {
        puts(
            "sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> <gain_offset_high> "
            "<xo_ctune> "
            "<gain_offset_ch14>\r");
        return;
    }
    app->calib_pkt = packet;
    sl_status_t status = sl_si91x_calibration_write(app->calib_pkt);
    calibration_report(status, "Calibration data write successful\r",
                       "Calibration data write failed: 0x%lx\r\n");
    app->target.target = app->calib_pkt.target;
    status = sl_si91x_calibration_read(app->target, &app->calib_read_pkt);
    if (status != SL_STATUS_OK) {
        printf("Calibration data read failed: 0x%lx\r\n", test_shell_status_hex(status));
        return;
    }
    const sl_si91x_calibration_read_t& read = app->calib_read_pkt;
    puts("Calibration data read successful\r");
    printf(
        "target %d, gain_offset_low:%d, gain_offset_2:%d, "
        "gain_offset_3:%d,xo_tune:%d,gain_offset_ch14:%d\r\n",
        read.target, read.gain_offset[0], read.gain_offset[1], read.gain_offset[2], read.xo_ctune,
        read.gain_offset_ch14);
}

void wifi_calibration_evm_offset(PipeSide*, VexaString* args, void* context) {
    CalibApp* app = app_of(context);
    if (app == nullptr) return;
    sl_si91x_evm_offset_t packet = app->evm_offset_pkt;
    Numbers numbers(args);
    numbers.u8(&packet.evm_index);
    if (!numbers.i8(&packet.evm_offset_val)) {
        puts("sl_evm_offset <index> <evm_offset>\r");
        return;
    }
    app->evm_offset_pkt = packet;
    sl_status_t status = calibration_tx_stop(app);
    if (status != SL_STATUS_OK) {
        printf("Transmit test stop failed: 0x%lx\r\n", test_shell_status_hex(status));
        return;
    }
    puts("Transmit test stopped\r");
    status = sl_si91x_evm_offset(&app->evm_offset_pkt);
    if (status != SL_STATUS_OK) {
        printf("EVM offset correction failed: 0x%lx\r\n", test_shell_status_hex(status));
        return;
    }
    puts("EVM offset correction successful\r");
    status = calibration_tx_start(app);
    calibration_report(status, "Transmit test started\r", "Transmit test start failed: 0x%lx\r\n");
}

void wifi_calibration_evm_write(PipeSide*, VexaString* args, void* context) {
    CalibApp* app = app_of(context);
    if (app == nullptr) return;
    sl_si91x_evm_write_t packet = app->evm_write_pkt;
    uint32_t flags = 0;
    Numbers numbers(args);
    numbers.u8(&packet.target);
    numbers.u32(&flags);
    numbers.u8(&packet.evm_offset_11B);
    numbers.u8(&packet.evm_offset_11G_36M_54M_11N_MCS3_MCS7);
    numbers.u8(&packet.evm_offset_11G_6M_24M_11N_MCS0_MCS2);
    numbers.u8(&packet.evm_offset_11N_MCS0);
    if (!numbers.u8(&packet.evm_offset_11N_MCS7)) {
        puts(
            "sl_evm_write <target> <flags> <evm_offset_11B> <evm_offset_11G_36M_54M_11N_MCS3_MCS7> "
            "<evm_offset_11G_6M_24M_11N_MCS0_MCS2> <evm_offset_11N_MCS0>,<evm_offset_11N_MCS7>\r");
        return;
    }
    packet.flags = flags;
    app->evm_write_pkt = packet;
    const sl_status_t status = sl_si91x_evm_write(&app->evm_write_pkt);
    calibration_report(status, "EVM offset correction successful\r",
                       "EVM offset correction failed: 0x%lx\r\n");
}

void wifi_calibration_dpd(PipeSide*, VexaString*, void* context) {
    CalibApp* app = app_of(context);
    if (app == nullptr) return;
    const sl_status_t status = sl_process_dpd_calibration(app, &app->dpd_calib_pkt);
    calibration_report(status, "DPD calibration successful\r", "DPD calibration failed: 0x%lx\r\n");
}

void wifi_calibration_set_mode(PipeSide*, VexaString* args, void* context) {
    CalibApp* app = app_of(context);
    if (app == nullptr) return;
    uint16_t mode = 0;
    if (!Numbers(args).u16(&mode)) {
        printf("set_mode <index> %d-Burst, %d-Continuos, %d-CW, %d-CW-2,5, %d-CW+5\r\n", 0, 1, 2, 3, 4);
        return;
    }
    // Unchecked: the NWP answers for the mode numbers it knows.
    tx_test_info.mode = mode;
    calibration_app_flow_transmit_tx(app);
}

void wifi_calibration_set_channel(PipeSide*, VexaString* args, void* context) {
    CalibApp* app = app_of(context);
    if (app == nullptr) return;
    int32_t channel = 0;
    if (!Numbers(args).i32(&channel)) {
        puts("set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r");
        return;
    }
    if (channel < 1 || channel > 13) {
        puts("Invalid channel number\r");
        return;
    }
    tx_test_info.channel = static_cast<uint16_t>(channel);
    calibration_app_flow_transmit_tx(app);
}

void wifi_calibration_set_power(PipeSide*, VexaString* args, void* context) {
    CalibApp* app = app_of(context);
    if (app == nullptr) return;
    int32_t power = 0;
    if (!Numbers(args).i32(&power)) {
        printf("set_power <power>  default=%d, 2-18dBm, 127-max power\r\n", tx_test_info.power);
        return;
    }
    if ((power < 2 || power > 18) && power != 127) {
        puts("Invalid power value\r");
        return;
    }
    tx_test_info.power = static_cast<uint16_t>(power);
    calibration_app_flow_transmit_tx(app);
}

bool calibration_generic_enum_arg_command_guard(VexaString* args, const CalibOption* options,
                                                uint16_t* arg_out) {
    return test_shell_option_guard(args, options, arg_out);
}

void wifi_calibration_set_rate(PipeSide*, VexaString* args, void* context) {
    CalibApp* app = app_of(context);
    if (app == nullptr) return;
    uint16_t rate = 0;
    if (!calibration_generic_enum_arg_command_guard(args, test_shell_wifi_rate_options(false), &rate)) return;
    tx_test_info.rate = rate;
    calibration_app_flow_transmit_tx(app);
    puts("Rate set\r");
}

constexpr TestShellCommand kCommands[] = {
    {"sl_freq_offset", wifi_calibration_freq_offset},
    {"sl_calib_write", wifi_calibration_calib_write},
    {"sl_evm_offset", wifi_calibration_evm_offset},
    {"sl_evm_write", wifi_calibration_evm_write},
    {"sl_process_dpd_calibration", wifi_calibration_dpd},
    {"set_mode", wifi_calibration_set_mode},
    {"set_channel", wifi_calibration_set_channel},
    {"set_power", wifi_calibration_set_power},
    {"set_rate", wifi_calibration_set_rate},
};

// After a failed start the subcommands say so, and the stop still runs without an app: it
// de-initialises the radio once more.
constexpr TestShellSpec kSpec = {
    "wifi_calibration",
    wifi_calibration_motd,
    TestShellStartAfterShell,
    calibration_app_start,
    calibration_app_stop,
    true,
    false,
    kCommands,
    sizeof kCommands / sizeof kCommands[0],
    true,
};

}  // namespace

extern "C" void wifi_calibration_command(PipeSide* pipe, VexaString*, void*) {
    test_shell_run(pipe, &kSpec);
}
