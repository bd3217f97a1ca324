// The host engine against a scripted device on an in-memory transport.
#include "intercom_host_link.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "memory_transport.h"

namespace {

using vexa_host::ChannelId;
using vexa_host::FrameBytes;
using vexa_host::LinkStatus;

using host_test::MemoryTransport;

FrameBytes frame(uint8_t channel, std::vector<uint8_t> payload) {
    FrameBytes bytes;
    vexa_host::encode_frame(bytes, channel, payload);
    return bytes;
}

class HostLink : public ::testing::Test {
protected:
    void device_sends(std::span<const uint8_t> bytes) {
        transport_.incoming.insert(transport_.incoming.end(), bytes.begin(), bytes.end());
    }
    void device_sends(const FrameBytes& bytes) { device_sends(std::span<const uint8_t>(bytes)); }
    void device_announces(ChannelId channel) { device_sends(frame(11, {0, static_cast<uint8_t>(channel)})); }

    void service() { link_.service(now_ms_); }

    // The device's side of the handshake: a few 0x55, then its 0xAA.
    void sync() {
        const uint8_t leaders[] = {0x55, 0x55, 0x55, 0xAA};
        device_sends(leaders);
        service();
        ASSERT_EQ(link_.status(), LinkStatus::Ok);
        // Our side: a 0x55, then exactly one 0xAA; whatever follows is frames.
        ASSERT_GE(transport_.written.size(), 2u);
        EXPECT_EQ(transport_.written[0], 0x55);
        const auto aa = std::find(transport_.written.begin(), transport_.written.end(), 0xAA);
        ASSERT_NE(aa, transport_.written.end());
        transport_.written.erase(transport_.written.begin(), aa + 1);
    }

    // Frames the host has written since the handshake.
    std::vector<FrameBytes> written_frames() {
        EXPECT_EQ(transport_.written.size() % vexa_host::kFrameSize, 0u);
        std::vector<FrameBytes> frames(transport_.written.size() / vexa_host::kFrameSize);
        for (size_t i = 0; i < frames.size(); i++) {
            std::copy_n(transport_.written.begin() + static_cast<std::ptrdiff_t>(i * vexa_host::kFrameSize),
                        vexa_host::kFrameSize, frames[i].begin());
        }
        return frames;
    }

    MemoryTransport transport_;
    vexa_host::Link link_{transport_};
    uint64_t now_ms_ = 0;
    std::vector<std::string> warnings_;
};

// Text before the handshake (the firmware executable's busy notice) is kept for the tool to read, and
// the handshake that follows it completes; the handshake's own bytes are not in it.
TEST_F(HostLink, TextBeforeTheHandshakeIsKeptAndTheHandshakeStillCompletes) {
    const std::string notice = "firmware: the host link is busy\r\n";
    device_sends(std::span(reinterpret_cast<const uint8_t*>(notice.data()), notice.size()));
    service();
    EXPECT_EQ(link_.status(), LinkStatus::Unknown);
    sync();
    EXPECT_EQ(link_.unframed_text(), notice);
}

TEST_F(HostLink, AnnouncesOpenedChannelsOnceSynced) {
    ASSERT_TRUE(link_.open_channel(ChannelId::Cli, [](auto) {}));
    service();
    EXPECT_EQ(transport_.written, std::vector<uint8_t>{0x55})
        << "nothing but the handshake before it is done";
    sync();
    const std::vector<FrameBytes> frames = written_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], frame(11, {0x00, 0x04}));
    EXPECT_EQ(frames[0][1022], 0xF9);
    EXPECT_EQ(frames[0][1023], 0x29);
    EXPECT_FALSE(link_.open_channel(ChannelId::Meta, [](auto) {}));
}

// A host that came late heard none of the device's 0x55, but the device heard one of ours: its 0xAA
// alone tells the host that only our 0xAA is missing.
TEST_F(HostLink, DeviceConfirmationAloneCompletesTheHandshake) {
    service();
    const uint8_t confirm = 0xAA;
    device_sends(std::span(&confirm, 1));
    service();
    EXPECT_EQ(link_.status(), LinkStatus::Ok);
    EXPECT_EQ(transport_.written, (std::vector<uint8_t>{0x55, 0xAA}));
}

TEST_F(HostLink, SendSplitsIntoFramesAndHoldsThemUntilTheDeviceAnnouncesTheChannel) {
    std::vector<uint8_t> data(2500);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(link_.send(ChannelId::Cli, data), 2500u);
    sync();
    EXPECT_TRUE(written_frames().empty());
    EXPECT_EQ(link_.pending_bytes(), 3 * vexa_host::kFrameSize);

    device_announces(ChannelId::Cli);
    service();
    EXPECT_TRUE(link_.peer_ready(ChannelId::Cli));
    const std::vector<FrameBytes> frames = written_frames();
    ASSERT_EQ(frames.size(), 3u);
    const size_t sizes[] = {1019, 1019, 462};
    size_t offset = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        vexa_host::DecodedFrame decoded;
        ASSERT_EQ(vexa_host::decode_frame(frames[i], decoded), vexa_host::DecodeResult::Ok);
        EXPECT_EQ(decoded.channel, static_cast<uint8_t>(ChannelId::Cli));
        EXPECT_EQ(decoded.payload.size(), sizes[i]);
        EXPECT_TRUE(std::equal(decoded.payload.begin(), decoded.payload.end(),
                               data.begin() + static_cast<std::ptrdiff_t>(offset)));
        offset += decoded.payload.size();
    }
    EXPECT_EQ(link_.pending_bytes(), 0u);
}

