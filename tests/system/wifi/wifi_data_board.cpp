#include "wifi_data_board.h"

#include <cstring>

#include "../wifi_board.h"
#include "core/log.h"
#include "core/record.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "wifi.h"

namespace wifi_data_test {

using vexa_host::ChannelId;
using vexa_host::WifiRequestType;

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv6Header = 40;
constexpr uint8_t kIcmpv6 = 58;

}  // namespace

Bytes ethernet(const Mac& destination, const Mac& source, uint16_t type, size_t length) {
    Bytes frame(length, 0);
    std::copy(destination.begin(), destination.end(), frame.begin());
    std::copy(source.begin(), source.end(), frame.begin() + 6);
    frame[12] = static_cast<uint8_t>(type >> 8);
    frame[13] = static_cast<uint8_t>(type);
    for (size_t i = kEthernetHeader; i < length; ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
    return frame;
}

Bytes arp_request() {
    return ethernet(kBroadcast, kPeerMac, 0x0806, 42);
}

Bytes ipv4_frame(size_t length) {
    Bytes frame = ethernet(kStationMac, kPeerMac, 0x0800, length);
    frame[14] = 0x45;
    frame[16] = static_cast<uint8_t>((length - kEthernetHeader) >> 8);
    frame[17] = static_cast<uint8_t>(length - kEthernetHeader);
    return frame;
}

Bytes icmpv6_frame(const Mac& destination, const Mac& source, const std::array<uint8_t, 16>& from,
                   const std::array<uint8_t, 16>& to, const Bytes& message) {
    Bytes frame = ethernet(destination, source, 0x86DD, kEthernetHeader + kIpv6Header + message.size());
    uint8_t* ip = frame.data() + kEthernetHeader;
    std::memset(ip, 0, kIpv6Header);
    ip[0] = 0x60;
    ip[4] = static_cast<uint8_t>(message.size() >> 8);
    ip[5] = static_cast<uint8_t>(message.size());
    ip[6] = kIcmpv6;
    ip[7] = 255;
    std::copy(from.begin(), from.end(), ip + 8);
    std::copy(to.begin(), to.end(), ip + 24);
    uint8_t* icmp = ip + kIpv6Header;
    std::copy(message.begin(), message.end(), icmp);
    icmp[2] = icmp[3] = 0;
    // Over the pseudo-header (addresses, length, next header) and the message.
    uint32_t sum = static_cast<uint32_t>(message.size()) + kIcmpv6;
    for (size_t i = 8; i < kIpv6Header; i += 2) sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    for (size_t i = 0; i < message.size(); i += 2) {
        sum += static_cast<uint32_t>(icmp[i] << 8 | (i + 1 < message.size() ? icmp[i + 1] : 0));
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    icmp[2] = static_cast<uint8_t>(~sum >> 8);
    icmp[3] = static_cast<uint8_t>(~sum);
    return frame;
}

Bytes dad_probe(const Mac& destination, const Mac& source) {
    const std::array<uint8_t, 16> unspecified{};
    const std::array<uint8_t, 16> group{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0x33, 0x44, 0x55};
    Bytes solicitation(24, 0);
    solicitation[0] = 135;
    std::copy(kStationAddress.begin(), kStationAddress.end(), solicitation.begin() + 8);
    return icmpv6_frame(destination, source, unspecified, group, solicitation);
}

bool is_icmpv6(const Bytes& frame, uint8_t type) {
    return frame.size() > kEthernetHeader + kIpv6Header && frame[12] == 0x86 && frame[13] == 0xDD &&
           frame[kEthernetHeader + 6] == kIcmpv6 && frame[kEthernetHeader + kIpv6Header] == type;
}

bool WifiDataBoard::power_up() {
    sl_mac_address_t mac;
    std::memcpy(mac.octet, kStationMac.data(), 6);
    vexa_nwp::set_station_mac(mac);
    vexa_nwp::AccessPoint ap;
    ap.ssid = "Home";
    ap.bssid = {0x02, 0xAA, 0, 0, 0, 1};
    vexa_nwp::put_ap(ap);
    host.link.open_channel(ChannelId::WifiControl, [this](std::span<const uint8_t> payload) {
        if (auto response = vexa_host::decode_wifi_response(payload)) responses.push_back(*response);
    });
    host.link.open_channel(ChannelId::WifiData, [this](std::span<const uint8_t> payload) {
        if (!on_frame) payloads.emplace_back(payload.begin(), payload.end());
        reassembler_.push(payload);
    });
    intercom_test::boot_board();
    const bool started = vexa_sim::run_task([] {
        vexa_log_set_level(VexaLogLevelTrace);
        wifi_board::start([](const void*, void*) {}, nullptr);
    });
    if (!started) return false;
    host.attach(vexa_sim::now_ms());
    return run_until([this] { return host.link.peer_ready(ChannelId::WifiData); }, 3000) &&
           vexa_sim::run_task([] { vexa_record_open(RECORD_WIFI); });
}

bool WifiDataBoard::send_request(WifiRequestType type) {
    return host.link.send(ChannelId::WifiControl, vexa_host::encode_wifi_request(type)) ==
           vexa_host::kWifiRequestSize;
}

bool WifiDataBoard::send_connect() {
    return host.link.send(ChannelId::WifiControl, *vexa_host::encode_wifi_connect("Home", "", {})) ==
           vexa_host::kWifiRequestSize;
}

std::optional<vexa_host::WifiResponse> WifiDataBoard::answer(WifiRequestType type, uint32_t timeout_ms) {
    std::optional<vexa_host::WifiResponse> found;
    run_until(
        [&] {
            for (const auto& response : responses)
                if (response.type == type) found = response;
            return found.has_value();
        },
        timeout_ms);
    return found;
}

bool WifiDataBoard::connect() {
    if (!send_connect()) return false;
    auto answered = answer(WifiRequestType::Connect, 10000);
    return answered && answered->status == vexa_host::WifiStatus::Ok;
}

}  // namespace wifi_data_test
