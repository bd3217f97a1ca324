#include "intercom_host_sim_transport.h"

namespace vexa_host {

const VexaChipUartPeer SimUsartTransport::kPeer{&SimUsartTransport::on_receive,
                                                &SimUsartTransport::on_transmit};

SimUsartTransport::SimUsartTransport() {
    vexa_chip_uart_connect(VexaChipUartUsart0, &kPeer, this);
}

SimUsartTransport::~SimUsartTransport() {
    vexa_chip_uart_connect(VexaChipUartUsart0, nullptr, nullptr);
}

std::size_t SimUsartTransport::write(std::span<const std::uint8_t> data) {
    outgoing_.insert(outgoing_.end(), data.begin(), data.end());
    vexa_chip_uart_peer_kick(VexaChipUartUsart0);
    return data.size();
}

std::size_t SimUsartTransport::read(std::span<std::uint8_t> buffer) {
    std::size_t count = 0;
    while (count < buffer.size() && !incoming_.empty()) {
        buffer[count++] = incoming_.front();
        incoming_.pop_front();
    }
    return count;
}

void SimUsartTransport::set_ready(bool ready) {
    vexa_chip_uart_peer_set_ready(VexaChipUartUsart0, ready);
}

void SimUsartTransport::on_receive(void* context, std::uint8_t byte) {
    static_cast<SimUsartTransport*>(context)->incoming_.push_back(byte);
}

bool SimUsartTransport::on_transmit(void* context, std::uint8_t* byte) {
    auto* self = static_cast<SimUsartTransport*>(context);
    if (self->outgoing_.empty()) {
        return false;
    }
    *byte = self->outgoing_.front();
    self->outgoing_.pop_front();
    return true;
}

}  // namespace vexa_host
