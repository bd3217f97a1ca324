// The link service, its channels, receive thread and watchdog on a booted core, with the host library
// at the far end of USART0, in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/state.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "death_test.h"
#include "intercom.h"
#include "intercom_host_link.h"
#include "intercom_i.h"
#include "intercom_test_board.h"
#include "intercom_watchdog.h"
#include "task.h"
#include "vexa_hal_serial_control.h"
#include "vexa_sim.h"

namespace {

using core_test::LogCapture;
using vexa_host::ChannelId;
using vexa_host::LinkStatus;

// The largest 32-bit timeout, passed where a send should end only by finishing or by the link
// failing.
constexpr uint32_t kForever = 0xFFFFFFFFu;

// Payload bytes that say which sender and which byte they are.
std::vector<uint8_t> numbered(size_t size, uint8_t sender) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++) {
        // The top bit is the sender and the low 7 bits count 0 to 126, so a receiver can spot a
        // byte from the other sender; sender 1, byte 130 gives 0x80 | 3 = 0x83.
        data[i] = static_cast<uint8_t>((sender << 7) | (i % 127));
    }
    return data;
}

class IntercomService : public ::testing::Test {
protected:
    void SetUp() override {
        // Threadsafe death tests re-run the binary, so this setup also runs inside each
        // EXPECT_EXIT child before its body.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        intercom_test::boot_board();
        ASSERT_TRUE(vexa_sim::run_task([] {
            // The level is set before the serial control starts, so the capture receives lines at
            // debug level and above.
            vexa_log_set_level(VexaLogLevelDebug);
            vexa_hal_serial_control_init();
        }));
    }

    // As the service table starts them: the watchdog, then the link.
    void start_device() {
        // Fills intercom_ and service_, which later tests read; the status callback gets this
        // fixture as its context.
        ASSERT_TRUE(vexa_sim::run_task(
            [this] { intercom_ = intercom_test::start_link_services(record_status, this, &service_); }));
    }

    static void record_status(const void* value, void* context) {
        // Every published status is kept in order, so a test can check the whole sequence, not
        // just the last one.
        static_cast<IntercomService*>(context)->statuses_.push_back(
            *static_cast<const IntercomStatus*>(value));
    }

    // Runs the core with the host serviced at every idle point and tick, until done() holds.
    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host_, ms); }

    void attach_host() { host_.attach(vexa_sim::now_ms()); }

    // Device first, then host, then both sides Ok within 3000 ms; every test that exchanges frames
    // starts here.
    void sync() {
        start_device();
        attach_host();
        ASSERT_TRUE(run_until(
            [this] { return link_.status() == LinkStatus::Ok && status() == IntercomStatusOk; }, 3000));
    }

    IntercomStatus status() const {
        // Unknown until the service publishes its first status.
        return statuses_.empty() ? static_cast<IntercomStatus>(IntercomStatusUnknown) : statuses_.back();
    }

    // A device task that opens a channel and keeps its handle.
    IntercomChannel* device_opens(IntercomChannelId id, IntercomRxCallback callback = nullptr,
                                  void* context = nullptr) {
        IntercomChannel* channel = nullptr;
        // The open runs as a device task; if it does not finish within on_device's limit, the
        // expectation fails and nullptr comes back.
        EXPECT_TRUE(on_device([&] { channel = intercom_channel_open(intercom_, id, callback, context); }));
        return channel;
    }

    // The device's bytes after its handshake, cut into frames.
    std::vector<std::vector<uint8_t>> device_frames() {
        const uint8_t* bytes = host_.recorder.bytes.data();
        const size_t size = host_.recorder.bytes.size();
        size_t start = 0;
        // The device's frames start after its 0xAA confirm byte; with no 0xAA, start ends at size
        // and the loop below adds nothing.
        while (start < size && bytes[start] != 0xAA) {
            start++;
        }
        std::vector<std::vector<uint8_t>> frames;
        // Cuts in steps of one whole 1024-byte frame; a trailing partial frame is left out.
        for (start++; start + 1024 <= size; start += 1024) {
            frames.emplace_back(bytes + start, bytes + start + 1024);
        }
        return frames;
    }

    static bool logged(const char* text) {
        return LogCapture::instance().text().find(text) != std::string::npos;
    }

    // Runs body in a device task while the host is serviced; false when it did not finish in time.
    bool on_device(const std::function<void()>& body, uint32_t timeout_ms = 1000) {
        // done is set only after body returns, so a body still blocked at timeout_ms makes the
        // result false.
        bool done = false;
        vexa_sim::spawn("device", [&] {
            body();
            done = true;
        });
        return run_until([&] { return done; }, timeout_ms);
    }

    bool log_has_in_order(const std::vector<std::string>& parts) {
        const std::string text = LogCapture::instance().text();
        size_t at = 0;
        for (const std::string& part : parts) {
            // Each part is searched after the end of the previous match, so parts must appear in
            // this order without overlapping.
            at = text.find(part, at);
            if (at == std::string::npos) {
                ADD_FAILURE() << "missing in order: " << part << "\nlog:\n" << text;
                return false;
            }
            at += part.size();
        }
        return true;
    }

    intercom_test::Host host_;
    // Declared after host_, so it binds to an already constructed link.
    vexa_host::Link& link_ = host_.link;
    // Set by start_device; tests read its channels, tx_started and rx_thread directly.
    Intercom* intercom_ = nullptr;
    VexaThread* service_ = nullptr;
    std::vector<IntercomStatus> statuses_;
};

