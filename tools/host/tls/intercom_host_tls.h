#pragma once

// The TLS crypto server as the host sees it: on channel TlsCrypto each message is a 12-byte header (type,
// data_size as little-endian words, key slot, three pad bytes) followed by data_size bytes, at most 800.
// The host asks for a slot's certificate or for an ECDSA P-256 / SHA-256 signature of its bytes; the
// device answers with the DER bytes in a response, or with a bare error header. Also intercom-host tls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "intercom_host_link.h"

namespace vexa_host {

enum class TlsMessageType : std::uint32_t {
    SignRequest = 0,
    SignResponse = 1,
    CertRequest = 2,
    CertResponse = 3,
    Error = 0xFFFFFFFF,
};

constexpr std::size_t kTlsHeaderSize = 12;
constexpr std::size_t kTlsDataMax = 800;

struct TlsMessage {
    std::uint32_t type = 0;  // a TlsMessageType, or any other value the peer sent
    std::uint8_t key_slot = 0;
    std::array<std::uint8_t, 3> pad{};
    std::vector<std::uint8_t> data;
    bool operator==(const TlsMessage&) const = default;
};

// Header and data as one payload; data_size is the data's length, whatever it is (tests send
// oversized messages on purpose).
std::vector<std::uint8_t> encode_tls_message(const TlsMessage& message);
// nullopt for a payload shorter than the header or whose data_size differs from the bytes that follow.
std::optional<TlsMessage> decode_tls_message(std::span<const std::uint8_t> payload);

// Opens channel TlsCrypto and keeps every message that arrives, in order; payloads that do not decode
// go to the drop count.
class TlsChannel {
public:
    explicit TlsChannel(Link& link);
    std::size_t send(const TlsMessage& message);
    std::vector<TlsMessage>& received() { return received_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    Link& link_;
    std::vector<TlsMessage> received_;
    std::uint64_t dropped_ = 0;
};

struct TlsToolOptions {
    std::string command;  // sign or cert
    std::uint8_t slot = 0;
    std::string input;   // sign: the file whose bytes are signed
    std::string output;  // the DER answer goes here; empty: printed as hex
    std::uint32_t timeout_ms = 20000;
};

// Parses the words after "tls"; false with a message in error.
bool tls_tool_parse(const std::vector<std::string>& words, TlsToolOptions& options, std::string& error);

// Runs the command on a link whose handshake is done: ExitOk, ExitUsage (an unreadable input, one above
// 800 bytes, an unwritable output), ExitDeviceError (the device answered with its error message),
// ExitNoAnswer or ExitLink.
int tls_tool_run(Link& link, const TlsToolOptions& options);

}  // namespace vexa_host
