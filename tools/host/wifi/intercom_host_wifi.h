#pragma once

// The Wi-Fi station as the host sees it: requests to channel WifiControl (100 bytes each) and the
// device's responses and link reports (1016 bytes each), with their codecs.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "intercom_host_link.h"

namespace vexa_host {

enum class WifiRequestType : std::uint8_t {
    Init = 0,
    Scan = 1,
    Connect = 2,
    Disconnect = 3,
    BackendInfo = 4
};

enum class WifiStatus : std::uint8_t {
    Ok = 0,
    Error = 1,
    Timeout = 2,
    AlreadyConnected = 3,
    AlreadyDisconnected = 4,
    ScanNotPossible = 5,
    AccessPointNotFound = 6,
    AuthenticationFailed = 7,
    ConfigurationFailed = 8,
};

enum class WifiSecurityMode : std::uint8_t {
    Open = 0,
    Wpa = 1,
    Wpa2 = 2,
    Wep = 3,
    WpaWpa2Mixed = 4,
    Wpa3 = 5,
    Wpa3Transition = 6,
    Unsupported = 7,
};

enum class WifiBackendState : std::uint8_t { Disconnected = 0, Connected = 1, Reconnecting = 2 };

const char* wifi_status_name(WifiStatus status);
const char* wifi_security_name(WifiSecurityMode mode);
const char* wifi_state_name(WifiBackendState state);
// Parses a security name as wifi_security_name spells it (case-insensitive).
std::optional<WifiSecurityMode> wifi_security_parse(const std::string& name);

constexpr std::size_t kWifiRequestSize = 100;
constexpr std::size_t kWifiResponseSize = 1016;
constexpr std::size_t kWifiSsidSize = 34;
constexpr std::size_t kWifiPassphraseSize = 64;
constexpr std::size_t kWifiScanMax = 28;

using WifiRequestBytes = std::array<std::uint8_t, kWifiRequestSize>;

WifiRequestBytes encode_wifi_request(WifiRequestType type);
// Connect: the SSID fills at most 34 bytes and the passphrase 64 (without a NUL when they fill their
// field); nullopt when either is longer.
std::optional<WifiRequestBytes> encode_wifi_connect(const std::string& ssid, const std::string& passphrase,
                                                    WifiSecurityMode security);

struct WifiScanEntry {
    std::string ssid;
    WifiSecurityMode security = WifiSecurityMode::Open;
    std::uint8_t rssi = 0;  // the radio's magnitude: -rssi dBm
};

struct WifiLinkReport {
    WifiBackendState state = WifiBackendState::Disconnected;
    std::array<std::uint8_t, 6> bssid{};
    std::int32_t rssi = 0;
    std::uint16_t channel = 0;
};

struct WifiResponse {
    WifiRequestType type = WifiRequestType::Init;
    WifiStatus status = WifiStatus::Ok;
    std::array<std::uint8_t, 6> hw_address{};  // Init
    std::vector<WifiScanEntry> scan;           // Scan: `count` entries
    WifiLinkReport report;                     // BackendInfo
};

// nullopt for a payload that is not 1016 bytes, or whose type, status, count, security or state is
// outside its table.
std::optional<WifiResponse> decode_wifi_response(std::span<const std::uint8_t> payload);

// Opens channel WifiControl on the link; responses and link reports go to the callback, the rest to the
// drop count.
class WifiControlChannel {
public:
    WifiControlChannel(Link& link, std::function<void(const WifiResponse&)> on_response);
    ~WifiControlChannel() { link_.release_channel(ChannelId::WifiControl); }
    WifiControlChannel(const WifiControlChannel&) = delete;
    WifiControlChannel& operator=(const WifiControlChannel&) = delete;
    bool send(const WifiRequestBytes& request);
    std::uint64_t dropped() const { return dropped_; }

private:
    Link& link_;
    std::function<void(const WifiResponse&)> on_response_;
    std::uint64_t dropped_ = 0;
};

}  // namespace vexa_host
