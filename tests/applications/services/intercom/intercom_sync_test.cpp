// The start handshake of both ends on one virtual wire: the device's procedure over a polled port against
// the host library's engine, and the host's engine against peers that misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "intercom_frame.h"
#include "intercom_host_link.h"
#include "intercom_sync_i.h"

namespace {

// Multiply millisecond values by this to get wire time, e.g. 300 * kMs is 300000 µs.
constexpr uint64_t kMs = 1000;  // the wire's clock counts microseconds

// A byte takes one microsecond on the line (11,250,000 baud gives 0.89), and every poll of the device's
// port costs one microsecond, as a switch point does in the simulation.
class Wire {
public:
    // One direction of the wire. Because free_at only grows, in_flight stays ordered by arrival
    // time. sent keeps every byte even after it is taken, which is what count_sent and first_sent
    // search.
    struct Line {
        std::deque<std::pair<uint64_t, uint8_t>> in_flight;  // arrival time, byte
        std::vector<std::pair<uint64_t, uint8_t>> sent;      // sending time, byte
        uint64_t free_at = 0;
    };

    // A byte arrives one microsecond after the later of now and the previous byte's arrival, so a
    // burst queues back to back: three bytes sent at now_us 10 onto an idle line arrive at 11, 12
    // and 13.
    void send(Line& line, uint8_t byte) {
        line.free_at = std::max(now_us, line.free_at) + 1;
        line.in_flight.emplace_back(line.free_at, byte);
        line.sent.emplace_back(now_us, byte);
    }
    // Only the front needs checking, since it holds the earliest arrival.
    bool arrived(const Line& line) const {
        return !line.in_flight.empty() && line.in_flight.front().first <= now_us;
    }
    // Pops the front without checking its time, so callers test arrived first.
    uint8_t take(Line& line) {
        const uint8_t byte = line.in_flight.front().second;
        line.in_flight.pop_front();
        return byte;
    }
    // A receiver that starts late has missed what arrived before (a port initialisation empties the FIFO).
    void drop_arrived(Line& line) {
        while (arrived(line)) {
            line.in_flight.pop_front();
        }
    }
    // on_time runs once per call, not once per microsecond, so a call with a large step services
    // the host only once.
    void advance(uint64_t us) {
        now_us += us;
        if (on_time) {
            on_time();
        }
    }

    uint64_t now_us = 0;
    Line to_host;
    Line to_device;
    std::function<void()> on_time;
};

// Counts over the whole history of the line, including bytes already taken.
size_t count_sent(const Wire::Line& line, uint8_t byte) {
    return static_cast<size_t>(std::count_if(line.sent.begin(), line.sent.end(),
                                             [byte](const auto& entry) { return entry.second == byte; }));
}

// Returns the sending time of the first such byte, or nothing if it was never sent.
std::optional<uint64_t> first_sent(const Wire::Line& line, uint8_t byte) {
    for (const auto& [time, value] : line.sent) {
        if (value == byte) {
            return time;
        }
    }
    return std::nullopt;
}

// The polled port handed to intercom_sync_run. Every operation advances the clock, so the device's
// polling loops move time forward and the host runs in between through on_time. The timeout
// arguments are ignored.
struct DevicePort {
    Wire& wire;

