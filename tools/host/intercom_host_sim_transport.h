#pragma once

// The host's end of USART0 in-process: the link's bytes go straight to and from the chip's UART model,
// on the simulated clock. Both sides run while the core is paused or under the model's lock on the
// core, never at the same time, so the queues need no lock of their own.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "intercom_host_transport.h"
#include "vexa_chip_uart.h"

namespace vexa_host {

class SimUsartTransport final : public Transport {
public:
    SimUsartTransport();
    ~SimUsartTransport() override;
    SimUsartTransport(const SimUsartTransport&) = delete;
    SimUsartTransport& operator=(const SimUsartTransport&) = delete;

    std::size_t write(std::span<const std::uint8_t> data) override;
    std::size_t read(std::span<std::uint8_t> buffer) override;
    bool is_open() const override { return true; }

    // The host's ready line, the port's CTS input: false holds the device's transmitter.
    void set_ready(bool ready);
    // Bytes written but not yet taken by the port (its FIFO full or RTS off).
    std::size_t unsent() const { return outgoing_.size(); }

private:
    static void on_receive(void* context, std::uint8_t byte);
    static bool on_transmit(void* context, std::uint8_t* byte);

    static const VexaChipUartPeer kPeer;
    std::deque<std::uint8_t> incoming_;
    std::deque<std::uint8_t> outgoing_;
};

}  // namespace vexa_host
