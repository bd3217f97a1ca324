// The station's data path on the booted board: the TCP/IP thread from its start hook, "WifiSrv", the
// host library at the far end of USART0 with channels WifiControl and WifiData, and the network
// processor's air, in virtual time. Frames from the air reach the host or lwIP, the host's and lwIP's
// frames reach the air.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
}

#include "core/kernel.h"
#include "core/log.h"
#include "core_test_support.h"
#include "intercom.h"
#include "intercom_host_wifi.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "wifi_data_board.h"

namespace {

using core_test::LogCapture;
using vexa_host::ChannelId;
using vexa_host::WifiRequestType;
using vexa_host::WifiStatus;
using namespace wifi_data_test;

size_t advertisements_sent() {
    size_t count = 0;
    for (const auto& sent : vexa_nwp::sent_frames()) count += is_icmpv6(sent.bytes, 136);
    return count;
}

bool logged(const char* text) {
    return LogCapture::instance().text().find(text) != std::string::npos;
}

size_t count_logged(const char* text) {
    const std::string all = LogCapture::instance().text();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
}

// Runs body as a task with lwIP's core lock held, as code outside the TCP/IP thread must.
void with_core_lock(const std::function<void(struct netif*)>& body) {
    ASSERT_TRUE(vexa_sim::run_task([&] {
        LOCK_TCPIP_CORE();
        body(netif_default);
        UNLOCK_TCPIP_CORE();
    }));
}

// The process's resident memory, in bytes.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

uint8_t address_state() {
    uint8_t state = 0xFF;
    with_core_lock([&](struct netif* netif) { state = netif_ip6_addr_state(netif, 0); });
    return state;
}

class WifiData : public ::testing::Test {
protected:
    void power_up() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(board_.power_up());
    }
    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return board_.run_until(done, timeout_ms);
    }
    void run_for(uint32_t ms) { board_.run_for(ms); }
    void send_connect() { ASSERT_TRUE(board_.send_connect()); }
    void send_request(WifiRequestType type) { ASSERT_TRUE(board_.send_request(type)); }
    std::optional<vexa_host::WifiResponse> answer(WifiRequestType type, uint32_t timeout_ms) {
        return board_.answer(type, timeout_ms);
    }
    void connect() { ASSERT_TRUE(board_.connect()); }
    // The up has made the address tentative and waits for duplicate-address detection.
    bool tentative() {
        return run_until([] { return logged("Netif ipv6 addr status changed: 0x08"); }, 5000);
    }
    // From a Connect's join on: the up's answer waits for detection (about a second) and the link-local
    // address it logs is the valid one.
    void expect_up_ends_once_the_address_is_valid() {
        ASSERT_TRUE(tentative());
        const uint64_t since = vexa_sim::now_ms();
        ASSERT_TRUE(answer(WifiRequestType::Connect, 5000));
        EXPECT_GE(vexa_sim::now_ms() - since, 900u);
        const std::string log = LogCapture::instance().text();
        const size_t valid = log.find("IPv6 address is valid");
        ASSERT_NE(valid, std::string::npos);
        EXPECT_GT(log.find(kLinkLocalLine), valid);
    }
    // The station's own probe is on the air (where its echo would come back from).
    bool probing() {
        return run_until(
            [] {
                for (const auto& sent : vexa_nwp::sent_frames())
                    if (is_icmpv6(sent.bytes, 135)) return true;
                return false;
            },
            5000);
    }

    WifiDataBoard board_;
    intercom_test::Host& host_ = board_.host;
    std::vector<vexa_host::WifiResponse>& responses_ = board_.responses;
    std::vector<Bytes>& payloads_ = board_.payloads;
    std::vector<Bytes>& frames_ = board_.frames;
};

// The radio's buffer holds 0xA5 after a short frame; the host must see zeros there. A descriptor that
// claims more than the buffer holds is cut to the buffer.
TEST_F(WifiData, ShortFramesReachTheHostAs60BytesWithAZeroTail) {
    power_up();
    connect();
    const Bytes arp = arp_request();
    const Bytes claims_more = ipv4_frame(100);
    vexa_nwp::inject_frame(arp);
    vexa_nwp::inject_frame_misdescribed(claims_more, 1514);
    ASSERT_TRUE(run_until([this] { return payloads_.size() == 2; }, 1000));
    Bytes padded = arp;
    padded.resize(60, 0);
    EXPECT_EQ(payloads_[0], padded);
    EXPECT_EQ(payloads_[1], claims_more);
}