    // Queues every byte and then costs one microsecond; it does not wait for the bytes to arrive.
    size_t tx(const uint8_t* buffer, size_t size, uint32_t) {
        for (size_t i = 0; i < size; i++) {
            wire.send(wire.to_host, buffer[i]);
        }
        wire.advance(1);
        return size;
    }
    bool tx_wait_complete(uint32_t) {
        // Jumps to the arrival of the last queued byte, e.g. from 1000 to 1030 when free_at is
        // 1030. If the line is already drained, it still costs one microsecond.
        wire.advance(wire.to_host.free_at > wire.now_us ? wire.to_host.free_at - wire.now_us : 1);
        return true;
    }
    bool rx_available() {
        wire.advance(1);
        return wire.arrived(wire.to_device);
    }
    uint8_t rx() { return wire.take(wire.to_device); }
    // Advances before reading the clock, so a loop that waits on tick always reaches later
    // milliseconds.
    uint32_t tick() {
        wire.advance(1);
        return static_cast<uint32_t>(wire.now_us / kMs);
    }
};

// The host library's end of the wire. write puts bytes on to_device without moving the clock, and
// read returns only bytes that have already arrived, up to the buffer's size.
class WireTransport final : public vexa_host::Transport {
public:
    explicit WireTransport(Wire& wire) : wire_(wire) {}
    size_t write(std::span<const uint8_t> data) override {
        for (uint8_t byte : data) {
            wire_.send(wire_.to_device, byte);
        }
        return data.size();
    }
    size_t read(std::span<uint8_t> buffer) override {
        size_t count = 0;
        while (count < buffer.size() && wire_.arrived(wire_.to_host)) {
            buffer[count++] = wire_.take(wire_.to_host);
        }
        return count;
    }
    bool is_open() const override { return true; }

private:
    Wire& wire_;
};

// The device's handshake and the host library on one wire, each starting at its own time.
class Handshake : public ::testing::Test {
protected:
    // The engine starts on the first step at or after start_us. Bytes that reached the host before
    // then are dropped, as an absent host would not have seen them.
    void attach_host(uint64_t start_us, vexa_host::LinkConfig config = {}) {
        link_.emplace(transport_, config);
        wire_.on_time = [this, start_us] {
            const uint64_t now_ms = wire_.now_us / kMs;
            if (!host_started_) {
                if (wire_.now_us < start_us) {
                    return;
                }
                wire_.drop_arrived(wire_.to_host);
                host_started_ = true;
                link_->start(now_ms);
                last_service_ms_ = now_ms;
            }
            // Servicing on every arrival, not only on each new millisecond, lets the host answer
            // within microseconds.
            if (now_ms != last_service_ms_ || wire_.arrived(wire_.to_host)) {
                last_service_ms_ = now_ms;
                link_->service(now_ms);
            }
        };
    }

    // A peer in place of the host that is called at every step of the clock.
    void attach_script(std::function<void()> step) { wire_.on_time = std::move(step); }

    // Steps one microsecond at a time, so on_time runs at every microsecond.
    void run_until(uint64_t time_us) {
        while (wire_.now_us < time_us) {
            wire_.advance(1);
        }
    }

    // The handshake runs synchronously here, and the host advances inside the port's calls. Bytes
    // that reached the device before its start are dropped, as a port initialisation would.
    bool run_device(uint64_t start_us) {
        run_until(start_us);
        wire_.drop_arrived(wire_.to_device);
        DevicePort port{wire_};
        const bool synced = intercom_sync_run(port);
        device_end_us_ = wire_.now_us;
        return synced;
    }

    // Stops as soon as the host leaves Unknown, whether it ends in Ok or in an error.
    void run_host_to_end(uint64_t limit_us) {
        while (link_->status() == vexa_host::LinkStatus::Unknown && wire_.now_us < limit_us) {
            wire_.advance(1);
        }
    }

    // What the device reads next, once a whole frame has arrived.
    IntercomFrame device_reads_frame() {
        // Each poll costs one microsecond, so the wire's clock keeps moving while the device waits
        // for bytes.
        IntercomFrame frame{};
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&frame);
        DevicePort port{wire_};
        for (size_t i = 0; i < sizeof frame;) {
            if (port.rx_available()) {
                bytes[i++] = port.rx();
            }
        }
        return frame;
    }

    // Waiting for completion means the whole frame has reached the host's side by return.
    void device_sends_frame(const IntercomFrame& frame) {
        DevicePort port{wire_};
        port.tx(reinterpret_cast<const uint8_t*>(&frame), sizeof frame, 0);
        port.tx_wait_complete(0);
    }

    Wire wire_;
    WireTransport transport_{wire_};
    // Optional so that each test can build the link with its own config in attach_host.
    std::optional<vexa_host::Link> link_;
    bool host_started_ = false;
    uint64_t last_service_ms_ = 0;
    uint64_t device_end_us_ = 0;
};

// Start times are in microseconds, and host_first_phase_ms becomes the host's
// first_phase_timeout_ms.
struct StartOrder {
    const char* what;
    uint64_t host_start_us;
    uint64_t device_start_us;
    uint32_t host_first_phase_ms;
};

void PrintTo(const StartOrder& order, std::ostream* out) {
    *out << order.what;
}

class HandshakeStartOrder : public Handshake, public ::testing::WithParamInterface<StartOrder> {};