TEST_F(IntercomService, SyncsWithALateHostAndReportsTheStatus) {
    start_device();
    // 300 ms of handshaking with nobody there must not end in an error, as the statuses must be
    // exactly Unknown then Ok.
    run_for(300);
    attach_host();
    ASSERT_TRUE(run_until([this] { return status() == IntercomStatusOk; }, 2000));
    EXPECT_EQ(statuses_, (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusOk}));
    // The host may reach Ok a little after the device does.
    EXPECT_TRUE(run_until([this] { return link_.status() == LinkStatus::Ok; }, 100));
}

TEST_F(IntercomService, SyncsWithAHostThatWasThereFirst) {
    attach_host();
    run_for(200);
    start_device();
    ASSERT_TRUE(run_until([this] { return status() == IntercomStatusOk; }, 2000));
    EXPECT_TRUE(run_until([this] { return link_.status() == LinkStatus::Ok; }, 100));
}

// A silent host, one streaming zeros, and one that answers 0x55 but never confirms: the handshake fails
// once, the two lines are logged once, and an opener is let go without announcing anything.
struct BadPeer {
    const char* what;
    int leader;  // byte the peer streams, or -1 for silence
    // Virtual ms from start_device until ErrorSync is published.
    uint32_t fails_after_ms;
    bool device_confirms;  // whether the device got as far as its 0xAA
};

void PrintTo(const BadPeer& peer, std::ostream* out) {
    *out << peer.what;
}

class IntercomServiceBadPeer : public IntercomService, public ::testing::WithParamInterface<BadPeer> {};

TEST_P(IntercomServiceBadPeer, HandshakeFailsForGood) {
    const BadPeer peer = GetParam();
    start_device();
    const uint64_t start = vexa_sim::now_ms();
    std::vector<uint8_t> sent;
    ASSERT_TRUE(vexa_sim::run_until(
        [&] {
            // At least 64 leader bytes stay queued so the stream never runs dry; a silent peer
            // writes nothing.
            if (peer.leader >= 0 && host_.transport.unsent() < 64) {
                host_.transport.write(std::vector<uint8_t>(64, static_cast<uint8_t>(peer.leader)));
            }
            uint8_t buffer[4096];
            // Everything the device sent is drained, so its confirm bytes can be counted.
            for (size_t got; (got = host_.transport.read(buffer)) > 0;) {
                sent.insert(sent.end(), buffer, buffer + got);
            }
            return status() == IntercomStatusErrorSync;
        },
        5000));
    const uint64_t took = vexa_sim::now_ms() - start;
    EXPECT_GE(took + 10, peer.fails_after_ms);  // the handshake began a little before the device was ready
    // The failure may come up to 150 ms after the expected time.
    EXPECT_LE(took, peer.fails_after_ms + 150);
    // Only the peer answering 0x55 brings the device as far as its 0xAA, and then just once.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xAA), peer.device_confirms ? 1 : 0);

    // With a 10 ms limit, the open must return at once rather than wait on the failed link.
    EXPECT_TRUE(
        on_device([this] { intercom_channel_open(intercom_, IntercomChannelIdCli, nullptr, nullptr); }, 10));
    run_for(100);
    uint8_t buffer[4096];
    size_t after = 0;
    for (size_t got; (got = host_.transport.read(buffer)) > 0;) after += got;
    // Fewer than 1024 bytes means no whole announcement frame left the device.
    EXPECT_LT(after, 1024u) << "no frame announced the channel";
    EXPECT_TRUE(logged("THIS side not announced, the link is down: Cli"));
    EXPECT_EQ(statuses_, (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusErrorSync}));
    EXPECT_TRUE(log_has_in_order(
        {"Failed to sync with the other side", "Unrecoverable error encountered. Suspending service..."}));
    const std::string log = LogCapture::instance().text();
    // A second search starting past the first match finds nothing when the line was logged once.
    EXPECT_EQ(log.find("Failed to sync", log.find("Failed to sync") + 1), std::string::npos) << "logged once";
}

