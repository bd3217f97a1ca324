#include "wifi_cli_test.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "cli_args.h"
#include "core/kernel.h"
#include "core/mutex.h"
#include "core/string.h"
#include "sl_wifi.h"
#include "test_shell_radio.h"
#include "toolbox/strint.h"

namespace {

constexpr uint32_t kDefaultMode = 2;
constexpr sl_status_t kModeNotSupported = 0xB36;
constexpr uint32_t kMaxScanResults = 16;
constexpr size_t kScanBufferSize =
    sizeof(sl_wifi_scan_result_t) + kMaxScanResults * sizeof(sl_wifi_scan_info_t);
static_assert(kScanBufferSize == 744, "scan buffer: header and 16 entries");
constexpr uint32_t kScanWaitMs = 10000;
constexpr uint32_t kScanPollMs = 10;
constexpr sl_wifi_event_t kFailureEvent = 0x80000000u;
constexpr const char* kInitUsage =
    "wifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", "
    "\"eap-3\", \"transmit_test-6\"\r\n";

struct console_args_t {
    uint32_t bitmap;  // bit n: arg[n] is given
    uint32_t arg[10];
};

struct WifiMode {
    uint32_t number;
    TestShellRadio radio;
    const char* started;
};

constexpr WifiMode kModes[] = {
    {0, TestShellRadioWifiClient, "Started client mode"},
    {1, TestShellRadioWifiAp, "Started AP mode"},
    {2, TestShellRadioWifiApSta, "Started STA + AP mode"},
    {3, TestShellRadioWifiEnterprise, "Started enterprise client mode"},
    {6, TestShellRadioWifiTransmitTest, "Started Transmit Test mode"},
};

// The scan's results outlive any one call: the callback stays registered after a scan that timed out,
// so it writes only into this buffer, and only while the scan that registered it still waits.
alignas(sl_wifi_scan_result_t) uint8_t scan_buffer[kScanBufferSize];
bool scan_in_flight;  // under scan_lock, like scan_buffer
volatile bool scan_results_complete;
volatile sl_status_t callback_status;
std::atomic<VexaMutex*> scan_lock{nullptr};

// Made by the first scan; later callers see it through the atomic.
VexaMutex* scan_lock_instance() {
    VexaMutex* lock = scan_lock.load(std::memory_order_acquire);
    if (lock != nullptr) return lock;
    VexaMutex* fresh = vexa_mutex_alloc(VexaMutexTypeNormal);
    if (scan_lock.compare_exchange_strong(lock, fresh, std::memory_order_acq_rel)) return fresh;
    vexa_mutex_free(fresh);
    return lock;
}

class ScanLock {
public:
    ScanLock() : lock_(scan_lock_instance()) { vexa_mutex_acquire(lock_, VexaWaitForever); }
    ~ScanLock() { vexa_mutex_release(lock_); }
    ScanLock(const ScanLock&) = delete;
    ScanLock& operator=(const ScanLock&) = delete;

private:
    VexaMutex* lock_;
};

void wifi_cli_test_command_print_usage() {
    puts("Usage:\r");
    puts("wifi_cli_test <cmd> <args>\r");
    puts("Cmd list:\r");
    puts(
        "\twifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", "
        "\"client_ipv6\", "
        "\"eap-3\", \"transmit_test-6\"\r");
    puts("\twifi_deinit Deinit Wi-Fi interface\r");
    puts("\twifi_scan Start Wi-Fi scanning\r");
}

sl_status_t wifi_init_command_handler(console_args_t* arguments) {
    const uint32_t mode = (arguments->bitmap & 1u) ? arguments->arg[0] : kDefaultMode;
    const WifiMode* chosen = nullptr;
    for (const WifiMode& row : kModes) {
        if (row.number == mode) chosen = &row;
    }
    if (chosen == nullptr) {
        printf("Selected Wi-Fi mode is not supported. Try 'help'");
        return kModeNotSupported;
    }
    const sl_status_t status = test_shell_radio_init(chosen->radio);
    if (status != SL_STATUS_OK) return status;
    printf("%s", chosen->started);
    return SL_STATUS_OK;
}

sl_status_t wifi_deinit_command_handler(console_args_t*) {
    return sl_wifi_deinit();
}

sl_status_t scan_callback_handler(sl_wifi_event_t event, sl_wifi_scan_result_t* result,
                                  uint32_t result_length, void* arg) {
    ScanLock lock;
    // A result for a scan that has stopped waiting is dropped: nothing reads the buffer for it.
    if (!scan_in_flight) return event >= kFailureEvent ? 1 : 0;
    if (event >= kFailureEvent) {
        sl_status_t status = SL_STATUS_FAIL;
        if (result != nullptr && result_length >= sizeof(status)) memcpy(&status, result, sizeof(status));
        callback_status = status;
        scan_in_flight = false;
        scan_results_complete = true;
        return 1;
    }
    if (result != nullptr && result_length >= sizeof(sl_wifi_scan_result_t)) {
        if (result->scan_count > kMaxScanResults) result->scan_count = kMaxScanResults;
        size_t length = sizeof(sl_wifi_scan_result_t) + result->scan_count * sizeof(sl_wifi_scan_info_t);
        if (length > result_length) length = result_length;
        memcpy(arg, result, length);
    }
    scan_in_flight = false;
    scan_results_complete = true;
    return 0;
}

// The callback slot's type; the handler keeps the scan record's own type.
sl_status_t scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    return scan_callback_handler(event, static_cast<sl_wifi_scan_result_t*>(data), data_length, arg);
}

