#include "intercom_host_link.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace vexa_host {

namespace {

constexpr std::uint8_t kLeaders[2] = {0x55, 0xAA};
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kReadBudget = 64 * 1024;  // per service() call, so writes are not starved

bool is_data_channel(ChannelId channel) {
    return static_cast<std::size_t>(channel) < static_cast<std::size_t>(ChannelId::Meta);
}

}  // namespace

const char* link_status_name(LinkStatus status) {
    switch (status) {
        case LinkStatus::Ok:
            return "Ok";
        case LinkStatus::Unknown:
            return "Unknown";
        case LinkStatus::ErrorSync:
            return "ErrorSync";
        case LinkStatus::ErrorFraming:
            return "ErrorFraming";
        case LinkStatus::Disconnected:
            return "Disconnected";
    }
    return "Invalid";
}

Link::Link(Transport& transport, LinkConfig config) : transport_(transport), config_(config) {}

void Link::start(std::uint64_t now_ms) {
    if (started_) {
        return;
    }
    started_ = true;
    begin_phase(0, now_ms);
}

void Link::begin_phase(std::size_t phase, std::uint64_t now_ms) {
    phase_ = phase;
    phase_start_ms_ = now_ms;
    last_leader_ms_ = now_ms;
    // Every phase sends its leader before it looks at what arrived, so a peer that is already
    // streaming 0x55 still gets one from us before our 0xAA.
    queue_bytes(std::span(&kLeaders[phase], 1));
}

void Link::service(std::uint64_t now_ms) {
    start(now_ms);
    if (is_terminal()) {
        return;
    }
    std::array<std::uint8_t, kReadChunk> buffer;
    for (std::size_t budget = kReadBudget; budget > 0 && !is_terminal();) {
        const std::size_t got = transport_.read(std::span(buffer).first(std::min(buffer.size(), budget)));
        if (got == 0) {
            break;
        }
        budget -= got;
        consume(std::span(buffer).first(got), now_ms);
    }
    if (is_terminal()) {
        return;
    }
    if (status_ == LinkStatus::Unknown) {
        const std::uint32_t timeout =
            phase_ == 0 ? config_.first_phase_timeout_ms : config_.second_phase_timeout_ms;
        if (now_ms - phase_start_ms_ >= timeout) {
            warn("no answer to the handshake's 0x%02X within %u ms", kLeaders[phase_],
                 static_cast<unsigned>(timeout));
            set_status(LinkStatus::ErrorSync);
            return;
        }
        if (phase_ == 0 && out_head_ == out_.size() &&
            now_ms - last_leader_ms_ >= config_.leader_interval_ms) {
            last_leader_ms_ = now_ms;
            queue_bytes(std::span(&kLeaders[0], 1));
        }
    }
    flush();
    if (!transport_.is_open() && !is_terminal()) {
        warn("the device's end of the link has closed");
        set_status(LinkStatus::Disconnected);
    }
}

void Link::consume(std::span<const std::uint8_t> bytes, std::uint64_t now_ms) {
    std::size_t i = 0;
    while (i < bytes.size() && status_ == LinkStatus::Unknown) {
        consume_sync_byte(bytes[i++], now_ms);
    }
    while (i < bytes.size() && status_ == LinkStatus::Ok) {
        const std::size_t take = std::min(bytes.size() - i, kFrameSize - rx_fill_);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), take,
                    rx_frame_.begin() + static_cast<std::ptrdiff_t>(rx_fill_));
        rx_fill_ += take;
        i += take;
        if (rx_fill_ == kFrameSize) {
            rx_fill_ = 0;
            handle_frame();
        }
    }
}

void Link::consume_sync_byte(std::uint8_t byte, std::uint64_t now_ms) {
    // A 0xAA while we still wait for a 0x55: the device has had one of ours and is in its second phase,
    // but every 0x55 it sent went out before we were listening. Our 0xAA completes both sides.
    if (phase_ == 0 && byte == kLeaders[1]) {
        begin_phase(1, now_ms);
    }
    // Anything else but the phase's leader is dropped, the device's surplus 0x55 during phase 2 included.
    if (byte != kLeaders[phase_]) {
        constexpr std::size_t kUnframedMax = 512;
        if (byte != kLeaders[0] && unframed_.size() < kUnframedMax) unframed_ += static_cast<char>(byte);
        return;
    }
    if (phase_ == 0) {
        begin_phase(1, now_ms);
        return;
    }
    set_status(LinkStatus::Ok);
    release_held(static_cast<std::uint8_t>(ChannelId::Meta));
}

void Link::handle_frame() {
    DecodedFrame frame;
    const DecodeResult result = decode_frame(rx_frame_, frame);
    if (result != DecodeResult::Ok) {
        warn("corrupt frame received (%s): channel %u, size %u",
             result == DecodeResult::BadLength ? "length" : "check", rx_frame_[0],
             static_cast<unsigned>(stated_length(rx_frame_)));
        set_status(LinkStatus::ErrorFraming);
        return;
    }
    ++counters_.frames_received;
    if (frame.channel >= kChannelCount) {
        ++counters_.frames_dropped;
        warn("frame on channel %u, which does not exist, dropped", frame.channel);
        return;
    }
    if (frame.channel == static_cast<std::uint8_t>(ChannelId::Meta)) {
        handle_meta(frame.payload);
        return;
    }
    Channel& channel = channels_[frame.channel];
    if (!channel.callback) {
        ++counters_.frames_dropped;
        warn("frame on channel %s, which is not open, dropped", channel_name(frame.channel));
        return;
    }
    channel.callback(frame.payload);
}

