// The far end of a UART wire for tests: records what arrives (with the simulated time of each byte),
// sends what it is given, and can play a slow reader that lowers its ready line when `window` bytes
// wait unread. Its calls run under the chip lock on the core, or on the test thread while the core is
// paused, so it needs no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "vexa_chip_uart.h"
#include "vexa_sim_core.h"

namespace chip_test {

class UartTestPeer {
public:
    explicit UartTestPeer(VexaChipUart port) : port_(port) { vexa_chip_uart_connect(port, &kPeer, this); }
    ~UartTestPeer() { vexa_chip_uart_connect(port_, nullptr, nullptr); }
    UartTestPeer(const UartTestPeer&) = delete;
    UartTestPeer& operator=(const UartTestPeer&) = delete;

    void send(const std::vector<uint8_t>& bytes) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        vexa_chip_uart_peer_kick(port_);
    }
    size_t unsent() const { return pending_.size(); }

    // Slow reader: ready only while fewer than `window` received bytes are unread (0: always ready).
    void set_window(size_t window) {
        window_ = window;
        update_ready();
    }
    // A reader that takes nothing at all while held.
    void hold(bool held) {
        held_ = held;
        update_ready();
    }
    // Reads up to n of the received bytes (the slow reader's progress).
    size_t read(size_t n) {
        const size_t taken = n < unread() ? n : unread();
        read_ += taken;
        update_ready();
        return taken;
    }
    size_t unread() const { return received.size() - read_; }

    std::vector<uint8_t> received;
    std::vector<uint64_t> received_at;  // cycles
    std::vector<uint64_t> sent_at;      // cycles, when each byte started on the wire

private:
    static void on_receive(void* context, uint8_t byte) {
        auto* self = static_cast<UartTestPeer*>(context);
        self->received.push_back(byte);
        self->received_at.push_back(vexa_sim_now_cycles());
        self->update_ready();
    }
    static bool on_transmit(void* context, uint8_t* byte) {
        auto* self = static_cast<UartTestPeer*>(context);
        if (self->pending_.empty()) return false;
        *byte = self->pending_.front();
        self->pending_.pop_front();
        self->sent_at.push_back(vexa_sim_now_cycles());
        return true;
    }
    void update_ready() {
        vexa_chip_uart_peer_set_ready(port_, !held_ && (window_ == 0 || unread() < window_));
    }

    static constexpr VexaChipUartPeer kPeer{on_receive, on_transmit};
    VexaChipUart port_;
    std::deque<uint8_t> pending_;
    size_t window_ = 0;
    size_t read_ = 0;
    bool held_ = false;
};

}  // namespace chip_test
