#include "intercom_host_wifi.h"

#include <strings.h>

#include <cstring>

namespace vexa_host {

namespace {

constexpr const char* kStatusNames[] = {"Ok",
                                        "Error",
                                        "Timeout",
                                        "AlreadyConnected",
                                        "AlreadyDisconnected",
                                        "ScanNotPossible",
                                        "AccessPointNotFound",
                                        "AuthenticationFailed",
                                        "ConfigurationFailed"};
constexpr const char* kSecurityNames[] = {
    "open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition", "unsupported"};
constexpr const char* kStateNames[] = {"Disconnected", "Connected", "Reconnecting"};

template <std::size_t N>
const char* name_of(const char* const (&names)[N], std::uint8_t value) {
    return value < N ? names[value] : "?";
}

// Offsets of the response.
constexpr std::size_t kBody = 4;
constexpr std::size_t kScanEntrySize = 36;
constexpr std::size_t kScanCount = 1012;

std::string text_of(std::span<const std::uint8_t> field) {
    std::size_t length = 0;
    while (length < field.size() && field[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(field.data()), length);
}

std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

}  // namespace

const char* wifi_status_name(WifiStatus status) {
    return name_of(kStatusNames, static_cast<std::uint8_t>(status));
}
const char* wifi_security_name(WifiSecurityMode mode) {
    return name_of(kSecurityNames, static_cast<std::uint8_t>(mode));
}
const char* wifi_state_name(WifiBackendState state) {
    return name_of(kStateNames, static_cast<std::uint8_t>(state));
}

std::optional<WifiSecurityMode> wifi_security_parse(const std::string& name) {
    for (std::uint8_t i = 0; i < std::size(kSecurityNames); ++i) {
        if (strcasecmp(name.c_str(), kSecurityNames[i]) == 0) return static_cast<WifiSecurityMode>(i);
    }
    return std::nullopt;
}

WifiRequestBytes encode_wifi_request(WifiRequestType type) {
    WifiRequestBytes bytes{};
    bytes[0] = static_cast<std::uint8_t>(type);
    return bytes;
}

std::optional<WifiRequestBytes> encode_wifi_connect(const std::string& ssid, const std::string& passphrase,
                                                    WifiSecurityMode security) {
    if (ssid.size() > kWifiSsidSize || passphrase.size() > kWifiPassphraseSize) return std::nullopt;
    WifiRequestBytes bytes = encode_wifi_request(WifiRequestType::Connect);
    std::memcpy(&bytes[1], ssid.data(), ssid.size());
    std::memcpy(&bytes[1 + kWifiSsidSize], passphrase.data(), passphrase.size());
    bytes[99] = static_cast<std::uint8_t>(security);
    return bytes;
}

std::optional<WifiResponse> decode_wifi_response(std::span<const std::uint8_t> payload) {
    if (payload.size() != kWifiResponseSize) return std::nullopt;
    WifiResponse response;
    if (payload[0] > static_cast<std::uint8_t>(WifiRequestType::BackendInfo) ||
        payload[1] >= std::size(kStatusNames))
        return std::nullopt;
    response.type = static_cast<WifiRequestType>(payload[0]);
    response.status = static_cast<WifiStatus>(payload[1]);
    switch (response.type) {
        case WifiRequestType::Init:
            std::memcpy(response.hw_address.data(), &payload[kBody], 6);
            break;
        case WifiRequestType::Scan: {
            const std::uint8_t count = payload[kScanCount];
            if (count > kWifiScanMax) return std::nullopt;
            for (std::size_t i = 0; i < count; ++i) {
                const auto entry = payload.subspan(kBody + i * kScanEntrySize, kScanEntrySize);
                if (entry[34] >= std::size(kSecurityNames)) return std::nullopt;
                response.scan.push_back(WifiScanEntry{text_of(entry.first(kWifiSsidSize)),
                                                      static_cast<WifiSecurityMode>(entry[34]), entry[35]});
            }
            break;
        }
        case WifiRequestType::BackendInfo:
            if (payload[4] >= std::size(kStateNames)) return std::nullopt;
            response.report.state = static_cast<WifiBackendState>(payload[4]);
            std::memcpy(response.report.bssid.data(), &payload[5], 6);
            response.report.rssi = static_cast<std::int32_t>(le32(payload, 12));
            response.report.channel = static_cast<std::uint16_t>(payload[16] | (payload[17] << 8));
            break;
        default:
            break;
    }
    return response;
}

WifiControlChannel::WifiControlChannel(Link& link, std::function<void(const WifiResponse&)> on_response)
    : link_(link), on_response_(std::move(on_response)) {
    link_.open_channel(ChannelId::WifiControl, [this](std::span<const std::uint8_t> payload) {
        if (auto response = decode_wifi_response(payload)) {
            if (on_response_) on_response_(*response);
        } else {
            ++dropped_;
        }
    });
}

bool WifiControlChannel::send(const WifiRequestBytes& request) {
    return link_.send(ChannelId::WifiControl, request) == request.size();
}

}  // namespace vexa_host
