#pragma once

// Channel WifiData as the host sees it: raw Ethernet frames both ways. The device sends a frame longer
// than one link frame (1019 bytes) as consecutive link frames with no boundary mark, so the host knows
// that a full link frame continues only from the Ethernet frame's own length fields (802.3 length, IPv4
// total length, IPv6 payload length, behind one VLAN tag or none). Those fields come from whoever sent the
// frame on the air, so the next link frame continues it only when its size fits the claim. A host frame
// must fit one link frame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "intercom_host_link.h"

namespace vexa_host {

constexpr std::size_t kWifiDataFrameMax = 1514;
// The largest frame the device takes from the host: one link frame.
constexpr std::size_t kWifiDataHostFrameMax = 1019;

// The frame's length by its own fields, from its first bytes; nullopt when they do not say.
std::optional<std::size_t> wifi_data_frame_length(std::span<const std::uint8_t> start);

// Joins the link frames of channel WifiData back into Ethernet frames. A link frame continues the one
// before only when it completes the claimed length exactly, or is a full one that leaves it short;
// otherwise the frame begun is dropped (on_dropped gets its size so far and its claimed length) and the
// link frame is read as the start of a new one.
class WifiDataReassembler {
public:
    using Dropped = std::function<void(std::size_t held, std::size_t claimed)>;
    explicit WifiDataReassembler(std::function<void(std::span<const std::uint8_t>)> on_frame,
                                 Dropped on_dropped = {})
        : on_frame_(std::move(on_frame)), on_dropped_(std::move(on_dropped)) {}
    void push(std::span<const std::uint8_t> payload);

private:
    void start(std::span<const std::uint8_t> payload);

    std::function<void(std::span<const std::uint8_t>)> on_frame_;
    Dropped on_dropped_;
    std::vector<std::uint8_t> partial_;
    std::size_t expected_ = 0;
};

struct WifiDataCounters {
    std::uint64_t frames_received = 0;
    std::uint64_t frames_sent = 0;
    std::uint64_t frames_refused = 0;  // host frames of 0 or over 1019 bytes, not sent
    std::uint64_t frames_dropped = 0;  // device frames whose length field the next link frame belied
};

// Opens channel WifiData on the link; whole frames from the device go to the callback, and a frame the
// reassembly drops is counted and noted on stderr.
class WifiDataChannel {
public:
    WifiDataChannel(Link& link, std::function<void(std::span<const std::uint8_t>)> on_frame);
    // False (and counted) for a frame of 0 or more than 1019 bytes, or a link that has ended.
    bool send(std::span<const std::uint8_t> frame);
    const WifiDataCounters& counters() const { return counters_; }

private:
    Link& link_;
    std::function<void(std::span<const std::uint8_t>)> on_frame_;
    WifiDataReassembler reassembler_;
    WifiDataCounters counters_;
};

}  // namespace vexa_host
