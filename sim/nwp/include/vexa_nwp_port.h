/*
 * The network-processor model as the SDK layer reaches it: one call per NWP command, made with the
 * SDK's command mutex held, and the queues the model fills for the SDK's interrupt and threads.
 * Every call enters host scope and takes the model's lock; none blocks or calls firmware code. The
 * model reaches the firmware only by queueing an item and raising IRQ 74.
 *
 * Adding a module (crypto, common flash, BLE, RF tests): its SDK calls open each command with
 * begin_command(name, its gate, arguments) and return the status when non-zero; its model state lives
 * in its own file and registers a Module, so that boot and deinit reset it. No table in this file or
 * the model's changes.
 */
#ifndef VEXA_NWP_PORT_H
#define VEXA_NWP_PORT_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "sl_status.h"
#include "sl_wifi_types.h"

namespace vexa_nwp {

/* The interrupt line of the NWP's queues; its handler is the SDK layer's IRQ074_Handler. */
constexpr uint32_t kIrqLine = 74;

/* What jitter adds at most to the moment an answer or event reaches the firmware: the NWP's own
 * processing and the host interface vary with its load by up to a few milliseconds. */
constexpr uint64_t kJitterAnswerUs = 2000;

/* What the running configuration allows (the radio flag is sl_si91x_disable_radio's). */
struct Running {
    const sl_wifi_device_configuration_t& config;
    bool wlan_radio_disabled;
};
/* A family of commands: true when the running NWP may serve it. */
using Gate = bool (*)(const Running& running);

bool gate_always(const Running& running);
bool gate_wifi_client(const Running& running);  // oper_mode 0, 2 or 9 with the WLAN radio on
bool gate_statistics(const Running& running);   // oper_mode 8 or a client mode
bool gate_rf_test(const Running& running);      // oper_mode 8
bool gate_ble(const Running& running);          // coex_mode 12 or 13

/* A model-side module: told when the NWP comes up, when it goes off (deinit, reboot) and when a waiter
 * gives up on one of its operations, under the model's lock, so its state starts fresh with every boot.
 * Registered before the first boot, best by a static ModuleRegistration in the module's own file. */
struct Module {
    const char* name;
    void (*on_up)();
    void (*on_off)();
    void (*on_abandon)(uint32_t token);
    Module* next;
};
void add_module(Module& module);
struct ModuleRegistration {
    explicit ModuleRegistration(Module& module) { add_module(module); }
};

/* True while the NWP is up (booted, not deinitialised). */
bool is_up();

/* Opens a command: logs it (time, thread, function, arguments), then answers a scripted failure,
 * NOT_INITIALIZED while off (unless gate is nullptr: init, deinit) and INVALID_STATE outside the gate.
 * 0: the command goes on. */
sl_status_t begin_command(const char* function, Gate gate, const char* arguments_format, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- Boot ---- */

/* Starts a boot with configuration (a running NWP goes off first). The answer comes as a completion
 * carrying the returned token. */
uint32_t start_boot(const sl_wifi_device_configuration_t& configuration, bool default_handler);
/* Ends everything: timed actions, association, queued events and frames. False when the NWP was
 * neither up nor booting. */
bool power_off();

/* Work of cost_us on the NWP's processor (an accelerator or flash command), after the work it has taken
 * before: its completion (status 0) comes as that of the returned token. */
uint32_t start_work(uint32_t cost_us);

/* Whether the caller is a task that may block (scheduler running, thread mode): only such a caller
 * waits for the NWP's work; the test's thread and the reset context get it done at once. */
bool caller_can_wait();

/* A waiter in an SDK call gave up (timeout): the model forgets the operation of token. */
void abandon(uint32_t token);

/* ---- Queues (IRQ074_Handler and the SDK threads) ---- */

/* The answer to the blocking call of token, taken once; false while it has not come. */
bool take_completion(uint32_t token, sl_status_t* status);
bool completions_pending();

/* An event or a received frame, owned by the model until released. */
struct Packet {
    sl_wifi_event_t event;  // events only
    sl_wifi_buffer_t buffer;
};
bool events_pending();
bool frames_pending();
Packet* take_event();
Packet* take_frame();
void release(Packet* packet);

/* An event found its group's slot empty (or no handler was given). */
void count_event_dropped();

/* ---- Facts ---- */

sl_wifi_firmware_version_t firmware_version();
sl_mac_address_t station_mac();
std::array<uint8_t, 6> ble_address();  // least significant byte first
void random_bytes(uint8_t* out, size_t length);

/* Device settings recorded for tests. */
void record_region(uint32_t operating_mode, uint32_t band, uint32_t region);
void record_antenna(uint32_t antenna);
void disable_wlan_radio();

/* ---- Wi-Fi client (gate_wifi_client) ---- */

/* Starts a scan: SL_STATUS_IN_PROGRESS (the result event follows after the scan time) or
 * SL_STATUS_SI91X_SCAN_NOT_POSSIBLE while a scan or join runs. */
sl_status_t start_scan();
/* Copies at most capacity results of the last scan in scan order; *count is how many. */
void stored_scan_results(sl_wifi_extended_scan_result_t* out, uint16_t capacity, uint16_t* count);
void flush_scan_results();
void set_advanced_client_configuration(const sl_wifi_advanced_client_configuration_t& configuration);

/* A join: the profile's configuration and the passphrase the SDK holds for its credential. */
struct JoinRequest {
    sl_wifi_client_configuration_t config;
    uint8_t passphrase[64];
    uint32_t passphrase_length;
};
/* Starts a join (leaving a current association with a by-request report first); its answer comes as the
 * completion of the returned token. */
uint32_t start_join(const JoinRequest& request);
/* Leaves the AP; false when there was no association to leave (nor a rejoin running). */
bool disconnect();
sl_status_t wireless_info(sl_si91x_rsp_wireless_info_t* info);
sl_status_t signal_strength(int32_t* rssi);
/* Queues a frame for the air, where it leaves after the frames before it and its airtime: 0,
 * INVALID_STATE when not associated, FAIL while the radio refuses, ALLOCATION_FAILED (counted) while the
 * transmit queue holds the cost table's bound. */
sl_status_t send_frame(const void* data, uint16_t length);
/* Counts a frame the SDK refused because another command held it past the frame's wait. */
void count_frame_refused_busy();

}  // namespace vexa_nwp

#endif
