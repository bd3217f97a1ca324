#pragma once

// The host's end of the Cli channel: a shell session on the device. Each payload is a status byte
// (type in bits 7-6: Spawn 0, Disconnect 1, Data 2; payload length in bits 5-0) and up to 63 bytes of
// terminal text. The session opens the channel on a Link, sends Spawn, keystrokes as Data and
// Disconnect, and hands the shell's output and the device's Disconnect to its callbacks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "intercom_host_link.h"

namespace vexa_host {

enum class CliMessageType : std::uint8_t { Spawn = 0, Disconnect = 1, Data = 2 };

inline constexpr std::size_t kCliMaxPayload = 63;

// The payloads that carry text: Data messages of at most 63 bytes each, in order.
std::vector<std::vector<std::uint8_t>> cli_encode_data(std::string_view text);
std::vector<std::uint8_t> cli_encode_control(CliMessageType type);

struct CliMessage {
    CliMessageType type;
    std::string text;  // Data only
};

// False for a payload the device would never send (empty, size not length + 1, type 3, a control
// message with a length).
bool cli_decode(std::span<const std::uint8_t> payload, CliMessage& message);

class CliSession {
public:
    using OutputCallback = std::function<void(std::string_view text)>;
    using DisconnectCallback = std::function<void()>;

    // Opens the Cli channel on link; call before the link's handshake is serviced.
    CliSession(Link& link, OutputCallback on_output, DisconnectCallback on_disconnect = {});
    ~CliSession() { link_.release_channel(ChannelId::Cli); }
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    // Queued on the link; they leave once the device has announced the channel.
    void spawn();
    void send_keys(std::string_view keys);
    void disconnect();

    bool open() const { return open_; }
    // Payloads from the device that did not decode.
    std::uint64_t malformed() const { return malformed_; }

private:
    void receive(std::span<const std::uint8_t> payload);

    Link& link_;
    OutputCallback on_output_;
    DisconnectCallback on_disconnect_;
    bool open_ = false;
    std::uint64_t malformed_ = 0;
};

}  // namespace vexa_host
