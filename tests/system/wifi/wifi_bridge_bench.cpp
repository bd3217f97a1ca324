// The frame bridge's throughput each way and the ping round trip, on the booted board in virtual time:
// 1514-byte IPv4 frames from the air to the host (two link frames each), 1019-byte frames from the host
// to the air (the largest a host frame may be), each in simulated and in wall time, next to what the
// link's 1,119,500 payload bytes per second allow; then ICMPv6 echoes from a neighbour on the air to
// the device's link-local address, answered by lwIP, in simulated time.
// `wifi_bridge_bench [frames]` (2000 each way unless given).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "wifi_data_board.h"

namespace {

using namespace wifi_data_test;

constexpr double kLinkBytesPerSecond = 11250000.0 / 10;  // 8N1 at 11,250,000 baud
constexpr double kLinkFrame = 1024;
constexpr size_t kInFlight = 16;  // the air keeps at most 32 frames waiting for the device

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, size_t frames, uint64_t simulated_ms, double wall_s, double link_frames_each) {
    const double limit = kLinkBytesPerSecond / (kLinkFrame * link_frames_each);
    const double simulated = static_cast<double>(frames) * 1000.0 / static_cast<double>(simulated_ms);
    std::printf(
        "%s: %zu frames in %llu ms simulated (%.1f frames/s, %.1f%% of the link's %.1f), %.2f s wall "
        "(%.1f frames/s)\n",
        what, frames, static_cast<unsigned long long>(simulated_ms), simulated, 100.0 * simulated / limit,
        limit, wall_s, static_cast<double>(frames) / wall_s);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t frames = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 2000;
    WifiDataBoard board;
    if (!board.power_up() || !board.connect()) {
        std::fprintf(stderr, "wifi_bridge_bench: the board did not join\n");
        return 1;
    }

    // Air to host.
    size_t received = 0;
    board.on_frame = [&](std::span<const uint8_t> frame) { received += frame.size() == 1514; };
    const Bytes long_frame = ipv4_frame(1514);
    size_t injected = 0;
    auto wall = std::chrono::steady_clock::now();
    uint64_t since = vexa_sim::now_ms();
    while (received < frames) {
        while (injected < frames && injected - received < kInFlight) {
            vexa_nwp::inject_frame(long_frame);
            ++injected;
        }
        const size_t before = received;
        if (!board.run_until([&] { return received > before; }, 1000)) {
            std::fprintf(stderr, "wifi_bridge_bench: air to host stalled at %zu frames\n", received);
            return 1;
        }
    }
    report("air to host, 1514 bytes", frames, vexa_sim::now_ms() - since, seconds_since(wall), 2);

    // Host to air.
    std::atomic<size_t> on_air{0};
    vexa_nwp::set_frame_sink([&](const uint8_t*, size_t length) { on_air += length == 1019; });
    const Bytes largest = ipv4_frame(1019);
    size_t queued = 0;
    wall = std::chrono::steady_clock::now();
    since = vexa_sim::now_ms();
    while (on_air < frames) {
        while (queued < frames && queued - on_air < kInFlight) {
            board.host.link.send(vexa_host::ChannelId::WifiData, largest);
            ++queued;
        }
        const size_t before = on_air;
        if (!board.run_until([&] { return on_air > before; }, 1000)) {
            std::fprintf(stderr, "wifi_bridge_bench: host to air stalled at %zu frames\n", on_air.load());
            return 1;
        }
    }
    report("host to air, 1019 bytes", frames, vexa_sim::now_ms() - since, seconds_since(wall), 1);

    // Ping: a neighbour announces its MAC with a solicitation for the device's address, then echoes.
    const std::array<uint8_t, 16> peer{0xFE, 0x80, 0,    0,    0,    0,    0,    0,
                                       0x00, 0x99, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x07};
    const std::array<uint8_t, 16> group{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0x33, 0x44, 0x55};
    Bytes solicitation(32, 0);
    solicitation[0] = 135;
    std::copy(kStationAddress.begin(), kStationAddress.end(), solicitation.begin() + 8);
    solicitation[24] = 1;  // source link-layer address option
    solicitation[25] = 1;
    std::copy(kPeerMac.begin(), kPeerMac.end(), solicitation.begin() + 26);
    vexa_nwp::inject_frame(icmpv6_frame(kSolicitedNodeMac, kPeerMac, peer, group, solicitation));
    board.run_for(10);
    std::atomic<size_t> replies{0};
    vexa_nwp::set_frame_sink(
        [&](const uint8_t* data, size_t length) { replies += is_icmpv6(Bytes(data, data + length), 129); });
    constexpr int kPings = 10;
    uint64_t total_us = 0, shortest_us = UINT64_MAX, longest_us = 0;
    for (int i = 0; i < kPings; ++i) {
        Bytes echo(40, 0);
        echo[0] = 128;
        echo[7] = static_cast<uint8_t>(i);
        const size_t before = replies;
        // At a whole millisecond ahead, so that the time it arrives is known to the microsecond.
        const uint64_t sent_ms = vexa_sim::now_ms() + 2;
        vexa_nwp::inject_frame(icmpv6_frame(kStationMac, kPeerMac, peer, kStationAddress, echo), sent_ms);
        if (!board.run_until([&] { return replies > before; }, 1000)) {
            std::fprintf(stderr, "wifi_bridge_bench: echo %d was not answered\n", i);
            return 1;
        }
        const uint64_t rtt_us = vexa_nwp::sent_frames().back().time_us - sent_ms * 1000;
        total_us += rtt_us;
        shortest_us = std::min(shortest_us, rtt_us);
        longest_us = std::max(longest_us, rtt_us);
        board.run_for(10);
    }
    std::printf(
        "ping of the link-local address: %d echoes, round trip %llu/%llu/%llu us simulated "
        "(min/avg/max)\n",
        kPings, static_cast<unsigned long long>(shortest_us),
        static_cast<unsigned long long>(total_us / kPings), static_cast<unsigned long long>(longest_us));
    return 0;
}
