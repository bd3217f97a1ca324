#pragma once

// intercom-host bridge: channel WifiData joined to a Linux TAP device, so that the host's own network
// stack sends and receives the frames the device bridges (everything on the air but IPv6), optionally
// after joining a network.

#include <optional>
#include <string>
#include <vector>

#include "intercom_host_link.h"
#include "intercom_host_wifi_tool.h"

namespace vexa_host {

// The TAP device could not be opened.
constexpr int ExitTap = 9;

struct BridgeToolOptions {
    std::string tap;
    std::optional<WifiToolOptions> connect;  // join this network first
};

// Parses the words after "bridge"; false with a message in error.
bool bridge_tool_parse(const std::vector<std::string>& words, BridgeToolOptions& options, std::string& error);

// Opens the TAP (created when the process may), brings it up and sets its MTU so that its frames fit
// one link frame, where the process may. The descriptor, or -1 with a message in error.
int bridge_tool_open_tap(const std::string& name, std::string& error);

// Bridges until SIGINT or SIGTERM (ExitOk) or the end of the link (ExitLink); with a connect, only once
// the device has joined (else the connect's status). Prints what it carried on stderr when it ends.
int bridge_tool_run(Link& link, int tap, const BridgeToolOptions& options, std::string passphrase);

}  // namespace vexa_host
