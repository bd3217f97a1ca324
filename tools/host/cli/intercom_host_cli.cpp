#include "intercom_host_cli.h"

namespace vexa_host {

namespace {

std::uint8_t status_byte(CliMessageType type, std::size_t length) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(type) << 6) | length);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> cli_encode_data(std::string_view text) {
    std::vector<std::vector<std::uint8_t>> payloads;
    for (std::size_t at = 0; at < text.size(); at += kCliMaxPayload) {
        const std::string_view part = text.substr(at, kCliMaxPayload);
        std::vector<std::uint8_t> payload;
        payload.reserve(1 + part.size());
        payload.push_back(status_byte(CliMessageType::Data, part.size()));
        payload.insert(payload.end(), part.begin(), part.end());
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

std::vector<std::uint8_t> cli_encode_control(CliMessageType type) {
    return {status_byte(type, 0)};
}

bool cli_decode(std::span<const std::uint8_t> payload, CliMessage& message) {
    if (payload.empty()) return false;
    const unsigned type = payload[0] >> 6;
    const std::size_t length = payload[0] & kCliMaxPayload;
    if (type > static_cast<unsigned>(CliMessageType::Data) || payload.size() != length + 1) return false;
    message.type = static_cast<CliMessageType>(type);
    if (message.type != CliMessageType::Data && length != 0) return false;
    message.text.assign(payload.begin() + 1, payload.end());
    return true;
}

CliSession::CliSession(Link& link, OutputCallback on_output, DisconnectCallback on_disconnect)
    : link_(link), on_output_(std::move(on_output)), on_disconnect_(std::move(on_disconnect)) {
    link_.open_channel(ChannelId::Cli, [this](std::span<const std::uint8_t> payload) { receive(payload); });
}

void CliSession::spawn() {
    link_.send(ChannelId::Cli, cli_encode_control(CliMessageType::Spawn));
    open_ = true;
}

void CliSession::send_keys(std::string_view keys) {
    for (const auto& payload : cli_encode_data(keys)) link_.send(ChannelId::Cli, payload);
}

void CliSession::disconnect() {
    if (!open_) return;
    link_.send(ChannelId::Cli, cli_encode_control(CliMessageType::Disconnect));
    open_ = false;
}

void CliSession::receive(std::span<const std::uint8_t> payload) {
    CliMessage message;
    if (!cli_decode(payload, message)) {
        malformed_++;
        return;
    }
    if (message.type == CliMessageType::Data) {
        if (on_output_) on_output_(message.text);
    } else if (message.type == CliMessageType::Disconnect) {
        open_ = false;
        if (on_disconnect_) on_disconnect_();
    }
}

}  // namespace vexa_host
