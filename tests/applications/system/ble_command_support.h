// What the tests of the BLE factory commands share beside test_command_support.h: the board they start
// from, the lines a command printed above its prompt, and the radio blocks the model logged.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "test_command_support.h"
#include "vexa_nwp.h"
#include "vexa_nwp_rf.h"

namespace ble_command_test {

// The core booted for the command, which is the registry's one command (stack 2048, as the command
// table has it), the radio's start over (record "nvm") and the model's radio at A1:02:03:04:05:06.
inline CliRegistry* boot_with(const char* name, CliCommandExecuteCallback command) {
    command_test::boot();
    CliRegistry* registry = command_test::registry_with(name, command, 2048);
    command_test::radio_booted();
    vexa_nwp::set_ble_address({0x06, 0x05, 0x04, 0x03, 0x02, 0xA1});
    return registry;
}

// The texts of the notifications printed above the prompt "[prompt]", in order.
inline std::vector<std::string> notified(const std::string& out, const std::string& prompt) {
    const std::string head = "[" + prompt + "]\x1b[0m ";
    const std::string tail = "\x1b[0m\x1b[0K\r\n";
    std::vector<std::string> lines;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at)) {
        at += head.size();
        const size_t end = out.find(tail, at);
        if (end == std::string::npos) break;
        lines.push_back(out.substr(at, end - at));
        at = end;
    }
    return lines;
}

inline std::vector<vexa_nwp::RfCall> rf_calls_of(const std::string& function) {
    std::vector<vexa_nwp::RfCall> found;
    for (const vexa_nwp::RfCall& call : vexa_nwp::rf_calls()) {
        if (call.function == function) found.push_back(call);
    }
    return found;
}

template <typename Block>
std::vector<uint8_t> bytes_of(const Block& block) {
    std::vector<uint8_t> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

}  // namespace ble_command_test