INSTANTIATE_TEST_SUITE_P(Peers, IntercomServiceBadPeer,
                         ::testing::Values(BadPeer{"Silent", -1, 1000, false},
                                           BadPeer{"StreamingZeros", 0x00, 1000, false},
                                           BadPeer{"NeverConfirms", 0x55, 1000, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(IntercomService, OpeningCliAnnouncesItWithTheDocumentedFrame) {
    sync();
    device_opens(IntercomChannelIdCli);
    ASSERT_TRUE(run_until([this] { return link_.peer_ready(ChannelId::Cli); }, 100));
    const auto frames = device_frames();
    ASSERT_EQ(frames.size(), 1u);
    std::vector<uint8_t> expected(1024, 0);
    // Channel 11 (Meta), length 2, payload 0 then 4 (Cli), zeros elsewhere, and check 0x29F9
    // stored low byte first, as in the frame tests.
    expected[0] = 0x0B;
    expected[1] = 0x02;
    expected[4] = 0x04;
    expected[1022] = 0xF9;
    expected[1023] = 0x29;
    EXPECT_EQ(frames[0], expected);
    EXPECT_TRUE(log_has_in_order({"THIS side ready: Cli"}));
}

TEST_F(IntercomService, SendSplitsIntoFullFramesAndTheRest) {
    sync();
    std::vector<std::vector<uint8_t>> got;
    link_.open_channel(ChannelId::Cli,
                       [&](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); });
    IntercomChannel* cli = device_opens(IntercomChannelIdCli);
    const std::vector<uint8_t> data = numbered(2500, 0);
    size_t sent = 0;
    ASSERT_TRUE(on_device([&] { sent = intercom_tx(cli, data.data(), data.size(), kForever); }, 1000));
    EXPECT_EQ(sent, 2500u);
    ASSERT_TRUE(run_until([&] { return got.size() == 3; }, 100));
    EXPECT_EQ(got[0].size(), 1019u);
    EXPECT_EQ(got[1].size(), 1019u);
    // 2500 = 1019 + 1019 + 462: full frames first, then the rest.
    EXPECT_EQ(got[2].size(), 462u);
    std::vector<uint8_t> joined;
    for (const auto& frame : got) {
        joined.insert(joined.end(), frame.begin(), frame.end());
    }
    // Joined in arrival order, the chunks rebuild the data byte for byte.
    EXPECT_EQ(joined, data);
}

TEST_F(IntercomService, SendOnAChannelThePeerHasNotAnnouncedTimesOut) {
    sync();
    IntercomChannel* ble = device_opens(IntercomChannelIdBle);
    run_for(10);
    size_t frames_before = device_frames().size();
    const uint8_t byte = 7;
    size_t sent = 99;
    uint32_t took = 0;
    ASSERT_TRUE(on_device([&] {
        const uint32_t start = vexa_sim::tick();
        // The host has not opened Ble, so the send waits its full 250 ticks, reports 0 and puts
        // nothing on the wire.
        sent = intercom_tx(ble, &byte, 1, 250);
        took = vexa_sim::tick() - start;
    }));
    EXPECT_EQ(sent, 0u);
    EXPECT_GE(took, 250u);
    EXPECT_EQ(device_frames().size(), frames_before) << "nothing transmitted";

    std::vector<uint8_t> got;
    link_.open_channel(ChannelId::Ble, [&](std::span<const uint8_t> p) { got.assign(p.begin(), p.end()); });
    ASSERT_TRUE(run_until([&] { return true; }, 10));
    // Gives the host's announcement time to reach the device before the second send.
    run_for(10);
    ASSERT_TRUE(on_device([&] { sent = intercom_tx(ble, &byte, 1, 250); }));
    EXPECT_EQ(sent, 1u);
    ASSERT_TRUE(run_until([&] { return !got.empty(); }, 100));
    EXPECT_EQ(got, std::vector<uint8_t>{7});
}

TEST_F(IntercomService, TwoSendersInterleaveOnlyAtFrameBoundaries) {
    sync();
    std::vector<uint8_t> on_cli;
    std::vector<uint8_t> on_wifi;
    size_t mixed = 0;
    auto collect = [&mixed](std::vector<uint8_t>* into, uint8_t sender) {
        return [into, sender, &mixed](std::span<const uint8_t> p) {
            for (uint8_t b : p) {
                // A byte whose top bit names the other sender would mean one channel's frame
                // carried the other's data.
                mixed += (b >> 7) != sender;
            }
            into->insert(into->end(), p.begin(), p.end());
        };
    };
    link_.open_channel(ChannelId::Cli, collect(&on_cli, 0));
    link_.open_channel(ChannelId::WifiData, collect(&on_wifi, 1));
    IntercomChannel* cli = device_opens(IntercomChannelIdCli);
    IntercomChannel* wifi = device_opens(IntercomChannelIdWifiData);
    run_for(5);
    const std::vector<uint8_t> a = numbered(5000, 0);
    const std::vector<uint8_t> b = numbered(5000, 1);
    size_t sent_a = 0;
    size_t sent_b = 0;
    vexa_sim::spawn("sender_a", [&] { sent_a = intercom_tx(cli, a.data(), a.size(), kForever); });
    vexa_sim::spawn("sender_b", [&] { sent_b = intercom_tx(wifi, b.data(), b.size(), kForever); });
    // 10000 bytes, about ten full frames, must arrive within 200 ms.
    ASSERT_TRUE(run_until([&] { return on_cli.size() == a.size() && on_wifi.size() == b.size(); }, 200));
    EXPECT_EQ(sent_a, a.size());
    EXPECT_EQ(sent_b, b.size());
    EXPECT_EQ(mixed, 0u);
    EXPECT_EQ(on_cli, a);
    EXPECT_EQ(on_wifi, b);
    // They did interleave: the frames on the wire alternate at some point.
    const auto frames = device_frames();
    int switches = 0;
    for (size_t i = 1; i < frames.size(); i++) {
        // Byte 0 of each frame is its channel, so a change between neighbours means the senders
        // took turns.
        switches += frames[i][0] != frames[i - 1][0];
    }
    EXPECT_GT(switches, 1);
}

// Back-to-back frames: the completion frees the frame for the waiting sender, which puts the next one on
// the wire itself. A stall of such a frame still ends the link 1000 ms after it began; the chunk waiting
// behind it is refused, and the stalled frame reaches the host whole once the line moves again.
TEST_F(IntercomService, BackToBackFrameThatStallsTimesOutAndNothingFollows) {
    sync();
    size_t frames_got = 0;
    link_.open_channel(ChannelId::Cli, [&](auto) { frames_got++; });
    IntercomChannel* cli = device_opens(IntercomChannelIdCli);
    ASSERT_TRUE(run_until([this] { return link_.peer_ready(ChannelId::Cli); }, 100));
    const size_t frames_before = device_frames().size();
    const size_t bytes_before = host_.recorder.bytes.size();
    const std::vector<uint8_t> data = numbered(3 * 1019, 0);
    size_t sent = 99;
    vexa_sim::spawn("sender", [&] { sent = intercom_tx(cli, data.data(), data.size(), kForever); });
    // Hold the line a little way into the second frame.
    ASSERT_TRUE(run_until([&] { return host_.recorder.bytes.size() >= bytes_before + 1024 + 100; }, 100));
    // The first frame has fully arrived when the host stops taking bytes, 100 bytes into the
    // second.
    host_.transport.set_ready(false);
    const uint64_t stalled = vexa_sim::now_ms();
    ASSERT_TRUE(run_until([this] { return status() == IntercomStatusErrorTimeout; }, 2000));
    EXPECT_NEAR(static_cast<double>(vexa_sim::now_ms() - stalled), 1000.0, 5.0);
    ASSERT_TRUE(run_until([&] { return sent != 99; }, 10));
    // 2 * 1019 = 2038: the stalled second chunk counts as sent because it was already handed to
    // the link.
    EXPECT_EQ(sent, 2u * 1019);

    host_.transport.set_ready(true);
    run_for(20);
    // Once the line is ready again, the rest of the second frame goes out and no third frame
    // follows.
    EXPECT_EQ(device_frames().size(), frames_before + 2);
    EXPECT_EQ(frames_got, 2u) << "the second frame arrives intact";
    // The host's side stays Ok, since both frames it received were whole.
    EXPECT_EQ(link_.status(), LinkStatus::Ok);
}

TEST_F(IntercomService, HostHoldingClearToSendEndsTheLinkWithATimeout) {
    sync();
    link_.open_channel(ChannelId::Cli, [](auto) {});
    IntercomChannel* cli = device_opens(IntercomChannelIdCli);
    ASSERT_TRUE(run_until([this] { return link_.peer_ready(ChannelId::Cli); }, 100));
    // Clear-to-send is held low before the send, so the frame cannot leave.
    host_.transport.set_ready(false);
    const std::vector<uint8_t> data = numbered(100, 0);
    size_t sent = 0;
    ASSERT_TRUE(on_device([&] { sent = intercom_tx(cli, data.data(), data.size(), kForever); }));
    EXPECT_EQ(sent, 100u) << "handed to the link before the transfer stalled";
    const uint64_t start = vexa_sim::now_ms();
    ASSERT_TRUE(run_until([this] { return status() == IntercomStatusErrorTimeout; }, 2000));
    EXPECT_GE(vexa_sim::now_ms() - start, 999u);
    EXPECT_TRUE(log_has_in_order(
        {"Other side is not responding", "Unrecoverable error encountered. Suspending service..."}));

    // Once the link has failed, a sender is told at once that nothing went out, whatever its timeout.
    for (const uint32_t timeout : {300u, kForever}) {
        uint32_t took = 0;
        ASSERT_TRUE(on_device([&] {
            const uint32_t begin = vexa_sim::tick();
            sent = intercom_tx(cli, data.data(), data.size(), timeout);
            took = vexa_sim::tick() - begin;
        }));
        EXPECT_EQ(sent, 0u);
        EXPECT_LE(took, 1u);
    }
}

// Everyone waiting when the link fails is let go at the failure: a sender between two chunks with the
// frame stuck in flight, an opener behind that frame, and a sender whose channel the peer never opened.
TEST_F(IntercomService, SendersWaitingWhenTheLinkFailsAreLetGo) {
    sync();
    link_.open_channel(ChannelId::Cli, [](auto) {});
    IntercomChannel* cli = device_opens(IntercomChannelIdCli);
    IntercomChannel* ble = device_opens(IntercomChannelIdBle);
    ASSERT_TRUE(run_until([this] { return link_.peer_ready(ChannelId::Cli); }, 100));
    run_for(5);
    host_.transport.set_ready(false);

    const std::vector<uint8_t> data = numbered(2500, 0);
    size_t two_chunks = 99;
    IntercomChannel* opened = nullptr;
    size_t unannounced = 99;
    std::vector<uint64_t> done_ms;
    const uint64_t start = vexa_sim::now_ms();
    // tx_started counts frames put on the wire; a change shows the first chunk is in flight.
    const uint32_t frames_before = intercom_->tx_started;
    vexa_sim::spawn("two_chunks", [&] {
        two_chunks = intercom_tx(cli, data.data(), data.size(), kForever);
        done_ms.push_back(vexa_sim::now_ms() - start);
    });
    // Its first chunk in flight before the others come: they are equal tasks, which a seed may run in
    // any order, and an opener that came first would put its own frame ahead.
    ASSERT_TRUE(run_until([&] { return intercom_->tx_started != frames_before; }, 100));
    vexa_sim::spawn("opener", [&] {
        opened = intercom_channel_open(intercom_, IntercomChannelIdSlInfo, nullptr, nullptr);
        done_ms.push_back(vexa_sim::now_ms() - start);
    });
    vexa_sim::spawn("unannounced", [&] {
        unannounced = intercom_tx(ble, data.data(), 10, kForever);
        done_ms.push_back(vexa_sim::now_ms() - start);
    });
    ASSERT_TRUE(run_until([&] { return done_ms.size() == 3; }, 2000));
    EXPECT_EQ(status(), IntercomStatusErrorTimeout);
    // All three return between 1000 and 1005 ms: at the link failure, neither earlier nor much
    // later.
    for (const uint64_t at : done_ms) {
        EXPECT_GE(at, 1000u) << "waited for the link";
        EXPECT_LE(at, 1005u) << "let go at its failure";
    }
    // The chunk in flight counts as sent; the second chunk does not.
    EXPECT_EQ(two_chunks, 1019u);
    // The open still returns the channel's slot even though its announcement could not go out.
    EXPECT_EQ(opened, &intercom_->channels[IntercomChannelIdSlInfo]);
    EXPECT_EQ(unannounced, 0u);
}

// A finite send whose deadline passes while the frame is in flight hands over the first chunk only, and
// the link, which did not fail, carries just that.
TEST_F(IntercomService, SendWhoseDeadlinePassesBetweenChunksReturnsWhatWentOut) {
    sync();
    std::vector<std::vector<uint8_t>> got;
    link_.open_channel(ChannelId::Cli,
                       [&](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); });
    IntercomChannel* cli = device_opens(IntercomChannelIdCli);
    ASSERT_TRUE(run_until([this] { return link_.peer_ready(ChannelId::Cli); }, 100));
    run_for(5);
    host_.transport.set_ready(false);
    const std::vector<uint8_t> data = numbered(2500, 0);
    size_t sent = 0;
    uint32_t took = 0;
    ASSERT_TRUE(on_device([&] {
        const uint32_t begin = vexa_sim::tick();
        // The first chunk is handed over at once; the second waits on the stalled frame until the
        // 50-tick deadline passes.
        sent = intercom_tx(cli, data.data(), data.size(), 50);
        took = vexa_sim::tick() - begin;
    }));
    EXPECT_EQ(sent, 1019u);
    EXPECT_GE(took, 50u);
    EXPECT_LE(took, 52u);
    // 200 ms more of stall keeps the total under the 1000 ms transfer timeout, so the link does
    // not fail.
    run_for(200);
    host_.transport.set_ready(true);
    ASSERT_TRUE(run_until([&] { return !got.empty(); }, 100));
    run_for(50);
    // Only the first chunk reached the host; the second was never handed over.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::vector<uint8_t>(data.begin(), data.begin() + 1019));
    EXPECT_EQ(status(), IntercomStatusOk);
}

// A host that stops part-way into a frame right after another one (a stray byte, a reset mid-frame):
// a link error like a corrupt frame, not a watchdog crash.
struct Incomplete {
    const char* name;
    size_t extra_bytes;  // of the next frame, after a whole one
};

void PrintTo(const Incomplete& incomplete, std::ostream* out) {
    *out << incomplete.name;
}

class IntercomServiceIncomplete : public IntercomService, public ::testing::WithParamInterface<Incomplete> {};

TEST_P(IntercomServiceIncomplete, IsALinkErrorAndTheDeviceRunsOn) {
    sync();
    // Static because the receive callback is a capture-free function pointer.
    static int frames = 0;
    device_opens(IntercomChannelIdSlInfo, [](const void*, size_t, void*) { frames++; });
    run_for(5);
    vexa_host::FrameBytes frame;
    vexa_host::encode_frame(frame, IntercomChannelIdSlInfo, std::vector<uint8_t>{1, 2, 3});
    std::vector<uint8_t> bytes(frame.begin(), frame.end());
    // After the whole frame come extra_bytes of 0x5A, the start of a frame that never completes.
    bytes.resize(bytes.size() + GetParam().extra_bytes, 0x5A);
    host_.transport.write(bytes);
    const uint64_t start = vexa_sim::now_ms();
    ASSERT_TRUE(run_until([this] { return status() == IntercomStatusErrorFraming; }, 1000));
    // The framing error must come within 600 ms of the write.
    EXPECT_LE(vexa_sim::now_ms() - start, 600u);
    // The complete frame ahead of the stray bytes is still delivered.
    EXPECT_EQ(frames, 1);
    run_for(2000);
    EXPECT_TRUE(log_has_in_order({"Incomplete frame received", "Corrupt frame received",
                                  "Unrecoverable error encountered. Suspending service..."}));
    // The watchdog did not stop the system while the receive thread was halted.
    EXPECT_FALSE(logged("Stop condition reached"));
    const TaskHandle_t rx = static_cast<TaskHandle_t>(vexa_thread_get_id(intercom_->rx_thread));
    EXPECT_EQ(eTaskGetState(rx), eSuspended);
    EXPECT_TRUE(on_device([] { vexa_delay_ms(10); }, 100)) << "the device runs on";
}

INSTANTIATE_TEST_SUITE_P(Frames, IntercomServiceIncomplete,
                         ::testing::Values(Incomplete{"StrayByte", 1}, Incomplete{"CutOffByAReset", 500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntercomService, FramesOutsideTheLimitsAreDroppedAndTheLinkStaysUp) {
    sync();
    std::vector<void*> contexts;
    IntercomRxCallback count = [](const void*, size_t, void* context) {
        // The context is the vector itself, so each call records the pointer it was handed.
        static_cast<std::vector<void*>*>(context)->push_back(context);
    };
    device_opens(IntercomChannelIdInput, count, &contexts);
    struct Case {
        uint8_t channel;
        std::vector<uint8_t> payload;
        const char* warning;  // nullptr: ignored without a word
    };
    // Each frame breaks one limit: a channel past the table, a Meta frame that is not 2 bytes, a
    // ChannelReady for Meta itself or an unknown id, an unknown Meta kind that is ignored
    // silently, and data for a channel with no receiver.
    const Case cases[] = {
        {12, {1}, "Frame on channel 12 dropped"},
        {255, {1}, "Frame on channel 255 dropped"},
        {11, {0, 4, 0}, "Meta frame of 3 bytes dropped"},
        {11, {0}, "Meta frame of 1 bytes dropped"},
        {11, {0, 11}, "ChannelReady for channel 11 dropped"},
        {11, {0, 200}, "ChannelReady for channel 200 dropped"},
        {11, {5, 4}, nullptr},
        {10, {1, 2}, "rx_callback==NULL, other side sent data"},
    };
    for (const Case& c : cases) {
        LogCapture::instance().clear();
        vexa_host::FrameBytes frame;
        vexa_host::encode_frame(frame, c.channel, c.payload);
        host_.transport.write(frame);
        run_for(5);
        const std::string log = LogCapture::instance().text();
        if (c.warning != nullptr) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("IntercomChannel"), std::string::npos) << log;
        }
        // None of these frames ends the link.
        EXPECT_EQ(status(), IntercomStatusOk);
    }
    link_.open_channel(ChannelId::Input, [](auto) {});
    link_.send(ChannelId::Input, std::vector<uint8_t>{1, 2, 3});
    ASSERT_TRUE(run_until([&] { return contexts.size() == 1; }, 100));
    // A valid frame sent afterwards still reaches the receiver, with the context given at open.
    EXPECT_EQ(contexts[0], &contexts);
}

TEST_F(IntercomService, ReopeningAChannelSwitchesReceiverAndContextTogether) {
    sync();
    std::vector<std::pair<int, void*>> calls;
    // Static so the capture-free callbacks can reach this test's vector.
    static std::vector<std::pair<int, void*>>* record = &calls;
    int first = 0;
    int second = 0;
    IntercomRxCallback one = [](const void*, size_t, void* context) { record->push_back({1, context}); };
    IntercomRxCallback two = [](const void*, size_t, void* context) { record->push_back({2, context}); };
    device_opens(IntercomChannelIdSlInfo, one, &first);
    link_.open_channel(ChannelId::SlInfo, [](auto) {});
    link_.send(ChannelId::SlInfo, std::vector<uint8_t>{1});
    ASSERT_TRUE(run_until([&] { return calls.size() == 1; }, 100));
    // Reopened with a new callback and context; the next frame must use both new values, never a
    // mix.
    device_opens(IntercomChannelIdSlInfo, two, &second);
    link_.send(ChannelId::SlInfo, std::vector<uint8_t>{2});
    ASSERT_TRUE(run_until([&] { return calls.size() == 2; }, 100));
    EXPECT_EQ(calls[0], (std::pair<int, void*>{1, &first}));
    EXPECT_EQ(calls[1], (std::pair<int, void*>{2, &second}));
}

TEST_F(IntercomService, CorruptFrameParksBothThreadsAndTheDeviceRunsOn) {
    sync();
    IntercomChannel* lights = device_opens(IntercomChannelIdStatusLights, [](const void*, size_t, void*) {});
    link_.open_channel(ChannelId::StatusLights, [](auto) {});
    ASSERT_TRUE(run_until([this] { return link_.peer_ready(ChannelId::StatusLights); }, 100));
    run_for(5);
    vexa_host::FrameBytes frame;
    vexa_host::encode_frame(frame, 3, std::vector<uint8_t>(12, 0x42));
    // Flips a bit in payload byte 2 (frame byte 5, after the 3-byte header): 0x42 ^ 0x10 = 0x52,
    // which the logged dump shows.
    frame[5] ^= 0x10;
    host_.transport.write(frame);
    ASSERT_TRUE(run_until([this] { return status() == IntercomStatusErrorFraming; }, 100));
    run_for(2000);  // well past the watchdog's 900 ms: no crash
    EXPECT_TRUE(
        log_has_in_order({"Corrupt frame received", "chan : 3\r\nsize : 12\r\ndata : \r\n42 42 52 42 42 42 ",
                          "Unrecoverable error encountered. Suspending service..."}));
    EXPECT_EQ(LogCapture::instance().text().find("Stop condition reached"), std::string::npos);
    // Both the service thread and the receive thread are looked up by task handle and must be
    // suspended.
    for (VexaThread* thread : {service_, intercom_->rx_thread}) {
        ASSERT_NE(thread, nullptr);
        TaskHandle_t task = static_cast<TaskHandle_t>(vexa_thread_get_id(thread));
        EXPECT_EQ(eTaskGetState(task), eSuspended) << pcTaskGetName(task);
    }

    // The transmit frame is still free, but a sender is told at once that nothing goes out.
    const size_t frames = device_frames().size();
    size_t sent = 1;
    uint32_t took = 0;
    ASSERT_TRUE(on_device([&] {
        static const uint8_t byte = 1;
        const uint32_t begin = vexa_sim::tick();
        sent = intercom_tx(lights, &byte, 1, 100);
        took = vexa_sim::tick() - begin;
    }));
    EXPECT_EQ(sent, 0u);
    EXPECT_LE(took, 1u);
    run_for(10);
    EXPECT_EQ(device_frames().size(), frames);
}

// A failure published while a receiver runs does not cut the receiver short: the receive thread parks
// once the callback has returned, with the watchdog disarmed, and the device runs on.
TEST_F(IntercomService, ReceiveThreadParksOnlyAfterTheRunningCallback) {
    sync();
    static bool callback_done = false;
    static bool callback_started = false;
    device_opens(IntercomChannelIdSlInfo, [](const void*, size_t, void*) {
        callback_started = true;
        // Blocks 600 ms, longer than the time left before the transfer timeout.
        vexa_delay_ms(600);
        callback_done = true;
    });
    IntercomChannel* cli = device_opens(IntercomChannelIdCli);
    link_.open_channel(ChannelId::SlInfo, [](auto) {});
    link_.open_channel(ChannelId::Cli, [](auto) {});
    ASSERT_TRUE(run_until([this] { return link_.peer_ready(ChannelId::Cli); }, 100));
    run_for(5);

    // A frame that cannot leave: the transfer times out 1000 ms later, while the receiver below runs.
    host_.transport.set_ready(false);
    const uint8_t byte = 1;
    // Returns once the byte is handed to the link; the frame then stalls.
    ASSERT_TRUE(on_device([&] { intercom_tx(cli, &byte, 1, kForever); }));
    run_for(700);
    // 700 ms into the stall the host sends, so the callback runs from about 700 to 1300 ms while
    // the timeout falls at about 1000 ms.
    link_.send(ChannelId::SlInfo, std::vector<uint8_t>{9});
    ASSERT_TRUE(run_until([] { return callback_started; }, 100));
    ASSERT_TRUE(run_until([this] { return status() == IntercomStatusErrorTimeout; }, 1000));
    EXPECT_FALSE(callback_done) << "the failure came while the receiver ran";
    ASSERT_TRUE(run_until([] { return callback_done; }, 1000));
    run_for(2000);
    EXPECT_FALSE(logged("Stop condition reached"));
    const TaskHandle_t rx = static_cast<TaskHandle_t>(vexa_thread_get_id(intercom_->rx_thread));
    // The receive thread suspended itself after the callback returned, and the watchdog did not
    // stop the system.
    EXPECT_EQ(eTaskGetState(rx), eSuspended);
}

TEST_F(IntercomService, WatchdogFires900msAfterTheLastArm) {
    // The body runs in a child process whose stderr must show the timing line followed by the stop
    // message, and the child must halt.
    EXPECT_EXIT(
        {
            sync();
            IntercomWatchdog* watchdog = nullptr;
            on_device([&] {
                watchdog = static_cast<IntercomWatchdog*>(vexa_record_open("intercom_watchdog"));
                // Armed, then armed again 800 ms later; the deadline moves to 900 ms after the
                // second arm, which the regex accepts as 900 or 901.
                intercom_watchdog_arm(watchdog);
            });
            run_for(800);
            on_device([&] { intercom_watchdog_arm(watchdog); });
            const uint64_t rearmed = vexa_sim::now_ms();
            run_until([] { return logged("Stop condition reached"); }, 2000);
            fprintf(stderr, "FIRED AFTER %llu MS\n",
                    static_cast<unsigned long long>(vexa_sim::now_ms() - rearmed));
            LogCapture::instance().echo(true);
            run_for(1000);
        },
        vexa_test::halted(), "FIRED AFTER 90[01] MS\n(.|\n)*Stop condition reached");
}

TEST_F(IntercomService, WatchdogArmedAndDisarmedNeverFires) {
    sync();
    on_device([] {
        IntercomWatchdog* watchdog = static_cast<IntercomWatchdog*>(vexa_record_open("intercom_watchdog"));
        // Disarming an unarmed watchdog does no harm, and the final disarm keeps it from firing
        // during 2000 ms.
        intercom_watchdog_disarm(watchdog);
        intercom_watchdog_arm(watchdog);
        intercom_watchdog_disarm(watchdog);
    });
    run_for(2000);
    EXPECT_FALSE(logged("Stop condition reached"));
}

TEST_F(IntercomService, ReceiverBlockingForASecondStopsTheSystem) {
    // A receiver blocking 1000 ms outlasts the 900 ms watchdog; the stop log holds the dump of the
    // Matter frame, channel 8 with 538 bytes, with its data hidden.
    EXPECT_EXIT(
        {
            LogCapture::instance().echo(true);
            sync();
            device_opens(IntercomChannelIdMatter, [](const void*, size_t, void*) { vexa_delay_ms(1000); });
            link_.open_channel(ChannelId::Matter, [](auto) {});
            link_.send(ChannelId::Matter, std::vector<uint8_t>(538, 0x77));
            run_for(3000);
        },
        vexa_test::halted(),
        "Stop condition reached.*chan : 8\r\nsize : 538\r\ndata : \\(not shown\\).*Stop condition reached");
}

}  // namespace
