#pragma once

// The Matter platform layer's tests: the booted core with a "MatterSrv" thread that starts the stack
// (and runs its loop), stand-ins for the pieces of the stack start that other layers provide, record
// "wifi" driven by the test, and the stack's messages as they reach the core log.

#include <stdint.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "matter/CHIPError.h"
#include "matter/ConfigurationManager.h"

namespace chip {
inline void PrintTo(const ChipError& error, std::ostream* os) {
    *os << "0x" << std::hex << error.AsInteger();
}
}  // namespace chip

namespace matter_test {

// The steps of the stack start whose result a test sets; all succeed unless told otherwise.
struct StartResults {
    CHIP_ERROR kvs = CHIP_NO_ERROR;
    CHIP_ERROR configuration = CHIP_NO_ERROR;
    // The chip's generator is stuck, so the random source fails its health test.
    bool random_fails = false;
};
StartResults& start_results();

struct StartCounts {
    int kvs = 0;
    int configuration = 0;
};
const StartCounts& start_counts();

// Operational hours kept in RAM; a read can be made to fail.
class FakeConfigurationManager : public chip::DeviceLayer::ConfigurationManager {
public:
    uint32_t hours = 0;
    bool hours_read_fails = false;
    int hours_stores = 0;
    // While set, Init waits: a start held in its middle, as one waiting for the NVM service is.
    std::atomic<bool> init_held{false};

    CHIP_ERROR Init() override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& value) override;
    CHIP_ERROR StoreTotalOperationalHours(uint32_t value) override;

    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t*) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetSoftwareVersionString(char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetSoftwareVersion(uint32_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetRebootCount(uint32_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR StoreRebootCount(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetBootReason(uint32_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetUniqueId(char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetFailSafeArmed(bool&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR SetFailSafeArmed(bool) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetRegulatoryLocation(uint8_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetCountryCode(char*, size_t, size_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR StoreRegulatoryLocation(uint8_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR StoreCountryCode(const char*, size_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    void InitiateFactoryReset() override {}
    bool CanFactoryReset() override { return false; }
    CHIP_ERROR ReadPersistedStorageValue(Key, uint32_t&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR WritePersistedStorageValue(Key, uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
};
FakeConfigurationManager& configuration();

// Boots the core (the tick starting at initial_tick) with the log at Debug and echoed to stderr, starts
// the TCP/IP thread (record "network"), creates record "wifi" and installs the fake configuration
// manager.
void boot(uint32_t initial_tick = 0);

// Publishes a link state on record "wifi" from a task of its own, as the Wi-Fi service does.
void publish_wifi_state(uint8_t state);

// Starts "MatterSrv": it starts the stack and, when run_loop is set and the start succeeded, runs the
// event loop. Returns once the start has returned, with its result.
CHIP_ERROR start_stack(bool run_loop = true);

// Runs fn in a task of its own holding the stack lock (false if it did not end within timeout_ms).
bool with_stack_lock(const std::function<void()>& fn, uint32_t timeout_ms = 10000);

// The monotonic milliseconds of the stack's clock, read as a thread would.
uint64_t now_ms();

// The core log's lines under the tag "Matter" since the last clear, whole.
std::vector<std::string> log_lines();
// Every message of the stack's log since the last clear, formatted, without module or category.
std::vector<std::string> log_messages();
bool log_holds(const std::string& message);
void clear_log();

}  // namespace matter_test