void Link::handle_meta(std::span<const std::uint8_t> payload) {
    if (payload.size() != kMetaSize) {
        ++counters_.frames_dropped;
        warn("meta frame of %zu bytes dropped", payload.size());
        return;
    }
    if (payload[0] != kMetaChannelReady) {
        return;
    }
    const std::uint8_t id = payload[1];
    if (id >= static_cast<std::uint8_t>(ChannelId::Meta)) {
        ++counters_.frames_dropped;
        warn("ChannelReady for channel %u dropped", id);
        return;
    }
    Channel& channel = channels_[id];
    if (channel.peer_ready) {
        return;
    }
    channel.peer_ready = true;
    release_held(id);
    if (on_peer_ready_) {
        on_peer_ready_(static_cast<ChannelId>(id));
    }
}

bool Link::open_channel(ChannelId channel, RxCallback callback) {
    if (!is_data_channel(channel)) {
        return false;
    }
    channels_[static_cast<std::size_t>(channel)].callback = std::move(callback);
    const std::uint8_t ready[kMetaSize] = {kMetaChannelReady, static_cast<std::uint8_t>(channel)};
    queue_frame(static_cast<std::uint8_t>(ChannelId::Meta), ready);
    return true;
}

void Link::release_channel(ChannelId channel) {
    if (is_data_channel(channel)) channels_[static_cast<std::size_t>(channel)].callback = nullptr;
}

bool Link::peer_ready(ChannelId channel) const {
    return is_data_channel(channel) && channels_[static_cast<std::size_t>(channel)].peer_ready;
}

std::size_t Link::send(ChannelId channel, std::span<const std::uint8_t> data) {
    if (!is_data_channel(channel) || data.empty() || is_terminal()) {
        return 0;
    }
    for (std::size_t offset = 0; offset < data.size(); offset += kMaxPayload) {
        queue_frame(static_cast<std::uint8_t>(channel),
                    data.subspan(offset, std::min(kMaxPayload, data.size() - offset)));
    }
    return data.size();
}

bool Link::send_frame(ChannelId channel, std::span<const std::uint8_t> payload) {
    if (!is_data_channel(channel) || payload.size() > kMaxPayload || is_terminal()) return false;
    queue_frame(static_cast<std::uint8_t>(channel), payload);
    return true;
}

void Link::queue_frame(std::uint8_t id, std::span<const std::uint8_t> payload) {
    Channel& channel = channels_[id];
    const bool may_go =
        status_ == LinkStatus::Ok && (id == static_cast<std::uint8_t>(ChannelId::Meta) || channel.peer_ready);
    if (may_go && channel.held.empty()) {
        FrameBytes frame;
        encode_frame(frame, id, payload);
        queue_bytes(frame);
        ++counters_.frames_sent;
        return;
    }
    encode_frame(channel.held.emplace_back(), id, payload);
}

void Link::release_held(std::uint8_t id) {
    Channel& channel = channels_[id];
    while (!channel.held.empty()) {
        queue_bytes(channel.held.front());
        channel.held.pop_front();
        ++counters_.frames_sent;
    }
}

void Link::queue_bytes(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

std::size_t Link::pending_bytes() const {
    std::size_t total = out_.size() - out_head_;
    for (const Channel& channel : channels_) {
        total += channel.held.size() * kFrameSize;
    }
    return total;
}

void Link::flush() {
    while (out_head_ < out_.size()) {
        const std::size_t written = transport_.write(std::span(out_).subspan(out_head_));
        if (written == 0) {
            break;
        }
        out_head_ += written;
    }
    if (out_head_ == out_.size()) {
        out_.clear();
        out_head_ = 0;
    } else if (out_head_ >= 64 * kFrameSize) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_head_));
        out_head_ = 0;
    }
}

void Link::set_status(LinkStatus status) {
    if (status_ == status) {
        return;
    }
    status_ = status;
    if (is_terminal()) {
        // Nothing more reaches the wire after an error, as on the device.
        out_.clear();
        out_head_ = 0;
    }
    if (on_status_) {
        on_status_(status);
    }
}

void Link::warn(const char* format, ...) {
    if (!on_warning_) {
        return;
    }
    char text[160];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    on_warning_(text);
}

bool Link::run_until(const std::function<bool()>& done, std::uint32_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto now = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
    };
    const std::uint64_t deadline = now() + timeout_ms;
    for (;;) {
        service(now());
        if (done()) {
            return true;
        }
        if (is_terminal() || now() >= deadline) {
            return false;
        }
        transport_.wait(1, out_head_ < out_.size());
    }
}

}  // namespace vexa_host
