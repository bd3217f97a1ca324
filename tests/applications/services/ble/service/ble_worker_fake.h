#pragma once

// A stand-in for the BLE worker: records what the service asks of it, answers as scripted, and lays
// out GATT handles as the stack would (declaration, value, descriptor when notify or indicate).
// Called in the service thread; the test reads it while the core is paused.

#include <cstdint>
#include <string>
#include <vector>

#include "ble_worker.h"

namespace ble_fake {

struct Registered {
    void* context = nullptr;                   // the service's, as its hooks get it
    std::vector<std::vector<uint8_t>> values;  // each characteristic's value at registration
};

struct Sent {
    uint16_t handle = 0;
    std::vector<uint8_t> value;
    uint16_t cccd = 0;
};

struct Worker {
    // Scripted answers.
    bool init_result = true;
    bool start_result = true;
    bool register_result = true;
    bool pairing = false;
    bool forget_result = true;
    bool send_result = true;
    uint32_t send_delay_ms = 0;  // how long a send holds the service thread, as an indication would

    // What the service did.
    int init_calls = 0;
    int start_calls = 0;
    int stop_calls = 0;
    int forget_calls = 0;
    BleConnectionStateChanged report = nullptr;
    void* report_ctx = nullptr;
    std::vector<Registered> registered;
    std::vector<Sent> sent;
    std::vector<std::pair<uint16_t, uint8_t>> confirmed;
    std::vector<uint16_t> rejected;
    std::vector<std::string> names;
    uint16_t next_handle = 10;
};

Worker& worker();

}  // namespace ble_fake