// 1514 bytes leave the device as 1019 + 495; the host's reassembly, by the IPv4 total length, gives the
// frame back whole, and the 1019-byte frame that follows stays one frame. IPv6 never reaches the host.
TEST_F(WifiData, LongFrameSpansTwoLinkFramesAndIsJoinedByItsLength) {
    power_up();
    connect();
    const Bytes full = ipv4_frame(1514);
    const Bytes exactly_one = ipv4_frame(1019);
    vexa_nwp::inject_frame(dad_probe(kSolicitedNodeMac, kPeerMac));
    vexa_nwp::inject_frame(full);
    vexa_nwp::inject_frame(exactly_one);
    ASSERT_TRUE(run_until([this] { return frames_.size() == 2; }, 1000));
    ASSERT_EQ(payloads_.size(), 3u);
    EXPECT_EQ(payloads_[0].size(), 1019u);
    EXPECT_EQ(payloads_[1].size(), 495u);
    EXPECT_EQ(frames_[0], full);
    EXPECT_EQ(frames_[1], exactly_one);
}

// The duplicate-address filter: the station's own probe coming back while its address is tentative
// would make lwIP give the address up. A probe that passes reaches lwIP, which answers it with an
// advertisement and, while the address is tentative, gives the address up.
TEST_F(WifiData, DuplicateAddressFilterDropsOnlyTheOwnProbeWhileTentative) {
    struct Case {
        const char* name;
        Mac destination, source;
        bool preferred;  // the probe arrives after detection ended, else during it
        bool dropped;
    };
    const Case cases[] = {
        {"own probe back while tentative", kSolicitedNodeMac, kStationMac, false, true},
        {"another station's probe while tentative", kSolicitedNodeMac, kPeerMac, false, false},
        {"own source to the own MAC while tentative", kStationMac, kStationMac, false, false},
        {"own probe back once preferred", kSolicitedNodeMac, kStationMac, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                power_up();
                send_connect();
                if (!probing()) _exit(10);
                if (c.preferred && !answer(WifiRequestType::Connect, 5000)) _exit(11);
                const size_t advertised = advertisements_sent();
                LogCapture::instance().clear();
                vexa_nwp::inject_frame(dad_probe(c.destination, c.source));
                run_for(50);
                if (logged("Dropping packet") != c.dropped) _exit(12);
                if (!answer(WifiRequestType::Connect, 5000)) _exit(13);
                run_for(50);
                const uint8_t state = address_state();
                if (c.dropped && state != 0x30) _exit(14);
                if (!c.dropped && !c.preferred && (state != 0x40 || !logged("Duplicate IPv6 address")))
                    _exit(15);
                if ((advertisements_sent() > advertised) == c.dropped) _exit(16);
                _exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}

// lwIP builds a UDP datagram from a payload it may not write into as a header buffer chained to the
// payload buffer; the radio gets it as one frame.
TEST_F(WifiData, ChainedDatagramLeavesAsOneFrame) {
    power_up();
    connect();
    Bytes payload(300);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i ^ 0x5A);
    err_t sent = ERR_VAL;
    with_core_lock([&](struct netif* netif) {
        struct udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
        struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(payload.size()), PBUF_REF);
        p->payload = payload.data();
        ip_addr_t all_nodes;
        ipaddr_aton("ff02::1", &all_nodes);
        // A reference buffer has no room in front: the headers go into a buffer of their own.
        sent = udp_sendto_if(pcb, p, &all_nodes, 5683, netif);
        pbuf_free(p);
        udp_remove(pcb);
    });
    ASSERT_EQ(sent, ERR_OK);
    // The datagram whole, once it has taken the air.
    Bytes frame;
    ASSERT_TRUE(run_until(
        [&] {
            for (const auto& sent_frame : vexa_nwp::sent_frames())
                if (sent_frame.bytes.size() == 14 + 40 + 8 + payload.size()) frame = sent_frame.bytes;
            return !frame.empty();
        },
        1000));
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), (Bytes{0x33, 0x33, 0, 0, 0, 1}));
    EXPECT_EQ(Bytes(frame.begin() + 6, frame.begin() + 12), Bytes(kStationMac.begin(), kStationMac.end()));
    EXPECT_EQ(frame[14 + 6], 17);  // UDP
    EXPECT_EQ(frame[14 + 40 + 2] << 8 | frame[14 + 40 + 3], 5683);
    EXPECT_EQ(Bytes(frame.end() - static_cast<long>(payload.size()), frame.end()), payload);
}

// The up returns once duplicate-address detection has made the link-local address from the MAC usable.
TEST_F(WifiData, UpWaitsUntilTheLinkLocalAddressIsValid) {
    power_up();
    send_connect();
    expect_up_ends_once_the_address_is_valid();
    EXPECT_FALSE(logged("IPv6 configuration failed"));
    EXPECT_EQ(address_state(), 0x30);
}

