// Store-level nvm3 tests: the store opened over a fresh flash area with the NWP up, called from the test's
// thread (so flash commands take no simulated time), lock hooks that count, and the store's content read
// back as a plain map.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "nvm3.h"
#include "nvm3_default.h"
#include "nvm3_sim.h"
#include "nwp_test_support.h"
#include "vexa_chip_flash.h"

namespace nvm3_test {

// What the lock hooks saw.
struct LockCounts {
    int begins = 0;
    int ends = 0;
    int depth = 0;
    int deepest = 0;
};
LockCounts& locks();

// An object as the store holds it: a counter's value is kept as its 4 bytes.
struct Object {
    uint32_t type;
    std::vector<uint8_t> bytes;
    bool operator==(const Object&) const = default;
};
using Objects = std::map<uint32_t, Object>;

// Reads the given keys (absent ones are left out) and checks the store holds no others.
Objects read_objects(const std::vector<uint32_t>& keys);

inline std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

inline Ecode_t write(uint32_t key, const std::vector<uint8_t>& bytes) {
    return nvm3_writeData(nvm3_defaultHandle, key, bytes.data(), bytes.size());
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        nwp_test::boot();
        nwp_test::init();
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    }
    static vexa_chip::FlashRegion& area() { return vexa_chip::flash_nvm3_area(); }
};

}  // namespace nvm3_test
