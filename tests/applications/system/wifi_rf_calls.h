// What the Wi-Fi RF commands' tests read from the model's RF call log: the names in order, the
// transmit requests as records, and the times between calls.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sl_si91x_rf_test.h"
#include "vexa_nwp_rf.h"

namespace wifi_rf_test_support {

using vexa_nwp::RfCall;

inline std::vector<std::string> names(const std::vector<RfCall>& calls) {
    std::vector<std::string> out;
    for (const RfCall& call : calls) out.push_back(call.function);
    return out;
}

inline std::vector<RfCall> only(const std::vector<RfCall>& calls, const std::string& function) {
    std::vector<RfCall> out;
    for (const RfCall& call : calls) {
        if (call.function == function) out.push_back(call);
    }
    return out;
}

// The calls since the first `from` of the log.
inline std::vector<RfCall> since(size_t from) {
    const std::vector<RfCall> calls = vexa_nwp::rf_calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end()};
}

inline sl_si91x_request_tx_test_info_t tx_info(const RfCall& call) {
    sl_si91x_request_tx_test_info_t info{};
    if (call.block.size() == sizeof info) std::memcpy(&info, call.block.data(), sizeof info);
    return info;
}

// Whole milliseconds; a delay of n ms may take n + 1 ticks.
inline double ms_between(const RfCall& a, const RfCall& b) {
    return static_cast<double>((b.time_us - a.time_us) / 1000);
}

}  // namespace wifi_rf_test_support
