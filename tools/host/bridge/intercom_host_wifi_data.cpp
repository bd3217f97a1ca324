#include "intercom_host_wifi_data.h"

#include "intercom_host_cli_tool.h"

namespace vexa_host {

namespace {

constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kVlanTag = 4;
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr std::uint16_t kEtherTypeVlan = 0x8100;
constexpr std::uint16_t kLengthFieldMax = 1500;  // 802.3: a length, not a type
constexpr std::size_t kIpv6Header = 40;

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

std::optional<std::size_t> wifi_data_frame_length(std::span<const std::uint8_t> start) {
    std::size_t header = kEthernetHeader;
    if (start.size() < header) return std::nullopt;
    std::uint16_t type = read_u16(start, header - 2);
    if (type == kEtherTypeVlan) {
        header += kVlanTag;
        if (start.size() < header) return std::nullopt;
        type = read_u16(start, header - 2);
    }
    if (type <= kLengthFieldMax) return header + type;
    if (type == kEtherTypeIpv4 && start.size() >= header + 4) return header + read_u16(start, header + 2);
    if (type == kEtherTypeIpv6 && start.size() >= header + 6)
        return header + kIpv6Header + read_u16(start, header + 4);
    return std::nullopt;
}

void WifiDataReassembler::start(std::span<const std::uint8_t> payload) {
    const std::optional<std::size_t> length =
        payload.size() == kMaxPayload ? wifi_data_frame_length(payload) : std::nullopt;
    // Only a full link frame whose own length says more, within the largest frame, goes on.
    if (!length || *length <= payload.size() || *length > kWifiDataFrameMax) {
        on_frame_(payload);
        return;
    }
    partial_.assign(payload.begin(), payload.end());
    expected_ = *length;
}

void WifiDataReassembler::push(std::span<const std::uint8_t> payload) {
    if (partial_.empty()) {
        start(payload);
        return;
    }
    const std::size_t joined = partial_.size() + payload.size();
    if (joined == expected_ || (payload.size() == kMaxPayload && joined < expected_)) {
        partial_.insert(partial_.end(), payload.begin(), payload.end());
        if (joined == expected_) {
            on_frame_(partial_);
            partial_.clear();
        }
        return;
    }
    // The device sends a frame's pieces back to back, the last one short, so this piece is no part of the
    // frame begun: its length field lied, and merging would lose this frame too.
    if (on_dropped_) on_dropped_(partial_.size(), expected_);
    partial_.clear();
    start(payload);
}

WifiDataChannel::WifiDataChannel(Link& link, std::function<void(std::span<const std::uint8_t>)> on_frame)
    : link_(link),
      on_frame_(std::move(on_frame)),
      reassembler_(
          [this](std::span<const std::uint8_t> frame) {
              ++counters_.frames_received;
              if (on_frame_) on_frame_(frame);
          },
          [this](std::size_t held, std::size_t claimed) {
              ++counters_.frames_dropped;
              cli_tool_note("WifiData: dropped a frame of %zu bytes whose length field said %zu", held,
                            claimed);
          }) {
    link_.open_channel(ChannelId::WifiData,
                       [this](std::span<const std::uint8_t> payload) { reassembler_.push(payload); });
}

bool WifiDataChannel::send(std::span<const std::uint8_t> frame) {
    if (frame.empty() || frame.size() > kWifiDataHostFrameMax) {
        ++counters_.frames_refused;
        return false;
    }
    if (link_.send(ChannelId::WifiData, frame) != frame.size()) return false;
    ++counters_.frames_sent;
    return true;
}

}  // namespace vexa_host
