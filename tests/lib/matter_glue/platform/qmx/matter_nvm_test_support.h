#pragma once

// The NVM service's objects as raw bytes, for arranging and inspecting what the Matter stores keep. From
// the test thread, after matter_test::boot.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/check.h"
#include "core/record.h"
#include "nvm.h"
#include "vexa_sim.h"

namespace matter_test {

// In a task; the boot has waited for the record.
inline Nvm* nvm() {
    static Nvm* instance = static_cast<Nvm*>(vexa_record_open("nvm"));
    return instance;
}

inline void put_object(uint32_t key, const std::vector<uint8_t>& bytes) {
    static const uint8_t none = 0;  // the service takes no NULL, even for zero bytes
    EXPECT_TRUE(vexa_sim::run_task(
        [&] { vexa_check(nvm_write(nvm(), key, bytes.empty() ? &none : bytes.data(), bytes.size())); }));
}

// The object's bytes; none when it is missing.
inline std::vector<uint8_t> object(uint32_t key) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(vexa_sim::run_task([&] {
        size_t size = 0;
        if (!nvm_exists(nvm(), key, &size)) return;
        bytes.resize(size);
        if (size > 0) vexa_check(nvm_read(nvm(), key, bytes.data(), size));
    }));
    return bytes;
}

inline bool exists(uint32_t key) {
    bool found = false;
    EXPECT_TRUE(vexa_sim::run_task([&] { found = nvm_exists(nvm(), key, nullptr); }));
    return found;
}

}  // namespace matter_test
