#include "intercom_host_frame.h"

#include <strings.h>

#include <algorithm>
#include <string>

namespace vexa_host {

namespace {

constexpr std::uint16_t kPolynomial = 0x0007;

// Built bit by bit from the polynomial, so the table stands on the CRC's definition alone.
constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ kPolynomial)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = make_table();

constexpr std::array<const char*, kChannelCount> kNames = {
    "Input",        "Wifi",      "WifiData", "StatusLights", "Cli",   "Ble",
    "CryptoBackup", "TlsCrypto", "Matter",   "SlInfo",       "Debug", "Meta",
};

}  // namespace

std::size_t stated_length(const FrameBytes& frame) {
    return static_cast<std::size_t>(frame[1]) | (static_cast<std::size_t>(frame[2]) << 8);
}

const char* channel_name(std::uint8_t channel) {
    return channel < kNames.size() ? kNames[channel] : "Unknown";
}

bool channel_from_text(std::string_view text, ChannelId& channel) {
    const std::string name(text);
    for (std::uint8_t id = 0; id < static_cast<std::uint8_t>(ChannelId::Meta); ++id) {
        if (name == std::to_string(id) || strcasecmp(name.c_str(), kNames[id]) == 0) {
            channel = static_cast<ChannelId>(id);
            return true;
        }
    }
    return false;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ byte) & 0xFF]);
    }
    return crc;
}

std::size_t encode_frame(FrameBytes& frame, std::uint8_t channel, std::span<const std::uint8_t> payload) {
    const std::size_t count = std::min(payload.size(), kMaxPayload);
    frame.fill(0);
    frame[0] = channel;
    frame[1] = static_cast<std::uint8_t>(count & 0xFF);
    frame[2] = static_cast<std::uint8_t>(count >> 8);
    std::copy_n(payload.begin(), count, frame.begin() + kHeaderSize);
    const std::uint16_t check = crc16(std::span(frame).first(kHeaderSize + count));
    frame[kCheckOffset] = static_cast<std::uint8_t>(check & 0xFF);
    frame[kCheckOffset + 1] = static_cast<std::uint8_t>(check >> 8);
    return count;
}

DecodeResult decode_frame(const FrameBytes& frame, DecodedFrame& out) {
    const std::size_t length = stated_length(frame);
    if (length > kMaxPayload) {
        return DecodeResult::BadLength;
    }
    const std::uint16_t stored =
        static_cast<std::uint16_t>(frame[kCheckOffset] | (frame[kCheckOffset + 1] << 8));
    if (crc16(std::span(frame).first(kHeaderSize + length)) != stored) {
        return DecodeResult::BadCheck;
    }
    out.channel = frame[0];
    out.payload = std::span(frame).subspan(kHeaderSize, length);
    return DecodeResult::Ok;
}

}  // namespace vexa_host
