// The device's start handshake on USART0 over the UART model, against the host library and against
// peers that misbehave, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/kernel.h"
#include "intercom_frame.h"
#include "intercom_sync.h"
#include "intercom_test_board.h"
#include "vexa_hal_serial.h"
#include "vexa_sim.h"

namespace {

using intercom_test::Host;
using vexa_host::LinkStatus;

VexaHalSerialHandle usart0{VexaHalSerialIdUsart0, true};

struct DeviceResult {
    bool done = false;
    bool synced = false;
    uint64_t started_ms = 0;
    uint64_t ended_ms = 0;
};

class SyncSerial : public ::testing::Test {
protected:
    void SetUp() override { intercom_test::boot_board(); }

    // The port set up as the link service does it, then the handshake, in a task of its own.
    void start_device() {
        vexa_sim::spawn("IntercomSrv", [this] {
            vexa_hal_serial_init(&usart0, 11250000);
            vexa_hal_serial_set_hw_flow_control(&usart0, VexaHalSerialHwFlowControlRtsCts);
            device_.started_ms = vexa_sim::now_ms();
            device_.synced = intercom_sync_serial(&usart0);
            device_.ended_ms = vexa_sim::now_ms();
            device_.done = true;
        });
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }

    // Everything the device has sent so far, when the host is not reading it.
    std::vector<uint8_t> unread_from_device() {
        std::vector<uint8_t> bytes(1 << 16);
        std::vector<uint8_t> all;
        for (size_t got; (got = host_.transport.read(bytes)) > 0;) {
            all.insert(all.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got));
        }
        return all;
    }

    Host host_;
    DeviceResult device_;
};

TEST_F(SyncSerial, DeviceFirstThenTheHostAndTheFirstFramesArriveWhole) {
    std::vector<uint8_t> received;
    host_.link.open_channel(vexa_host::ChannelId::SlInfo,
                            [&](std::span<const uint8_t> p) { received.assign(p.begin(), p.end()); });
    start_device();
    run_until([] { return false; }, 300);
    host_.attach(vexa_sim::now_ms());
    ASSERT_TRUE(run_until([&] { return device_.done && host_.link.status() == LinkStatus::Ok; }, 1000));
    EXPECT_TRUE(device_.synced);

    // The host's announcement is exactly the next 1024 bytes the device reads.
    IntercomFrame frame{};
    bool read_whole = false;
    vexa_sim::spawn("reader", [&] {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&frame);
        for (size_t i = 0; i < sizeof frame;) {
            if (vexa_hal_serial_rx_available(&usart0)) {
                bytes[i++] = vexa_hal_serial_rx(&usart0);
            } else {
                vexa_delay_tick(1);
            }
        }
        read_whole = true;
        const uint8_t report[] = {1, 2, 3};
        intercom_build_frame(&frame, IntercomChannelIdSlInfo, report, sizeof report);
        vexa_hal_serial_tx(&usart0, reinterpret_cast<const uint8_t*>(&frame), sizeof frame, 0xFFFFFFFFu);
    });
    ASSERT_TRUE(run_until([&] { return !received.empty(); }, 100));
    ASSERT_TRUE(read_whole);
    EXPECT_EQ(received, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(host_.link.status(), LinkStatus::Ok);
}

TEST_F(SyncSerial, HostFirstThenTheDevice) {
    host_.attach(vexa_sim::now_ms());
    run_until([] { return false; }, 300);
    start_device();
    ASSERT_TRUE(run_until([&] { return device_.done; }, 1500));
    EXPECT_TRUE(device_.synced);
    EXPECT_LT(device_.ended_ms - device_.started_ms, 20u);
    EXPECT_TRUE(run_until([&] { return host_.link.status() == LinkStatus::Ok; }, 50));
}

TEST_F(SyncSerial, HostTooLateLeavesTheDeviceWithoutALink) {
    start_device();
    ASSERT_TRUE(run_until([&] { return device_.done; }, 1500));
    EXPECT_FALSE(device_.synced);
    EXPECT_GE(device_.ended_ms - device_.started_ms, 1000u);
    EXPECT_LE(device_.ended_ms - device_.started_ms, 1100u);
    const std::vector<uint8_t> sent = unread_from_device();
    EXPECT_GT(std::count(sent.begin(), sent.end(), 0x55), 1000);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xAA), 0) << "phase 2 never starts";
}

// A peer that streams one byte value: zeros never end phase 1; 0x55 ends it at once, but with no 0xAA
// phase 2 runs out 1000 ms after it began.
struct Streamer {
    const char* what;
    uint8_t byte;
    long device_confirms;
    uint64_t fails_after_ms;
};

void PrintTo(const Streamer& streamer, std::ostream* out) {
    *out << streamer.what;
}

class SyncSerialStreamer : public SyncSerial, public ::testing::WithParamInterface<Streamer> {};

TEST_P(SyncSerialStreamer, HandshakeFails) {
    const Streamer streamer = GetParam();
    start_device();
    std::vector<uint8_t> sent;
    ASSERT_TRUE(vexa_sim::run_until(
        [&] {
            if (host_.transport.unsent() < 64) {
                host_.transport.write(std::vector<uint8_t>(64, streamer.byte));
            }
            const std::vector<uint8_t> more = unread_from_device();
            sent.insert(sent.end(), more.begin(), more.end());
            return device_.done;
        },
        3000));
    EXPECT_FALSE(device_.synced);
    EXPECT_GE(device_.ended_ms - device_.started_ms, streamer.fails_after_ms);
    EXPECT_LE(device_.ended_ms - device_.started_ms, streamer.fails_after_ms + 100);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xAA), streamer.device_confirms);
}

INSTANTIATE_TEST_SUITE_P(Peers, SyncSerialStreamer,
                         ::testing::Values(Streamer{"Zeros", 0x00, 0, 1000},
                                           Streamer{"LeadersOnly", 0x55, 1, 1000}),
                         [](const auto& info) { return std::string(info.param.what); });

// A host that holds CTS off: no 0x55 leaves, each pass gives up after 50 ms, the phase after 1000 ms.
TEST_F(SyncSerial, HostHoldingClearToSendFailsTheHandshake) {
    host_.transport.set_ready(false);
    start_device();
    ASSERT_TRUE(run_until([&] { return device_.done; }, 1500));
    EXPECT_FALSE(device_.synced);
    EXPECT_GE(device_.ended_ms - device_.started_ms, 1000u);
    EXPECT_LE(device_.ended_ms - device_.started_ms, 1100u);
}

}  // namespace
