#pragma once

// intercom-host matter: commands of the Matter light run in order on one link whose handshake is done.
// The device takes one host per boot and starts its service only on the Initialization of that boot, so
// a session that does more than init starts with it: matter init --cd FILE --hw N commission watch.

#include <cstdint>
#include <string>
#include <vector>

#include "intercom_host_link.h"
#include "intercom_host_matter.h"
#include "intercom_host_wifi_tool.h"

namespace vexa_host {

struct MatterToolStep {
    // init, connect, commission, on, off, startup, reset, watch or input
    std::string command;
    MatterStartupMode mode = MatterStartupMode::Off;  // startup
    WifiToolOptions wifi;                             // connect
    std::string passphrase;                           // connect: read from its file while parsing
};

struct MatterToolOptions {
    std::vector<MatterToolStep> steps;
    std::uint8_t hardware_version = 0;  // init
    std::vector<std::uint8_t> cd;       // init: the Certification Declaration, at most 512 bytes
    std::uint32_t timeout_ms = 20000;   // each wait for an answer (BackendReady, the pairing codes)
    // How long commission follows the progress: the device's window stays open 900 s.
    std::uint32_t commission_ms = 905000;
    // After Complete, how long commission waits for the new fabric count that follows it.
    std::uint32_t fabric_count_ms = 2000;
    std::uint32_t follow_ms = 0;  // then print what arrives for this long; watch: how long to watch
    bool follow_given = false;
    int input_fd = 0;  // input: where the further commands come from
};

// Parses the words after "matter" and reads init's declaration file and connect's passphrase file; false
// with a message in error (an unknown command or start-up mode, init without --cd or --hw, a file above
// 512 bytes, connect to a secured network without --passphrase-file).
bool matter_tool_parse(const std::vector<std::string>& words, MatterToolOptions& options, std::string& error);

// Runs the steps, printing each frame of the device as a line as it arrives: ExitOk, ExitDeviceError
// (commissioning failed, no pairing codes), ExitNoAnswer or ExitLink.
int matter_tool_run(Link& link, const MatterToolOptions& options);

}  // namespace vexa_host