// With the link lost during detection the address stays tentative: the up gives up after 5000 ms and
// the link counts as up anyway.
TEST_F(WifiData, UpWithoutAUsableAddressReturnsAfter5000Ms) {
    power_up();
    send_connect();
    ASSERT_TRUE(tentative());
    const uint64_t since = vexa_sim::now_ms();
    with_core_lock([](struct netif* netif) { netif_set_link_down(netif); });
    auto answered = answer(WifiRequestType::Connect, 8000);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, WifiStatus::Ok);
    const uint64_t waited = vexa_sim::now_ms() - since;
    EXPECT_GE(waited, 4990u);
    EXPECT_LE(waited, 5100u);
    const std::string log = LogCapture::instance().text();
    const size_t warned = log.find("IPv6 configuration failed in 5000 ms, continuing anyway");
    ASSERT_NE(warned, std::string::npos);
    EXPECT_GT(log.find(kLinkLocalLine), warned);
}

// An address that becomes valid after an up stopped waiting (here twice, so the second release finds
// the semaphore full) must not end the next up's wait before its own address is valid.
TEST_F(WifiData, LateReleaseDoesNotEndTheNextUpEarly) {
    power_up();
    send_connect();
    ASSERT_TRUE(tentative());
    with_core_lock([](struct netif* netif) { netif_set_link_down(netif); });
    // Hold the stack across the timeout, then let the address become valid before the up has removed
    // its status callback.
    run_for(4900);
    vexa_sim::spawn("LateRelease", [] {
        LOCK_TCPIP_CORE();
        vexa_delay_ms(200);
        netif_ip6_addr_set_state(netif_default, 0, IP6_ADDR_PREFERRED);
        netif_ip6_addr_set_state(netif_default, 0, IP6_ADDR_DEPRECATED);
        UNLOCK_TCPIP_CORE();
    });
    ASSERT_TRUE(answer(WifiRequestType::Connect, 1000));
    ASSERT_TRUE(logged("IPv6 configuration failed"));

    send_request(WifiRequestType::Disconnect);
    ASSERT_TRUE(answer(WifiRequestType::Disconnect, 1000));
    responses_.clear();
    LogCapture::instance().clear();
    send_connect();
    expect_up_ends_once_the_address_is_valid();
}

// Each host payload is one raw frame for the radio; what the radio refuses is counted and logged, and the
// bridge goes on.
TEST_F(WifiData, HostFramesGoToTheAirAndRefusalsAreCounted) {
    power_up();
    connect();
    const Bytes small = arp_request();
    const Bytes largest = ipv4_frame(1019);
    ASSERT_EQ(host_.link.send(ChannelId::WifiData, small), small.size());
    ASSERT_EQ(host_.link.send(ChannelId::WifiData, largest), largest.size());
    auto on_air = [](const Bytes& frame) {
        for (const auto& sent : vexa_nwp::sent_frames())
            if (sent.bytes == frame) return true;
        return false;
    };
    ASSERT_TRUE(run_until([&] { return on_air(small) && on_air(largest); }, 1000));

    vexa_nwp::set_radio_refuses(true);
    ASSERT_EQ(host_.link.send(ChannelId::WifiData, small), small.size());
    ASSERT_EQ(host_.link.send(ChannelId::WifiData, small), small.size());
    ASSERT_TRUE(run_until([] { return logged("Dropped packet (2 total), reason: 0x1"); }, 1000));
    EXPECT_TRUE(logged("Dropped packet (1 total), reason: 0x1"));
    vexa_nwp::set_radio_refuses(false);
    const Bytes after = ipv4_frame(80);
    ASSERT_EQ(host_.link.send(ChannelId::WifiData, after), after.size());
    EXPECT_TRUE(run_until([&] { return on_air(after); }, 1000));
    EXPECT_EQ(host_.link.status(), vexa_host::LinkStatus::Ok);
}