TEST_F(HostLink, FlowControlDelaysBytesWithoutLosingThem) {
    sync();
    device_announces(ChannelId::WifiData);
    service();
    transport_.room = 100;
    const std::vector<uint8_t> data(3000, 0x42);
    link_.send(ChannelId::WifiData, data);
    service();
    EXPECT_EQ(transport_.written.size(), 100u);
    EXPECT_EQ(link_.pending_bytes(), 3 * vexa_host::kFrameSize - 100);
    transport_.room = SIZE_MAX;
    service();
    EXPECT_EQ(written_frames().size(), 3u);
}

TEST_F(HostLink, DeliversFramesThatArriveInPieces) {
    std::vector<std::vector<uint8_t>> got;
    link_.open_channel(ChannelId::Ble,
                       [&](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); });
    sync();
    transport_.read_chunk = 7;
    device_sends(frame(5, {1, 2, 3}));
    device_sends(frame(5, {}));
    for (int i = 0; i < 400 && got.size() < 2; i++) {
        service();
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(got[1].empty());
}

// A receiver whose owner went first (a one-shot command's channel on a longer session) is never called
// again: the channel's frames are dropped and counted.
TEST_F(HostLink, AReleasedChannelsFramesAreDropped) {
    int calls = 0;
    link_.open_channel(ChannelId::Ble, [&](std::span<const uint8_t>) { ++calls; });
    sync();
    device_sends(frame(5, {1}));
    for (int i = 0; i < 50 && calls == 0; i++) service();
    ASSERT_EQ(calls, 1);
    link_.release_channel(ChannelId::Ble);
    const uint64_t dropped = link_.counters().frames_dropped;
    device_sends(frame(5, {2}));
    for (int i = 0; i < 50 && link_.counters().frames_dropped == dropped; i++) service();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(link_.counters().frames_dropped, dropped + 1);
    EXPECT_EQ(link_.status(), vexa_host::LinkStatus::Ok);
}

// Frames outside the limits are dropped one by one and the link goes on.
TEST_F(HostLink, DropsFramesOutsideTheLimits) {
    int delivered = 0;
    link_.open_channel(ChannelId::Input, [&](auto) { delivered++; });
    link_.set_warning_callback([this](const std::string& text) { warnings_.push_back(text); });
    sync();
    struct Case {
        const char* what;
        FrameBytes bytes;
        bool counts_as_dropped;
    };
    const Case cases[] = {
        {"channel 12", frame(12, {1}), true},
        {"channel 255", frame(255, {1}), true},
        {"meta of 3 bytes", frame(11, {0, 4, 0}), true},
        {"meta of 1 byte", frame(11, {0}), true},
        {"ChannelReady naming Meta", frame(11, {0, 11}), true},
        {"ChannelReady naming 200", frame(11, {0, 200}), true},
        {"meta type 5", frame(11, {5, 4}), false},
        {"channel nobody opened", frame(10, {1}), true},
    };
    for (const Case& c : cases) {
        const uint64_t dropped = link_.counters().frames_dropped;
        const size_t warned = warnings_.size();
        device_sends(c.bytes);
        service();
        EXPECT_EQ(link_.status(), LinkStatus::Ok) << c.what;
        EXPECT_EQ(link_.counters().frames_dropped - dropped, c.counts_as_dropped ? 1u : 0u) << c.what;
        EXPECT_EQ(warnings_.size() - warned, c.counts_as_dropped ? 1u : 0u) << c.what;
    }
    for (uint8_t id = 0; id < 11; id++) {
        EXPECT_FALSE(link_.peer_ready(static_cast<ChannelId>(id)));
    }
    device_sends(frame(0, {7}));
    service();
    EXPECT_EQ(delivered, 1);
}

TEST_F(HostLink, CorruptFrameEndsTheLink) {
    int delivered = 0;
    std::vector<LinkStatus> statuses;
    link_.open_channel(ChannelId::Input, [&](auto) { delivered++; });
    link_.set_status_callback([&](LinkStatus status) { statuses.push_back(status); });
    sync();
    device_announces(ChannelId::Input);
    FrameBytes bad = frame(0, {1, 2});
    bad[4] ^= 0x01;
    device_sends(bad);
    device_sends(frame(0, {3}));
    service();
    EXPECT_EQ(link_.status(), LinkStatus::ErrorFraming);
    EXPECT_EQ(statuses, (std::vector<LinkStatus>{LinkStatus::Ok, LinkStatus::ErrorFraming}));
    EXPECT_EQ(delivered, 0);

    transport_.written.clear();
    EXPECT_EQ(link_.send(ChannelId::Input, std::vector<uint8_t>{1}), 0u);
    service();
    EXPECT_TRUE(transport_.written.empty()) << "nothing reaches the wire after an error";
}

TEST_F(HostLink, RefusesSendsItCannotCarry) {
    sync();
    EXPECT_EQ(link_.send(ChannelId::Meta, std::vector<uint8_t>{0, 4}), 0u);
    EXPECT_EQ(link_.send(ChannelId::Cli, {}), 0u);
    EXPECT_EQ(link_.send(static_cast<ChannelId>(12), std::vector<uint8_t>{1}), 0u);
    EXPECT_EQ(link_.pending_bytes(), 0u);
}

TEST_F(HostLink, ClosedTransportEndsTheLink) {
    sync();
    transport_.open = false;
    service();
    EXPECT_EQ(link_.status(), LinkStatus::Disconnected);
}

}  // namespace
