#pragma once

// The host's own codec of the link frame: 1024 bytes, channel id, 16-bit little-endian payload length,
// up to 1019 payload bytes, and a CRC-16 (polynomial 0x0007, initial 0, MSB first, no reflection, no final
// XOR) over the id, the length and the used payload, stored little-endian in the last two bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vexa_host {

inline constexpr std::size_t kFrameSize = 1024;
inline constexpr std::size_t kMaxPayload = 1019;
inline constexpr std::size_t kHeaderSize = 3;
inline constexpr std::size_t kCheckOffset = kFrameSize - 2;

enum class ChannelId : std::uint8_t {
    Input = 0,
    WifiControl = 1,
    WifiData = 2,
    StatusLights = 3,
    Cli = 4,
    Ble = 5,
    CryptoBackup = 6,
    TlsCrypto = 7,
    Matter = 8,
    SlInfo = 9,
    Debug = 10,
    Meta = 11,
};
inline constexpr std::size_t kChannelCount = 12;

// The name the device logs for a channel; "Unknown" for a number outside the twelve.
const char* channel_name(std::uint8_t channel);
// A data channel from its number (0 to 10) or its name in any case; false for Meta and anything else.
bool channel_from_text(std::string_view text, ChannelId& channel);

using FrameBytes = std::array<std::uint8_t, kFrameSize>;

// The channels' 32-bit fields, little-endian at out / bytes.
inline void put_le32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint32_t get_le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// The payload length a frame states, whether or not it fits.
std::size_t stated_length(const FrameBytes& frame);

// Fills the whole frame (the unused payload tail is zeroed) from at most kMaxPayload bytes of payload and
// returns how many payload bytes it took.
std::size_t encode_frame(FrameBytes& frame, std::uint8_t channel, std::span<const std::uint8_t> payload);

enum class DecodeResult : std::uint8_t { Ok, BadLength, BadCheck };

struct DecodedFrame {
    std::uint8_t channel = 0;
    std::span<const std::uint8_t> payload;  // points into the frame it was decoded from
};

// Checks a received frame (length first, then the CRC over the stated length) and, when it holds,
// describes it in `out`.
DecodeResult decode_frame(const FrameBytes& frame, DecodedFrame& out);

// The meta channel's one message: {type 0 = ChannelReady, channel}.
inline constexpr std::uint8_t kMetaChannelReady = 0;
inline constexpr std::size_t kMetaSize = 2;

}  // namespace vexa_host
