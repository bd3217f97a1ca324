#pragma once

// The booted board for the station's data path: the link services, the TCP/IP thread from its start
// hook and "WifiSrv", the host library at the far end of USART0 with channels WifiControl and WifiData
// (the latter joined back into frames), an open network "Home" on the air, in virtual time. Also the
// Ethernet frames the tests and benchmarks put on the air.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "intercom_host_wifi.h"
#include "intercom_host_wifi_data.h"
#include "intercom_test_board.h"

namespace wifi_data_test {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

constexpr Mac kStationMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr Mac kPeerMac{0x02, 0x99, 0x00, 0x00, 0x00, 0x07};
constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The station's link-local address, fe80::11:22ff:fe33:4455, and its solicited-node group's MAC.
constexpr std::array<uint8_t, 16> kStationAddress{0xFE, 0x80, 0,    0,    0,    0,    0,    0,
                                                  0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
constexpr Mac kSolicitedNodeMac{0x33, 0x33, 0xFF, 0x33, 0x44, 0x55};
constexpr const char* kLinkLocalLine = "IPv6 link-local addr: FE80::11:22FF:FE33:4455";

// A frame of length bytes with a pattern after the header.
Bytes ethernet(const Mac& destination, const Mac& source, uint16_t type, size_t length);
// A 42-byte ARP request from the peer.
Bytes arp_request();
// An IPv4 frame of length bytes from the peer to the station, its total length filled in.
Bytes ipv4_frame(size_t length);
// An ICMPv6 message in an IPv6 frame (hop limit 255), its checksum filled in.
Bytes icmpv6_frame(const Mac& destination, const Mac& source, const std::array<uint8_t, 16>& from,
                   const std::array<uint8_t, 16>& to, const Bytes& message);
// A duplicate-address probe for the station's address: a solicitation from the unspecified address to
// its solicited-node group.
Bytes dad_probe(const Mac& destination, const Mac& source);
bool is_icmpv6(const Bytes& frame, uint8_t type);

class WifiDataBoard {
public:
    // Boots with the station's MAC and "Home" on the air, until the device has announced WifiData and
    // created record "wifi"; false when a step failed.
    bool power_up();

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host, ms); }

    bool send_request(vexa_host::WifiRequestType type);
    bool send_connect();
    // The latest answer of the type, waiting up to timeout_ms for one.
    std::optional<vexa_host::WifiResponse> answer(vexa_host::WifiRequestType type, uint32_t timeout_ms);
    // Joins "Home"; true when the answer was Ok.
    bool connect();

    intercom_test::Host host;
    std::vector<vexa_host::WifiResponse> responses;
    std::vector<Bytes> payloads;  // WifiData as it arrived
    std::vector<Bytes> frames;    // the same, joined into frames
    // Called for each joined frame, when set (instead of keeping it).
    std::function<void(std::span<const uint8_t>)> on_frame;

private:
    vexa_host::WifiDataReassembler reassembler_{[this](std::span<const uint8_t> frame) {
        if (on_frame) {
            on_frame(frame);
        } else {
            frames.emplace_back(frame.begin(), frame.end());
        }
    }};
};

}  // namespace wifi_data_test
