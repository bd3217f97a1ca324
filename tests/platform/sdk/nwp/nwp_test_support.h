// Shared pieces of the network-processor tests: booting the core with the SDK's vector table, the
// configurations the firmware boots the NWP with, and a recorder of event callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sl_wifi.h"

namespace nwp_test {

// Boots the core (virtual time) with the vendor start-up's vector table installed.
void boot();

// The Wi-Fi service's client configuration: oper_mode 0, coex 13, the TCP/IP bypass bit set.
sl_wifi_device_configuration_t client_config();
// A configuration with the given operating and coexistence modes, all else as the client's.
sl_wifi_device_configuration_t config_with(uint16_t oper_mode, uint16_t coex_mode);

// Runs body in a task at priority 16 and returns its status; fails the test when it does not return.
sl_status_t call(const std::function<sl_status_t()>& body, uint32_t timeout_ms = 200000);
// Boots the NWP with config (default_event_handler) from a task; expects 0.
void init(const sl_wifi_device_configuration_t& config = client_config());

// The most a jitter seed makes one answer or event of the NWP late, in differences of
// vexa_sim::now_ms: the model's bound and one for the readings' rounding; 0 without a seed.
uint64_t late_ms();

// One event as a callback saw it.
struct Seen {
    uint64_t time_ms;
    sl_wifi_event_t event;
    std::vector<uint8_t> data;
    std::string thread;
    void* arg;
};
// A callback that records into a vector passed as arg.
sl_status_t record_event(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg);

}  // namespace nwp_test
