#pragma once

// An in-memory transport for the host engine's tests: the test plays the device, queueing what it sends
// and reading what the host wrote.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "intercom_host_transport.h"

namespace host_test {

class MemoryTransport final : public vexa_host::Transport {
public:
    size_t write(std::span<const uint8_t> data) override {
        const size_t taken = std::min(data.size(), room);
        written.insert(written.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
        room -= taken;
        return taken;
    }
    size_t read(std::span<uint8_t> buffer) override {
        size_t count = 0;
        while (count < buffer.size() && count < read_chunk && !incoming.empty()) {
            buffer[count++] = incoming.front();
            incoming.pop_front();
        }
        return count;
    }
    bool is_open() const override { return open && !(closes_when_drained && incoming.empty()); }

    std::vector<uint8_t> written;
    std::deque<uint8_t> incoming;
    size_t room = SIZE_MAX;        // flow control: how much more the device takes
    size_t read_chunk = SIZE_MAX;  // how many bytes one read hands over at most
    bool open = true;
    bool closes_when_drained = false;  // the device's end goes once the host has read what it sent
};

}  // namespace host_test
