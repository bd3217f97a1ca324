#pragma once

// intercom-host ble: the host's side of the BLE peripheral on a link whose handshake is done. It
// defines the five services from a file, starts advertising, prints what the device tells (peer
// writes, which it confirms, and connection changes) as it comes, and carries out the commands of
// each line of its input meanwhile (update, status, name, forget) until the input or the link ends.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "intercom_host_ble.h"
#include "intercom_host_link.h"

namespace vexa_host {

struct BleToolOptions {
    // Each service's values at its Init, indexed by service.
    std::vector<std::vector<BleCharValue>> services = std::vector<std::vector<BleCharValue>>(5);
    std::string name;                  // empty: the device keeps its name
    std::uint32_t timeout_ms = 20000;  // each wait for an answer
    int input_fd = 0;                  // where the commands come from
};

// A service by number (0 to 4) or name (device-info, battery, nordic-uart, hm10-uart, device-events).
std::optional<std::uint8_t> ble_tool_service(const std::string& word);
// A value as hex digits (0a1b) or as text in double quotes ("hello"); nullopt when neither or empty.
std::optional<std::vector<std::uint8_t>> ble_tool_value(const std::string& text);

// Parses the words after "ble" (--services FILE [--name NAME]) and reads the file: a line per value,
// "SERVICE INDEX VALUE", # starting a comment; every service needs a value. False with a message in error.
bool ble_tool_parse(const std::vector<std::string>& words, BleToolOptions& options, std::string& error);

// Runs the session: ExitOk when the input ended, ExitDeviceError (a refused Init or Enable),
// ExitNoAnswer or ExitLink.
int ble_tool_run(Link& link, const BleToolOptions& options);

}  // namespace vexa_host
