/*
 * The network-processor model as tests and the interactive run drive it: facts, scripted faults, the
 * random stream, settings, and what the model observed (call log, recorded configuration, drop
 * counters). Called from the test's thread while the core is paused, or before the firmware boots;
 * changes take effect when the core runs again. Times are simulated, so in lockstep virtual time a
 * scenario repeats exactly.
 */
#ifndef VEXA_NWP_H
#define VEXA_NWP_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sl_status.h"
#include "sl_wifi_types.h"

namespace vexa_nwp {

/* Timings of the model, in simulated milliseconds. */
struct Settings {
    uint32_t boot_ms = 50;
    uint32_t scan_ms = 250;
    uint32_t join_ms = 300;
};
Settings& settings();

/* ---- Facts and faults ---- */

void set_firmware_version(const sl_wifi_firmware_version_t& version);
void set_station_mac(const sl_mac_address_t& mac);
/* Seeds the model's one random stream (TRNG, keys, addresses). */
void set_seed(uint64_t seed);

/* The next `count` calls of `function` return `status` at once, before any other check. */
void fail_next(const std::string& function, uint32_t count, sl_status_t status = SL_STATUS_FAIL);
/* The next boot runs its full time, then fails with status and leaves the NWP off. */
void fail_boot(sl_status_t status = SL_STATUS_FAIL);

/* Queues a module-state report {state, reason} for the statistics group, as the NWP sends them. */
void inject_module_state(uint8_t state_code, uint8_t reason_code);

/* ---- Observation ---- */

struct Call {
    uint64_t time_us;
    std::string thread;  // the calling task's name ("" outside tasks)
    std::string function;
    std::string arguments;
};
std::vector<Call> calls();
std::vector<Call> calls_of(const std::string& function);
void clear_calls();

struct Recorded {
    sl_wifi_device_configuration_t config;  // of the boot that made the NWP up
    bool default_handler;                   // sl_wifi_default_event_handler was given
    uint32_t boots;                         // successful boots so far
    std::optional<uint32_t> region_operating_mode, region_band, region_code, antenna;
    bool wlan_radio_disabled;
};
/* nullopt while the NWP is off. */
std::optional<Recorded> recorded();
bool up();

struct Counters {
    uint32_t events_dropped_empty_slot;
    uint32_t events_discarded_by_deinit;
    uint32_t frames_dropped_queue_full;
    uint32_t frames_dropped_not_associated;
    uint32_t frames_dropped_no_bypass;
    uint32_t frames_discarded_by_deinit;
};
Counters counters();

}  // namespace vexa_nwp

#endif
