#pragma once

// intercom-host wifi: the station's commands on a link whose handshake is done.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "intercom_host_link.h"

namespace vexa_host {

// The device answered with an error status (its name is printed).
constexpr int ExitWifiError = 8;

struct WifiToolOptions {
    std::string command;            // init, scan, connect, disconnect or status
    std::string ssid;               // connect
    std::string passphrase_file;    // connect; empty: read from the terminal
    std::string security = "wpa2";  // connect
    std::uint32_t timeout_ms = 0;   // each wait for an answer; 0: without limit
    std::uint32_t follow_ms = 0;    // then print link reports for this long
};

// Parses the words after "wifi" (the command and its own options); false with a message in error.
bool wifi_tool_parse(const std::vector<std::string>& words, WifiToolOptions& options, std::string& error);

// Reads the passphrase before the link is opened, so a prompt does not race the handshake; false with a
// message in error. Nothing for an open network.
bool wifi_tool_read_passphrase(const WifiToolOptions& options, std::string& passphrase, std::string& error);

// Runs the command: ExitOk, ExitWifiError, ExitNoAnswer, ExitLink or ExitUsage. When the command
// succeeded and `then` is given, its result is returned instead; link reports are printed meanwhile.
int wifi_tool_run(Link& link, const WifiToolOptions& options, std::string passphrase,
                  const std::function<int()>& then = {});

}  // namespace vexa_host
