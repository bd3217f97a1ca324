#pragma once

// The booted board as the crypto servers meet their host: the link services, the network start hook and
// the Wi-Fi service (which brings the network processor up and creates record "wifi"), the TLS crypto
// server and the backup server's start hook as the boot tables start them, and the reaper; the host
// library at the far end of USART0, in virtual time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "intercom_test_board.h"

namespace crypto_board {

class Board {
public:
    // Boots with key_store as the network processor's flash (empty: erased) and waits until the device
    // has announced the crypto channels and the network processor is up. The host's channels must be
    // open by then.
    void power_up(const std::vector<uint8_t>& key_store = {});

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host, ms); }

    // The calls of the network processor's common-flash read so far.
    static size_t flash_reads();

    intercom_test::Host host;
};

// size bytes of a pattern that differs with the seed.
std::vector<uint8_t> pattern(size_t size, uint8_t seed);

// Another key-store user reads slot 0's private key (type 8, id 0x10, which the test stored) within a
// second: nothing holds the store, waiting for the link or otherwise.
bool key_store_free();

// How often text occurs in the device's log so far.
size_t log_count(const std::string& text);

}  // namespace crypto_board
