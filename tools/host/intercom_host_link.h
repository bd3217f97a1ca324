#pragma once

// The host's end of the link as a protocol engine over a Transport: the two-phase start handshake, frame
// assembly and checking, the meta channel's ChannelReady announcements both ways, and per-channel send
// and receive. It never blocks and keeps no clock of its own: the caller passes the time in
// milliseconds (a simulation's clock or the host's), so it runs the same in-process and over a socket.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "intercom_host_frame.h"
#include "intercom_host_transport.h"

namespace vexa_host {

// The device's status values where they mean the same; Disconnected is the host's own.
enum class LinkStatus : std::uint8_t {
    Ok = 0,
    Unknown = 1,
    ErrorSync = 2,
    ErrorFraming = 3,
    Disconnected = 5,
};

const char* link_status_name(LinkStatus status);

struct LinkConfig {
    // Phase 1 (0x55 until a 0x55 arrives). A longer value lets the host wait for a device that has not
    // started yet; the device itself gives each phase 1000 ms from its own start.
    std::uint32_t first_phase_timeout_ms = 1000;
    // Phase 2 (one 0xAA, then wait for the device's 0xAA).
    std::uint32_t second_phase_timeout_ms = 1000;
    // Phase 1 repeats its 0x55 at most this often, so that few of them are left for the device to drop.
    std::uint32_t leader_interval_ms = 1;
};

struct LinkCounters {
    std::uint64_t frames_sent = 0;      // put on the output stream, announcements included
    std::uint64_t frames_received = 0;  // valid frames
    std::uint64_t frames_dropped = 0;   // valid frames outside the limits, or on a channel nobody opened
};

using RxCallback = std::function<void(std::span<const std::uint8_t> payload)>;

class Link {
public:
    explicit Link(Transport& transport, LinkConfig config = {});
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Begins the handshake (the first 0x55 is queued at once). service() calls it if nobody did.
    void start(std::uint64_t now_ms);
    // Moves bytes both ways, runs the handshake and its deadlines, and calls the callbacks for every
    // frame that has arrived. Does nothing once the status is terminal.
    void service(std::uint64_t now_ms);

    LinkStatus status() const { return status_; }
    bool is_terminal() const { return status_ != LinkStatus::Ok && status_ != LinkStatus::Unknown; }

    // Stores the receiver (before anything can reach it) and announces the channel to the device; the
    // announcement leaves once the handshake is done. False for Meta or an id outside the table.
    bool open_channel(ChannelId channel, RxCallback callback);
    // Forgets the channel's receiver, whose owner goes before the link: the channel's later frames are
    // dropped as on a channel never opened.
    void release_channel(ChannelId channel);
    // True once the device has announced the channel.
    bool peer_ready(ChannelId channel) const;

    // Splits the data into frames of up to 1019 bytes. Frames of a channel the device has not announced
    // yet are held, in order, until it does. Returns the bytes accepted: all of them, or 0 for empty data,
    // the Meta channel, an id outside the table, or a terminal status.
    std::size_t send(ChannelId channel, std::span<const std::uint8_t> data);
    // Exactly one frame of payload (empty allowed), held as send() holds it. False for a payload above
    // kMaxPayload, the Meta channel, an id outside the table, or a terminal status.
    bool send_frame(ChannelId channel, std::span<const std::uint8_t> payload);
    // Bytes not yet taken by the transport, held frames included.
    std::size_t pending_bytes() const;

    void set_peer_ready_callback(std::function<void(ChannelId)> callback) {
        on_peer_ready_ = std::move(callback);
    }
    void set_status_callback(std::function<void(LinkStatus)> callback) { on_status_ = std::move(callback); }
    void set_warning_callback(std::function<void(const std::string&)> callback) {
        on_warning_ = std::move(callback);
    }

    const LinkCounters& counters() const { return counters_; }

    // The bytes other than the handshake's that arrived before it completed (the first 512): the
    // firmware executable's plain-text notice that the link is busy with another host, for one.
    const std::string& unframed_text() const { return unframed_; }

    // For blocking transports: services the link on the host's monotonic clock until done() holds
    // (true), the status turns terminal or timeout_ms passes (false, unless done() holds then).
    bool run_until(const std::function<bool()>& done, std::uint32_t timeout_ms);

private:
    struct Channel {
        RxCallback callback;
        bool peer_ready = false;
        std::deque<FrameBytes> held;  // frames waiting for the announcement (or, for Meta, the handshake)
    };

    void set_status(LinkStatus status);
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void consume(std::span<const std::uint8_t> bytes, std::uint64_t now_ms);
    void consume_sync_byte(std::uint8_t byte, std::uint64_t now_ms);
    void begin_phase(std::size_t phase, std::uint64_t now_ms);
    void handle_frame();
    void handle_meta(std::span<const std::uint8_t> payload);
    void queue_frame(std::uint8_t channel, std::span<const std::uint8_t> payload);
    void release_held(std::uint8_t channel);
    void queue_bytes(std::span<const std::uint8_t> bytes);
    void flush();

    Transport& transport_;
    LinkConfig config_;
    LinkStatus status_ = LinkStatus::Unknown;
    bool started_ = false;

    std::size_t phase_ = 0;  // 0: 0x55, 1: 0xAA
    std::uint64_t phase_start_ms_ = 0;
    std::uint64_t last_leader_ms_ = 0;

    std::string unframed_;  // bytes the handshake dropped

    FrameBytes rx_frame_{};
    std::size_t rx_fill_ = 0;

    std::vector<std::uint8_t> out_;
    std::size_t out_head_ = 0;

    std::array<Channel, kChannelCount> channels_;
    LinkCounters counters_;

    std::function<void(ChannelId)> on_peer_ready_;
    std::function<void(LinkStatus)> on_status_;
    std::function<void(const std::string&)> on_warning_;
};

}  // namespace vexa_host