sl_status_t show_scan_results(sl_wifi_scan_result_t* scan_result) {
    if (scan_result == nullptr) return SL_STATUS_NULL_POINTER;
    printf("%lu scan results:\r\n", static_cast<unsigned long>(scan_result->scan_count));
    if (scan_result->scan_count != 0) printf("\r\n   %s %24s %s", "SSID", "SECURITY", "NETWORK");
    printf("%12s %12s %s\r\n", "BSSID", "CHANNEL", "RSSI");
    for (uint32_t i = 0; i < scan_result->scan_count; i++) {
        const sl_wifi_scan_info_t& entry = scan_result->scan_info[i];
        char ssid[sizeof entry.ssid + 1];
        memcpy(ssid, entry.ssid, sizeof entry.ssid);
        ssid[sizeof entry.ssid] = '\0';
        printf("%-24s %4u,  %4u, ", ssid, unsigned{entry.security_mode}, unsigned{entry.network_type});
        printf("  %02x:%02x:%02x:%02x:%02x:%02x, %4u,  -%u\r\n", entry.bssid[0], entry.bssid[1],
               entry.bssid[2], entry.bssid[3], entry.bssid[4], entry.bssid[5], unsigned{entry.rf_channel},
               unsigned{entry.rssi_val});
    }
    printf("End");
    return SL_STATUS_OK;
}

sl_status_t wifi_scan_command_handler(console_args_t*) {
    {
        ScanLock lock;
        callback_status = SL_STATUS_OK;
        scan_results_complete = false;
        memset(scan_buffer, 0, sizeof scan_buffer);
        scan_in_flight = true;
    }
    const sl_wifi_scan_configuration_t scan_configuration = default_wifi_scan_configuration;
    // The radio runs one scan at a time and the Wi-Fi service shares the one scan slot: the slot is
    // taken only once this scan runs, so a host scan under way keeps its completion. The completion
    // comes a scan's time after the start.
    sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, NULL, &scan_configuration);
    if (status == SL_STATUS_IN_PROGRESS) {
        const sl_status_t taken =
            sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, scan_callback, scan_buffer);
        if (taken != SL_STATUS_OK) status = taken;
    }
    if (status != SL_STATUS_IN_PROGRESS) {
        ScanLock lock;
        scan_in_flight = false;
        if (status == SL_STATUS_SI91X_SCAN_NOT_POSSIBLE)
            puts("Scan refused: the radio is busy with another scan or a join, try again\r");
        return status;
    }
    puts("Scanning...\r");
    const uint32_t started = vexa_get_tick();
    while (!scan_results_complete && vexa_get_tick() - started <= vexa_ms_to_ticks(kScanWaitMs)) {
        vexa_delay_ms(kScanPollMs);
    }
    ScanLock lock;
    if (!scan_results_complete) {
        scan_in_flight = false;
        return SL_STATUS_TIMEOUT;
    }
    show_scan_results(reinterpret_cast<sl_wifi_scan_result_t*>(scan_buffer));
    return callback_status;
}

void wifi_cli_test_command_wifi_init(PipeSide*, VexaString* args) {
    console_args_t arguments{};
    arguments.bitmap = 0x7F;
    arguments.arg[0] = kDefaultMode;
    if (!vexa_string_empty(args)) {
        uint32_t mode = 0;
        if (strint_to_uint32(vexa_string_get_cstr(args), NULL, &mode, 10) == StrintParseNoError) {
            arguments.arg[0] = mode;
        } else {
            cli_print_usage("wifi_cli_test wifi_init", kInitUsage, vexa_string_get_cstr(args));
        }
    }
    const sl_status_t status = wifi_init_command_handler(&arguments);
    if (status != SL_STATUS_OK)
        printf("Failed to start Wi-Fi interface: 0x%lx\r\n", static_cast<unsigned long>(status));
}

void wifi_cli_test_command_wifi_deinit() {
    console_args_t arguments{};
    const sl_status_t status = wifi_deinit_command_handler(&arguments);
    if (status != SL_STATUS_OK)
        printf("Failed to stop Wi-Fi interface: 0x%lx\r\n", static_cast<unsigned long>(status));
}

void wifi_cli_test_command_wifi_scan(PipeSide*, VexaString* args) {
    if (!vexa_string_empty(args)) puts("wifi_cli_test wifi_scan not used arg\r");
    console_args_t arguments{};
    const sl_status_t status = wifi_scan_command_handler(&arguments);
    if (status != SL_STATUS_OK) printf("Failed to scan Wi-Fi: 0x%lx\r\n", static_cast<unsigned long>(status));
}

}  // namespace

extern "C" void wifi_cli_test_command(PipeSide* pipe, VexaString* args, void*) {
    test_shell_radio_wait_for_boot();
    VexaString* word = vexa_string_alloc();
    args_read_string_and_trim(args, word);
    if (vexa_string_cmp_str(word, "wifi_init") == 0) {
        wifi_cli_test_command_wifi_init(pipe, args);
    } else if (vexa_string_cmp_str(word, "wifi_deinit") == 0) {
        wifi_cli_test_command_wifi_deinit();
    } else if (vexa_string_cmp_str(word, "wifi_scan") == 0) {
        wifi_cli_test_command_wifi_scan(pipe, args);
    } else {
        wifi_cli_test_command_print_usage();
    }
    vexa_string_free(word);
}
