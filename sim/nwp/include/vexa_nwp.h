/*
 * The network-processor model as tests and the interactive run drive it: facts, scripted faults, the
 * random stream, settings, and what the model observed (call log, recorded configuration, drop
 * counters). Called from the test's thread while the core is paused, or before the firmware boots;
 * changes take effect when the core runs again. Times are simulated, so in lockstep virtual time a
 * scenario repeats exactly.
 */
#ifndef VEXA_NWP_H
#define VEXA_NWP_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sl_status.h"
#include "sl_wifi_types.h"

namespace vexa_nwp {

/* The model's times (boot, accelerator, flash, scan, join, airtime) are the chip's cost table's:
 * vexa_chip::costs() in vexa_chip_costs.h. */

/* What the model keeps for observation: the call log and the frame capture hold only their newest
 * entries, so a long run holds flat memory; a test that reads further back sets the bound it needs. */
struct Bounds {
    size_t call_log = 1024;
    size_t frame_capture = 64;
};
Bounds& bounds();

/* ---- Facts and faults ---- */

void set_firmware_version(const sl_wifi_firmware_version_t& version);
void set_station_mac(const sl_mac_address_t& mac);
/* The BLE public address, least significant byte first. */
void set_ble_address(const std::array<uint8_t, 6>& address);
/* The device's own addresses from its MAC: the station takes mac, the BLE public address the next one
 * in the maker's range (its last three bytes one more, wrapping within them), as the two radios of one
 * chip are numbered. */
void set_device_mac(const std::array<uint8_t, 6>& mac);
/* The board's MAC in the file at path (6 bytes, in the order the station sends it): read when present,
 * else fresh (the new device's own) is written there; then set_device_mac. A file of another size is an
 * error and is left as it is. Before the firmware boots. */
bool load_device_mac(const std::string& path, const std::array<uint8_t, 6>& fresh, std::string& error);
/* Seeds the model's one random stream (TRNG, keys, addresses). */
void set_seed(uint64_t seed);

/* The next `count` calls of `function` return `status` at once, before any other check. */
void fail_next(const std::string& function, uint32_t count, sl_status_t status = SL_STATUS_FAIL);
/* The next boot runs its full time, then fails with status and leaves the NWP off. */
void fail_boot(sl_status_t status = SL_STATUS_FAIL);

/* Queues a module-state report {state, reason} for the statistics group, as the NWP sends them. */
void inject_module_state(uint8_t state_code, uint8_t reason_code);

/* ---- The air ---- */

enum class Behaviour { Accept, Reject, Silent };

struct AccessPoint {
    std::string ssid;
    std::array<uint8_t, 6> bssid{};
    uint8_t channel = 6;
    sl_wifi_security_t security = SL_WIFI_OPEN;
    std::string passphrase;
    int8_t rssi = -50;  // dBm
    Behaviour behaviour = Behaviour::Accept;
};

/* Changes of the air at a simulated time (milliseconds since power-on; a time passed means now). An AP
 * is known by its bssid: put adds it or replaces it (its RSSI, passphrase, behaviour), remove takes it
 * away. An associated AP that goes silent or away is lost after beacon_missed_count beacons. */
void put_ap(const AccessPoint& ap, uint64_t at_ms = 0);
void remove_ap(const std::array<uint8_t, 6>& bssid, uint64_t at_ms = 0);
std::vector<AccessPoint> aps();

/* The next scan ends with a failed result event carrying status. */
void fail_scan(sl_status_t status = SL_STATUS_FAIL);

/* The station's association as the AP sees it: its bssid, or nullopt. */
std::optional<std::array<uint8_t, 6>> associated_bssid();

/* ---- Frames on the air ---- */

/* A frame from the associated AP's network (14 to 1514 bytes), at a time; false (and counted) for
 * another length. Any thread. */
bool inject_frame(const std::vector<uint8_t>& frame, uint64_t at_ms = 0);
/* The same frame, of any length, in a buffer of its own size whose descriptor gives declared_length. */
void inject_frame_misdescribed(const std::vector<uint8_t>& frame, uint16_t declared_length,
                               uint64_t at_ms = 0);

struct SentFrame {
    uint64_t time_us;
    std::vector<uint8_t> bytes;
};
/* The newest frames the device put on the air (bounds().frame_capture), oldest first, each at the time
 * its airtime ended. */
std::vector<SentFrame> sent_frames();
/* While set, sends fail (SL_STATUS_FAIL) and nothing reaches the air. */
void set_radio_refuses(bool refuses);
/* Called (in host scope, under the model's lock) with each frame the device puts on the air: a bridge
 * to a real network. Any thread may inject_frame back. */
void set_frame_sink(std::function<void(const uint8_t* data, size_t length)> sink);
/* Called (in host scope, under the model's lock) with every frame on the air and the model's time: the
 * device's at the end of its airtime (to_device false), the network's as they reach the radio, whether
 * or not the device takes them. One observer; empty removes it. */
using AirObserver = std::function<void(bool to_device, uint64_t time_us, const uint8_t* data, size_t length)>;
void set_air_observer(AirObserver observer);

/* ---- Observation ---- */

struct Call {
    uint64_t time_us;
    std::string thread;  // the calling task's name ("" outside tasks)
    std::string function;
    std::string arguments;
};
/* The newest calls (bounds().call_log), oldest first. */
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
    uint32_t frames_dropped_wrong_length;  // shorter than 14 or longer than 1514 bytes
    uint32_t frames_dropped_queue_full;
    uint32_t frames_dropped_not_associated;
    uint32_t frames_dropped_no_bypass;
    uint32_t frames_discarded_by_deinit;
    uint32_t frames_refused_tx_queue_full;  // sent while the transmit queue held its bound
    uint32_t frames_refused_command_busy;   // sent while another command held the SDK past the frame's wait
};
Counters counters();

}  // namespace vexa_nwp

#endif
