// What the tests of the BLE factory commands share beside test_command_support.h: the lines a command
// printed above its prompt, and the radio blocks the model logged.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "vexa_nwp_rf.h"

namespace ble_command_test {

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