// A start that failed before the interface was added: the up and down hooks refuse, and frames that a
// join of someone else's (a test command's) lets in are dropped with one Warn a second.
TEST_F(WifiData, WithoutTheInterfaceHooksRefuseAndFramesAreDropped) {
    vexa_nwp::fail_next("sl_wifi_get_mac_address", 1);
    power_up();
    ASSERT_TRUE(logged("Failed to initialise Wifi: 1"));
    send_connect();
    auto connected = answer(WifiRequestType::Connect, 5000);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->status, WifiStatus::Error);
    EXPECT_TRUE(logged("No network interface to bring up"));
    send_request(WifiRequestType::Disconnect);
    auto disconnected = answer(WifiRequestType::Disconnect, 1000);
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->status, WifiStatus::Error);
    EXPECT_TRUE(vexa_nwp::calls_of("sl_wifi_connect").empty());

    sl_status_t joined = SL_STATUS_FAIL;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        sl_wifi_client_configuration_t client{};
        std::memcpy(client.ssid.value, "Home", 4);
        client.ssid.length = 4;
        joined = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &client, 5000);
    }));
    ASSERT_EQ(joined, SL_STATUS_OK);
    for (int i = 0; i < 5; ++i) {
        vexa_nwp::inject_frame(dad_probe(kSolicitedNodeMac, kPeerMac));
        vexa_nwp::inject_frame(arp_request());
    }
    run_for(500);
    EXPECT_EQ(count_logged("No network interface yet"), 1u);
    vexa_nwp::inject_frame(arp_request(), vexa_sim::now_ms() + 1000);
    run_for(1100);
    EXPECT_EQ(count_logged("No network interface yet"), 2u);
    EXPECT_TRUE(logged("No network interface yet, 10 frames dropped"));
    EXPECT_TRUE(payloads_.empty());
}

TEST_F(WifiData, AccessPointHooksAreNotSupported) {
    power_up();
    vexa_nwp::clear_calls();
    std::array<sl_status_t, 4> results{};
    ASSERT_TRUE(vexa_sim::run_task([&] {
        results = {sl_net_wifi_ap_init(SL_NET_WIFI_AP_1_INTERFACE, nullptr, nullptr, nullptr),
                   sl_net_wifi_ap_up(SL_NET_WIFI_AP_1_INTERFACE, SL_NET_PROFILE_ID_0),
                   sl_net_wifi_ap_down(SL_NET_WIFI_AP_1_INTERFACE),
                   sl_net_wifi_ap_deinit(SL_NET_WIFI_AP_1_INTERFACE)};
    }));
    EXPECT_EQ(results, (std::array<sl_status_t, 4>{15, 15, 15, 15}));
    EXPECT_TRUE(vexa_nwp::calls().empty());
}

}  // namespace

namespace {

// A long day of bridged traffic in small: what the model keeps of the frames and calls is bounded, so a
// flood of full-size frames through the bridge, half each way, leaves the process's memory where it was
// once the bridge had carried its first frames (unbounded, the capture alone grew by a frame's size per
// frame). The test host's record of the wire is the test's own and is dropped as it goes.
TEST_F(WifiData, FloodOfBridgedFramesLeavesMemoryFlat) {
#if VEXA_SANITIZE
    // The sanitizer keeps every freed block in its quarantine (256 MB), so resident memory measures it.
    GTEST_SKIP() << "resident memory is the sanitizer's quarantine here";
#endif
    power_up();
    connect();
    std::atomic<size_t> on_air{0};
    size_t at_host = 0;
    vexa_nwp::set_frame_sink([&](const uint8_t*, size_t) { ++on_air; });
    board_.on_frame = [&](std::span<const uint8_t>) { ++at_host; };
    const Bytes frame = ipv4_frame(1019);  // one link frame each way
    constexpr size_t kInFlight = 16;       // the air keeps at most 32 frames waiting for the device
    size_t sent = 0, injected = 0;
    auto bridge = [&](size_t each_way) {
        while (on_air < each_way || at_host < each_way) {
            while (sent < each_way && sent - on_air < kInFlight) {
                ASSERT_EQ(host_.link.send(ChannelId::WifiData, frame), frame.size());
                ++sent;
            }
            while (injected < each_way && injected - at_host < kInFlight) {
                ASSERT_TRUE(vexa_nwp::inject_frame(frame));
                ++injected;
            }
            const size_t before = on_air + at_host;
            ASSERT_TRUE(run_until([&] { return on_air + at_host > before; }, 1000))
                << on_air << " frames on the air, " << at_host << " at the host";
            host_.recorder.bytes.clear();
        }
    };
    bridge(500);
    const size_t start = resident_bytes();
    bridge(3500);
    const size_t end = resident_bytes();
    RecordProperty("resident_kib_start", static_cast<int>(start / 1024));
    RecordProperty("resident_kib_end", static_cast<int>(end / 1024));
    EXPECT_LT(end, start + 2 * 1024 * 1024) << "from " << start / 1024 << " KiB to " << end / 1024 << " KiB";
    EXPECT_EQ(host_.link.status(), vexa_host::LinkStatus::Ok);
}

}  // namespace