// After both ends are through, each side's first 1024 bytes are the other's first frame: no leader byte
// is left over in either direction.
TEST_P(HandshakeStartOrder, BothEndsSyncAndTheFirstFramesArriveWhole) {
    const StartOrder order = GetParam();
    vexa_host::LinkConfig config;
    config.first_phase_timeout_ms = order.host_first_phase_ms;
    attach_host(order.host_start_us, config);
    std::vector<uint8_t> received;
    link_->open_channel(vexa_host::ChannelId::SlInfo, [&](std::span<const uint8_t> payload) {
        received.assign(payload.begin(), payload.end());
    });

    ASSERT_TRUE(run_device(order.device_start_us));
    // The device must finish within 50 ms of whichever end started later.
    EXPECT_LT(device_end_us_ - std::max(order.device_start_us, order.host_start_us), 50 * kMs);
    run_host_to_end(device_end_us_ + 2000 * kMs);
    ASSERT_EQ(link_->status(), vexa_host::LinkStatus::Ok);
    // Exactly one 0xAA in each direction means neither end repeated its confirmation.
    EXPECT_EQ(count_sent(wire_.to_host, 0xAA), 1u);
    EXPECT_EQ(count_sent(wire_.to_device, 0xAA), 1u);

    const IntercomFrame announcement = device_reads_frame();
    ASSERT_TRUE(intercom_frame_is_valid(&announcement));
    EXPECT_EQ(announcement.channel_id, IntercomChannelIdMeta);
    // The assertion binds a reference to what it compares, so the packed field is copied first.
    ASSERT_EQ(uint16_t{announcement.data_size}, 2);
    EXPECT_EQ(announcement.data[0], 0);
    EXPECT_EQ(announcement.data[1], IntercomChannelIdSlInfo);

    IntercomFrame report{};
    const uint8_t payload[] = {9, 8, 7, 6, 5};
    intercom_build_frame(&report, IntercomChannelIdSlInfo, payload, sizeof payload);
    device_sends_frame(report);
    // Two milliseconds give the host at least one service after the frame has arrived.
    run_until(wire_.now_us + 2 * kMs);
    EXPECT_EQ(link_->status(), vexa_host::LinkStatus::Ok);
    EXPECT_EQ(received, std::vector<uint8_t>(std::begin(payload), std::end(payload)));
}

// The host's 5000 ms first phase lets it wait for a device that starts 1.5 s later.
INSTANTIATE_TEST_SUITE_P(
    Orders, HandshakeStartOrder,
    ::testing::Values(StartOrder{"together", 0, 0, 1000}, StartOrder{"host first", 0, 300 * kMs, 1000},
                      StartOrder{"device first", 300 * kMs, 0, 1000},
                      StartOrder{"device 1.5 s late, host waits longer", 0, 1500 * kMs, 5000},
                      StartOrder{"host 900 ms late", 900 * kMs, 0, 1000}),
    [](const ::testing::TestParamInfo<StartOrder>& info) {
        // Every character that is not alphanumeric becomes '_', e.g. "device 1.5 s late, host
        // waits longer" becomes "device_1_5_s_late__host_waits_longer".
        std::string name = info.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        return name;
    });

TEST_F(Handshake, HostFailsOnAPeerStreamingZeros) {
    attach_host(0);
    bool streaming = true;
    // The host's step is copied before it is replaced, so the script can send its byte and then
    // still service the engine.
    const auto host_step = wire_.on_time;
    attach_script([&, host_step] {
        // The wire steps one microsecond at a time here, so a byte goes out every 10 µs.
        if (streaming && wire_.now_us % 10 == 0) {
            wire_.send(wire_.to_host, 0x00);
        }
        host_step();
    });
    run_host_to_end(3000 * kMs);
    EXPECT_EQ(link_->status(), vexa_host::LinkStatus::ErrorSync);
    // The host must give up about 1000 ms after it starts, with less than 2 ms of slack.
    EXPECT_GE(wire_.now_us, 1000 * kMs);
    EXPECT_LT(wire_.now_us, 1002 * kMs);
    EXPECT_EQ(count_sent(wire_.to_device, 0xAA), 0u);
    EXPECT_GT(count_sent(wire_.to_device, 0x55), 100u) << "phase 1 repeats its leader";
}

TEST_F(Handshake, HostFailsOnAPeerThatNeverSendsAA) {
    attach_host(0);
    const auto host_step = wire_.on_time;
    attach_script([&, host_step] {
        if (wire_.now_us % 10 == 0) {
            wire_.send(wire_.to_host, 0x55);
        }
        host_step();
    });
    run_host_to_end(3000 * kMs);
    EXPECT_EQ(link_->status(), vexa_host::LinkStatus::ErrorSync);
    ASSERT_EQ(count_sent(wire_.to_device, 0xAA), 1u);
    // The moment the host sent its single 0xAA, from which its second-phase timeout is measured.
    const uint64_t phase_two = *first_sent(wire_.to_device, 0xAA);
    EXPECT_GE(wire_.now_us - phase_two, 999 * kMs);
    EXPECT_LT(wire_.now_us - phase_two, 1002 * kMs);
}

}  // namespace
