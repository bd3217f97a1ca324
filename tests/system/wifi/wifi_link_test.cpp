// The Wi-Fi station over the host link on the booted board: the link services and "WifiSrv" as the
// boot tables start them, the host library's WifiControl codec at the far end of USART0, and the
// network processor's model with its air, in virtual time.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../wifi_board.h"
#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/string.h"
#include "core_test_support.h"
#include "events_test_support.h"
#include "intercom.h"
#include "intercom_host_wifi.h"
#include "intercom_test_board.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "rsi_ble_apis.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "vexa_nwp.h"
#include "vexa_nwp_ble.h"
#include "vexa_sim.h"
#include "wifi.h"
#include "wifi_cli_test.h"

namespace {

using core_test::LogCapture;
using vexa_host::ChannelId;
using vexa_host::WifiBackendState;
using vexa_host::WifiRequestType;
using vexa_host::WifiSecurityMode;
using vexa_host::WifiStatus;
using Bytes = std::vector<uint8_t>;

constexpr std::array<uint8_t, 6> kStationMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr std::array<uint8_t, 6> kHomeBssid{0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
constexpr std::array<uint8_t, 6> kWorkBssid{0x02, 0xAA, 0x00, 0x00, 0x00, 0x02};

vexa_nwp::AccessPoint home_ap() {
    vexa_nwp::AccessPoint ap;
    ap.ssid = "Home";
    ap.bssid = kHomeBssid;
    ap.channel = 11;
    ap.security = SL_WIFI_WPA2;
    ap.passphrase = "correct horse";
    ap.rssi = -40;
    return ap;
}

vexa_nwp::AccessPoint work_ap() {
    vexa_nwp::AccessPoint ap = home_ap();
    ap.ssid = "Work";
    ap.bssid = kWorkBssid;
    ap.channel = 1;
    ap.passphrase = "staple battery";
    return ap;
}

bool logged(const char* text) {
    return LogCapture::instance().text().find(text) != std::string::npos;
}

class WifiLink : public ::testing::Test {
protected:
    void power_up(const std::vector<vexa_nwp::AccessPoint>& air = {home_ap()}) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        sl_mac_address_t mac;
        std::memcpy(mac.octet, kStationMac.data(), 6);
        vexa_nwp::set_station_mac(mac);
        for (const vexa_nwp::AccessPoint& ap : air) vexa_nwp::put_ap(ap);
        host_.link.open_channel(ChannelId::WifiControl, [this](std::span<const uint8_t> payload) {
            raw_.emplace_back(payload.begin(), payload.end());
            if (auto response = vexa_host::decode_wifi_response(payload)) responses_.push_back(*response);
        });
        intercom_test::boot_board();
        ASSERT_TRUE(vexa_sim::run_task([this] {
            vexa_log_set_level(VexaLogLevelTrace);
            wifi_board::start(record_link, this);
        }));
        host_.attach(vexa_sim::now_ms());
        ASSERT_TRUE(run_until([this] { return host_.link.peer_ready(ChannelId::WifiControl); }, 3000));
        // The record is a barrier: once it exists, the start is over.
        ASSERT_TRUE(vexa_sim::run_task([this] {
            auto* pubsub = static_cast<VexaPubSub*>(vexa_record_open(RECORD_WIFI));
            vexa_pubsub_subscribe(pubsub, record_state, this);
        }));
    }

    static void record_link(const void* value, void* context) {
        static_cast<WifiLink*>(context)->link_status_ = *static_cast<const IntercomStatus*>(value);
    }
    static void record_state(const void* message, void* context) {
        auto* self = static_cast<WifiLink*>(context);
        const size_t at = self->published_count_.fetch_add(1);
        if (at < self->published_.size())
            self->published_[at] = *static_cast<const WifiBackendState*>(message);
    }
    std::vector<WifiBackendState> published() const {
        return {published_.begin(),
                published_.begin() + std::min(published_count_.load(), published_.size())};
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host_, ms); }

    void send(std::span<const uint8_t> frame) {
        ASSERT_EQ(host_.link.send(ChannelId::WifiControl, frame), frame.size());
    }

    // Sends a request and waits for the answer of its type.
    std::optional<vexa_host::WifiResponse> request(const vexa_host::WifiRequestBytes& frame,
                                                   uint32_t timeout_ms = 2000) {
        const auto type = static_cast<WifiRequestType>(frame[0]);
        const size_t seen = responses_.size();
        send(frame);
        std::optional<vexa_host::WifiResponse> answer;
        run_until(
            [&] {
                for (size_t i = seen; i < responses_.size(); ++i) {
                    if (responses_[i].type == type) {
                        answer = responses_[i];
                        return true;
                    }
                }
                return false;
            },
            timeout_ms);
        return answer;
    }
    std::optional<vexa_host::WifiResponse> connect(const std::string& ssid, const std::string& passphrase,
                                                   WifiSecurityMode mode = WifiSecurityMode::Wpa2) {
        return request(*vexa_host::encode_wifi_connect(ssid, passphrase, mode), 5000);
    }
    std::optional<WifiStatus> connect_status(const std::string& ssid, const std::string& passphrase) {
        auto answer = connect(ssid, passphrase);
        return answer ? std::optional(answer->status) : std::nullopt;
    }
    size_t reports() const {
        size_t count = 0;
        for (const auto& response : responses_) count += response.type == WifiRequestType::BackendInfo;
        return count;
    }
    const vexa_host::WifiResponse& last_report() const {
        for (auto it = responses_.rbegin(); it != responses_.rend(); ++it)
            if (it->type == WifiRequestType::BackendInfo) return *it;
        static const vexa_host::WifiResponse none{};
        ADD_FAILURE() << "no link report";
        return none;
    }

    WifiBackendState state_now() const {
        const auto states = published();
        return states.empty() ? WifiBackendState::Disconnected : states.back();
    }
    std::vector<vexa_host::WifiResponse> answers_of(WifiRequestType type) const {
        std::vector<vexa_host::WifiResponse> found;
        for (const auto& response : responses_)
            if (response.type == type) found.push_back(response);
        return found;
    }
    // The interface "WL" as lwIP sees it.
    bool netif_up() {
        bool up = false;
        EXPECT_TRUE(vexa_sim::run_task([&] {
            LOCK_TCPIP_CORE();
            up = netif_default != nullptr && netif_is_up(netif_default);
            UNLOCK_TCPIP_CORE();
        }));
        return up;
    }
    // The station reaches Reconnecting: the AP goes silent until its beacons are missed.
    void lose_ap(const vexa_nwp::AccessPoint& ap) {
        vexa_nwp::AccessPoint silent = ap;
        silent.behaviour = vexa_nwp::Behaviour::Silent;
        vexa_nwp::put_ap(silent);
        ASSERT_TRUE(run_until([this] { return state_now() == WifiBackendState::Reconnecting; }, 10000));
    }

    // Types `wifi_cli_test <args>` as the console would, in a thread of its own, while the link runs;
    // the flag is set when the command has returned. This board runs no reaper, so the ended thread is
    // left parked.
    std::shared_ptr<std::atomic<bool>> start_console(const char* args) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto body = std::make_shared<std::function<void()>>([done, text = std::string(args)] {
            VexaString* line = vexa_string_alloc_set_str(text.c_str());
            wifi_cli_test_command(nullptr, line, nullptr);
            vexa_string_free(line);
            *done = true;
        });
        consoles_.push_back(body);
        EXPECT_TRUE(vexa_sim::run_task([&] { core_test::start_thread("wifi_cli_test", body.get()); }));
        return done;
    }
    void console(const char* args) {
        auto done = start_console(args);
        ASSERT_TRUE(run_until([&] { return done->load(); }, 15000)) << args;
    }
    // The console's own calls of the function, by its thread's name.
    static size_t console_calls(const std::string& function) {
        size_t count = 0;
        for (const auto& call : vexa_nwp::calls_of(function)) count += call.thread == "wifi_cli_test";
        return count;
    }

    intercom_test::Host host_;
    std::vector<Bytes> raw_;
    std::vector<vexa_host::WifiResponse> responses_;
    IntercomStatus link_status_ = IntercomStatusUnknown;
    std::vector<std::shared_ptr<std::function<void()>>> consoles_;
    std::vector<Bytes> bridged_;  // WifiData as it arrived
    std::array<WifiBackendState, 32> published_{};
    std::atomic<size_t> published_count_{0};
};

// Every answer is one 1016-byte frame: type, status, two zero bytes, the body, zeros after it.
TEST_F(WifiLink, InitAnswersTheStationMacInA1016ByteFrameAndTheRadioRunsTheServicesConfiguration) {
    power_up();
    auto answer = request(vexa_host::encode_wifi_request(WifiRequestType::Init));
    ASSERT_TRUE(answer);
    ASSERT_EQ(raw_.size(), 1u);
    Bytes expected(1016, 0);
    std::copy(kStationMac.begin(), kStationMac.end(), expected.begin() + 4);
    EXPECT_EQ(raw_[0], expected);

    auto recorded = vexa_nwp::recorded();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->config.boot_option, 0x31);
    EXPECT_EQ(recorded->config.boot_config.oper_mode, 0);
    EXPECT_EQ(recorded->config.boot_config.coex_mode, 13);
    EXPECT_EQ(recorded->config.boot_config.tcp_ip_feature_bit_map, 0x80000001u);
    EXPECT_EQ(recorded->config.boot_config.ble_feature_bit_map, 0xE81E1A50u);
    EXPECT_EQ(recorded->config.region_code, SL_WIFI_REGION_WORLD_DOMAIN);
    EXPECT_TRUE(recorded->default_handler);
    EXPECT_EQ(vexa_nwp::calls_of("sl_wifi_set_advanced_client_configuration").size(), 1u);
    EXPECT_EQ(published(), std::vector<WifiBackendState>{});
}

// The radio's security types 0 to 10 (and one it may add later) as the host's modes, strongest first,
// 28 of 40 networks, and nothing after the count.
TEST_F(WifiLink, ScanDecodesEverySecurityTypeAndKeepsTheStrongest28) {
    constexpr WifiSecurityMode kDecoded[] = {
        WifiSecurityMode::Open,         WifiSecurityMode::Wpa,         WifiSecurityMode::Wpa2,
        WifiSecurityMode::Wep,          WifiSecurityMode::Unsupported, WifiSecurityMode::Unsupported,
        WifiSecurityMode::WpaWpa2Mixed, WifiSecurityMode::Wpa3,        WifiSecurityMode::Wpa3Transition,
        WifiSecurityMode::Unsupported,  WifiSecurityMode::Unsupported, WifiSecurityMode::Unsupported,
    };
    std::vector<vexa_nwp::AccessPoint> air;
    for (uint8_t i = 0; i < 40; ++i) {
        vexa_nwp::AccessPoint ap;
        // The longest name a network has, for the strongest.
        ap.ssid = i == 0 ? std::string(32, 'N') : "net-" + std::to_string(i);
        ap.bssid = {0x02, 0xBB, 0, 0, 0, i};
        ap.security = static_cast<sl_wifi_security_t>(i % 12);
        ap.passphrase = "x";
        ap.rssi = static_cast<int8_t>(-20 - i);
        air.push_back(ap);
    }
    power_up(air);
    auto answer = request(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, WifiStatus::Ok);
    ASSERT_EQ(answer->scan.size(), 28u);
    for (size_t i = 0; i < 28; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answer->scan[i].ssid, air[i].ssid);
        EXPECT_EQ(answer->scan[i].security, kDecoded[i % 12]);
        EXPECT_EQ(answer->scan[i].rssi, 20 + i);
    }
    ASSERT_EQ(raw_.size(), 1u);
    EXPECT_EQ(raw_[0][1012], 28);
    EXPECT_EQ(Bytes(raw_[0].begin() + 1013, raw_[0].end()), Bytes(3, 0));
    EXPECT_EQ(vexa_nwp::calls_of("sli_wifi_flush_scan_results_database").size(), 1u);
}

TEST_F(WifiLink, ScanWithNothingInRangeAndAFailedScanAreAnsweredWithoutEntries) {
    power_up({});
    auto empty = request(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, WifiStatus::Ok);
    EXPECT_TRUE(empty->scan.empty());

    vexa_nwp::fail_scan(SL_STATUS_SI91X_SCAN_NOT_POSSIBLE);
    auto failed = request(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, WifiStatus::ScanNotPossible);
    EXPECT_TRUE(failed->scan.empty());
    EXPECT_TRUE(logged("Scan finished with error: 0x10002"));

    // Refused at the start: answered at once, and the scan that did not start is not waited for.
    vexa_nwp::fail_next("sl_wifi_start_scan", 1, SL_STATUS_FAIL);
    auto refused = request(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, WifiStatus::Error);
    EXPECT_TRUE(logged("Failed to initiate scan: 1"));
    auto init = request(vexa_host::encode_wifi_request(WifiRequestType::Init));
    EXPECT_TRUE(init);
}

// What a Connect hands the radio, and the answer, per request.
TEST_F(WifiLink, ConnectBuildsTheProfileAndCredentialFromTheRequest) {
    struct Case {
        const char* what;
        std::string ssid;
        std::string passphrase;
        WifiSecurityMode mode;
        WifiStatus status;
        std::string profile_ssid;
        sl_wifi_security_t profile_security;
        std::optional<std::string> credential;  // nullopt: none set
    };
    const std::string long_pass(64, 'p');
    const Case cases[] = {
        {"wpa2", "Home", "correct horse", WifiSecurityMode::Wpa2, WifiStatus::Ok, "Home", SL_WIFI_WPA2,
         "correct horse"},
        {"open sets no passphrase", "Cafe", "ignored", WifiSecurityMode::Open, WifiStatus::Ok, "Cafe",
         SL_WIFI_OPEN, std::nullopt},
        {"unsupported joins open with the passphrase set", "Home", "correct horse",
         WifiSecurityMode::Unsupported, WifiStatus::AuthenticationFailed, "Home", SL_WIFI_OPEN,
         "correct horse"},
        {"33 characters use the first 32", std::string(32, 's') + "t", "correct horse",
         WifiSecurityMode::Wpa2, WifiStatus::AccessPointNotFound, std::string(32, 's'), SL_WIFI_WPA2,
         "correct horse"},
        {"a full passphrase field is used whole", "Long", long_pass, WifiSecurityMode::Wpa2, WifiStatus::Ok,
         "Long", SL_WIFI_WPA2, long_pass},
    };
    vexa_nwp::AccessPoint cafe;
    cafe.ssid = "Cafe";
    cafe.bssid = {0x02, 0xCC, 0, 0, 0, 1};
    vexa_nwp::AccessPoint long_ap = home_ap();
    long_ap.ssid = "Long";
    long_ap.bssid = {0x02, 0xCC, 0, 0, 0, 2};
    long_ap.passphrase = long_pass;
    power_up({home_ap(), cafe, long_ap});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(vexa_sim::run_task([] {
            sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, "-", 1);
        }));
        auto answer = connect(c.ssid, c.passphrase, c.mode);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        sl_net_wifi_client_profile_t profile{};
        char credential[80] = {};
        uint32_t length = sizeof credential;
        sl_net_credential_type_t type{};
        ASSERT_TRUE(vexa_sim::run_task([&] {
            EXPECT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile), 0u);
            sl_net_get_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, &type, credential, &length);
        }));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(profile.config.ssid.value), profile.config.ssid.length),
                  c.profile_ssid);
        EXPECT_EQ(profile.config.security, c.profile_security);
        EXPECT_EQ(profile.config.credential_id, SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID);
        EXPECT_EQ(profile.config.channel.channel, 0);
        EXPECT_EQ(std::string(credential, length), c.credential.value_or("-"));
    }
    EXPECT_FALSE(logged("correct horse"));
}

// A join that fails is tried three times, 250 ms apart, and the third failure is the answer.
TEST_F(WifiLink, ThreeFailedJoinsAreAnsweredWithTheThirdStatus) {
    power_up();
    vexa_nwp::fail_next("sl_wifi_connect", 2, SL_STATUS_FAIL);
    const uint64_t start = vexa_sim::now_ms();
    auto answer = connect("Home", "wrong horse");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, WifiStatus::AuthenticationFailed);
    EXPECT_GE(vexa_sim::now_ms() - start, 750u);
    const auto joins = vexa_nwp::calls_of("sl_wifi_connect");
    ASSERT_EQ(joins.size(), 3u);
    EXPECT_GE(joins[1].time_us - joins[0].time_us, 250000u);
    EXPECT_GE(joins[2].time_us - joins[1].time_us, 250000u);
    EXPECT_TRUE(logged("Failed to bring Wifi interface UP: 10008"));
    EXPECT_EQ(published(), std::vector<WifiBackendState>{});
}

// Associated: a link report at once and every 15 s; a Disconnect ends them with a last report, and a
// second Disconnect still asks the radio and is followed by its report, though nothing changed.
TEST_F(WifiLink, ConnectedStationReportsTheLinkEvery15SecondsUntilItDisconnects) {
    power_up();
    auto answer = connect("Home", "correct horse");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, WifiStatus::Ok);
    ASSERT_TRUE(run_until([this] { return reports() == 1; }, 500));
    const auto& report = last_report();
    EXPECT_EQ(report.status, WifiStatus::Ok);
    EXPECT_EQ(report.report.state, WifiBackendState::Connected);
    EXPECT_EQ(report.report.bssid, kHomeBssid);
    EXPECT_EQ(report.report.channel, 11);
    EXPECT_EQ(report.report.rssi, -40);
    run_for(15100);
    EXPECT_EQ(reports(), 2u);

    auto down = request(vexa_host::encode_wifi_request(WifiRequestType::Disconnect));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, WifiStatus::Ok);
    ASSERT_TRUE(run_until([this] { return reports() == 3; }, 500));
    EXPECT_EQ(last_report().report.state, WifiBackendState::Disconnected);
    run_for(15100);
    EXPECT_EQ(reports(), 3u);
    EXPECT_EQ(published(),
              (std::vector<WifiBackendState>{WifiBackendState::Connected, WifiBackendState::Disconnected}));

    auto again = request(vexa_host::encode_wifi_request(WifiRequestType::Disconnect));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, WifiStatus::Ok);
    EXPECT_EQ(vexa_nwp::calls_of("sl_net_down").size(), 2u);
    ASSERT_TRUE(run_until([this] { return reports() == 4; }, 500));
    EXPECT_EQ(last_report().report.state, WifiBackendState::Disconnected);
    EXPECT_EQ(published().size(), 2u);
}

// The radio's module states from each link state: the new state, what happens to the interface, whether
// a link report follows, and what is published (only changes).
TEST_F(WifiLink, ModuleStatesMoveTheLinkState) {
    enum class From { Disconnected, Connected, Reconnecting };
    struct Case {
        From from;
        uint8_t state_code, reason_code;
        WifiBackendState to;
        const char* log;  // nullptr: nothing in particular
        bool report;
    };
    const Case cases[] = {
        {From::Connected, 0x80, 0, WifiBackendState::Connected, nullptr, true},
        {From::Reconnecting, 0x82, 0, WifiBackendState::Connected, "IPv6 link-local addr: FE80::", true},
        {From::Disconnected, 0x80, 0, WifiBackendState::Disconnected, "Association while disconnected", true},
        {From::Connected, 0x90, 1, WifiBackendState::Reconnecting, nullptr, true},
        {From::Connected, 0x90, 0x90, WifiBackendState::Reconnecting, "No response from AP, current state: 2",
         true},
        {From::Reconnecting, 0x91, 1, WifiBackendState::Reconnecting, "No response from AP, current state: 2",
         true},
        {From::Reconnecting, 0x90, 2, WifiBackendState::Disconnected, "AP credentials were changed", true},
        {From::Connected, 0x90, 8, WifiBackendState::Connected, "Authentication error", true},
        {From::Reconnecting, 0x90, 3, WifiBackendState::Disconnected, "AP not found, current state: 0", true},
        {From::Connected, 0x90, 6, WifiBackendState::Connected,
         "Deassociation by user request while connected", true},
        {From::Reconnecting, 0x90, 6, WifiBackendState::Reconnecting,
         "Deassociation by user request while reconnecting", true},
        {From::Connected, 0x90, 5, WifiBackendState::Connected,
         "BUG: Unhandled reason code 0x5, please report", true},
        {From::Connected, 0x70, 1, WifiBackendState::Connected, "Module state: 0x70, reason: 0x1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << int(c.from) << " state 0x" << std::hex
                                        << int(c.state_code) << " reason 0x" << int(c.reason_code));
        // Each row on a fresh board, since it needs its own start.
        EXPECT_EXIT(
            {
                power_up();
                if (c.from != From::Disconnected) {
                    if (!connect("Home", "correct horse")) _exit(10);
                    run_for(50);
                }
                if (c.from == From::Reconnecting) {
                    vexa_nwp::inject_module_state(0x90, 1);
                    run_for(50);
                }
                const size_t before = reports();
                const size_t published_before = published().size();
                const WifiBackendState was =
                    published().empty() ? WifiBackendState::Disconnected : published().back();
                LogCapture::instance().clear();
                vexa_nwp::inject_module_state(c.state_code, c.reason_code);
                run_for(3000);  // a re-association waits for the address
                const bool reported = reports() == before + 1;
                const WifiBackendState now = reported ? last_report().report.state : was;
                const bool published_ok = (now == was) == (published().size() == published_before);
                if (reported != c.report) _exit(11);
                if (now != c.to) _exit(12);
                if (!published_ok) _exit(13);
                if (c.log != nullptr && !logged(c.log)) _exit(14);
                _exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}

// The timer runs from an association report until the next unassociation report.
TEST_F(WifiLink, LostAccessPointStopsTheReportsUntilItIsBack) {
    power_up();
    ASSERT_TRUE(connect("Home", "correct horse"));
    run_for(50);
    vexa_nwp::inject_module_state(0x90, 1);
    run_for(50);
    const size_t after_loss = reports();
    EXPECT_EQ(last_report().report.state, WifiBackendState::Reconnecting);
    run_for(15100);
    EXPECT_EQ(reports(), after_loss);
    vexa_nwp::inject_module_state(0x80, 0);
    // The timer starts once the interface is up again, after duplicate-address detection.
    run_for(18100);
    EXPECT_EQ(reports(), after_loss + 2);
    EXPECT_EQ(published(),
              (std::vector<WifiBackendState>{WifiBackendState::Connected, WifiBackendState::Reconnecting,
                                             WifiBackendState::Connected}));
}

TEST_F(WifiLink, FailedRadioStartStillCreatesTheRecordAndRequestsReportTheErrors) {
    vexa_nwp::fail_boot(SL_STATUS_FAIL);
    power_up();
    EXPECT_TRUE(logged("Failed to initialise Wifi: 1"));
    auto init = request(vexa_host::encode_wifi_request(WifiRequestType::Init));
    ASSERT_TRUE(init);
    EXPECT_EQ(init->status, WifiStatus::Error);
    EXPECT_TRUE(logged("Failed to get MAC address: 11"));
}

// Frames outside the limits are dropped with a Warn and never answered; the next good one is.
TEST_F(WifiLink, MalformedRequestsAreDroppedAndTheLinkStaysUp) {
    power_up();
    struct Case {
        Bytes frame;
        const char* warn;
    };
    Bytes type4(100, 0), type255(100, 0);
    type4[0] = 4;
    type255[0] = 255;
    const Case cases[] = {
        {Bytes(99, 0), "Dropped request of 99 bytes"}, {Bytes(101, 0), "Dropped request of 101 bytes"},
        {Bytes(1, 0), "Dropped request of 1 bytes"},   {type4, "Dropped request of type 4"},
        {type255, "Dropped request of type 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warn);
        send(c.frame);
        run_for(50);
        EXPECT_TRUE(logged(c.warn));
        EXPECT_TRUE(raw_.empty());
    }
    auto bad_mode = connect("Home", "correct horse", static_cast<WifiSecurityMode>(8));
    ASSERT_TRUE(bad_mode);
    EXPECT_EQ(bad_mode->status, WifiStatus::Error);
    EXPECT_TRUE(vexa_nwp::calls_of("sl_net_set_profile").empty());
    EXPECT_TRUE(request(vexa_host::encode_wifi_request(WifiRequestType::Init)));
    EXPECT_EQ(link_status_, IntercomStatusOk);
}

// A join to an AP that never answers holds the service; three more requests wait, a fourth is answered
// with Error at once, so the link's receive thread never stalls past its watchdog.
TEST_F(WifiLink, FourthRequestDuringALongConnectIsAnsweredErrorWhileTheLinkStaysUp) {
    vexa_nwp::AccessPoint silent = home_ap();
    silent.behaviour = vexa_nwp::Behaviour::Silent;
    power_up({silent});
    send(*vexa_host::encode_wifi_connect("Home", "correct horse", WifiSecurityMode::Wpa2));
    run_for(100);
    for (int i = 0; i < 3; ++i) send(vexa_host::encode_wifi_request(WifiRequestType::Init));
    run_for(100);
    EXPECT_TRUE(raw_.empty());
    send(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    ASSERT_TRUE(run_until([this] { return !raw_.empty(); }, INTERCOM_RX_WAIT_MS + 10));
    run_for(3000);
    ASSERT_EQ(raw_.size(), 1u);
    const auto answers = answers_of(WifiRequestType::Scan);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, WifiStatus::Error);
    EXPECT_TRUE(answers[0].scan.empty());
    EXPECT_TRUE(logged("Queue full, request of type 1 answered with Error"));
    EXPECT_EQ(link_status_, IntercomStatusOk);
    EXPECT_FALSE(host_.link.is_terminal());
}

// A Scan handled while the last scan's completion still waits behind a long Connect is refused at
// once: both Scans are answered, the first with its results.
TEST_F(WifiLink, ScanBeforeTheLastScansCompletionIsHandledIsAnsweredScanNotPossible) {
    power_up();
    send(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    send(*vexa_host::encode_wifi_connect("Home", "wrong horse", WifiSecurityMode::Wpa2));
    send(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    auto scans = [this] { return answers_of(WifiRequestType::Scan); };
    ASSERT_TRUE(run_until([&] { return scans().size() == 2; }, 5000));
    run_for(1000);
    const auto answers = scans();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].status, WifiStatus::ScanNotPossible);
    EXPECT_TRUE(answers[0].scan.empty());
    EXPECT_EQ(answers[1].status, WifiStatus::Ok);
    ASSERT_EQ(answers[1].scan.size(), 1u);
    EXPECT_EQ(answers[1].scan[0].ssid, "Home");
    EXPECT_FALSE(logged("BUG: Unexpected scan response"));
    EXPECT_EQ(vexa_nwp::calls_of("sl_wifi_start_scan").size(), 1u);
}

// The console's scan takes the radio's scan slot; the service takes it back for the host's next scan.
// A console deinit then leaves the radio off: the host's requests are answered with failures.
TEST_F(WifiLink, ConsoleScanThenHostScanIsAnsweredAndAConsoleDeinitLeavesRequestsFailing) {
    power_up();
    // The record the boot's NVM store would make; this board has no store.
    ASSERT_TRUE(vexa_sim::run_task([] { vexa_record_create("nvm", nullptr); }));
    console("wifi_scan");
    EXPECT_EQ(vexa_nwp::calls_of("sl_wifi_start_scan").size(), 1u);
    auto scan = request(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    ASSERT_TRUE(scan) << "the host's scan went unanswered";
    EXPECT_EQ(scan->status, WifiStatus::Ok);
    ASSERT_EQ(scan->scan.size(), 1u);
    EXPECT_EQ(scan->scan[0].ssid, "Home");

    console("wifi_deinit");
    EXPECT_FALSE(vexa_nwp::up());
    for (WifiRequestType type : {WifiRequestType::Init, WifiRequestType::Scan}) {
        auto answer = request(vexa_host::encode_wifi_request(type));
        ASSERT_TRUE(answer) << static_cast<int>(type);
        EXPECT_EQ(answer->status, WifiStatus::Error);
    }
    auto joined = connect("Home", "correct horse");
    ASSERT_TRUE(joined);
    EXPECT_NE(joined->status, WifiStatus::Ok);
    EXPECT_EQ(link_status_, IntercomStatusOk);
}

// Every SDK failure of the service is logged with its status and answered as Error, and none of them
// moves the link state: the radio is still on the network. The link report's failures leave its fields
// empty.
TEST_F(WifiLink, ServiceFailuresAreLoggedAnsweredAndLeaveTheLinkAlone) {
    struct Case {
        const char* function;                    // fails once
        std::optional<WifiRequestType> request;  // nullopt: a link report, after an association report
        const char* log;
    };
    const Case cases[] = {
        {"sl_wifi_get_wireless_info", std::nullopt, "Failed to get wireless info: 1"},
        {"sl_wifi_get_signal_strength", std::nullopt, "Failed to get RSSI: 1"},
        {"sl_net_set_profile", WifiRequestType::Connect, "Failed to set Wifi profile: 1"},
        {"sl_net_set_credential", WifiRequestType::Connect, "Failed to set Wifi passphrase: 1"},
        {"sl_wifi_disconnect", WifiRequestType::Disconnect, "Failed to bring Wifi interface DOWN: 1"},
        {"sl_wifi_get_mac_address", WifiRequestType::Init, "Failed to get MAC address: 1"},
    };
    power_up({home_ap(), work_ap()});
    ASSERT_EQ(connect_status("Home", "correct horse"), WifiStatus::Ok);
    ASSERT_TRUE(run_until([this] { return reports() == 1; }, 2000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        LogCapture::instance().clear();
        vexa_nwp::fail_next(c.function, 1);
        if (c.request) {
            auto answer = *c.request == WifiRequestType::Connect
                              ? connect("Work", "staple battery")
                              : request(vexa_host::encode_wifi_request(*c.request));
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, WifiStatus::Error);
        } else {
            const size_t before = reports();
            vexa_nwp::inject_module_state(0x80, 0);
            ASSERT_TRUE(run_until([&] { return reports() == before + 1; }, 2000));
            EXPECT_EQ(last_report().status, WifiStatus::Error);
            EXPECT_EQ(last_report().report.state, WifiBackendState::Connected);
            EXPECT_EQ(last_report().report.bssid, (std::array<uint8_t, 6>{}));
        }
        EXPECT_TRUE(logged(c.log));
        EXPECT_EQ(vexa_nwp::associated_bssid(), kHomeBssid);
        EXPECT_EQ(published(), std::vector<WifiBackendState>{WifiBackendState::Connected});
    }
    // A scan result nobody asked for (the radio's slot is the service's) is logged and not answered.
    const size_t sent = raw_.size();
    ASSERT_TRUE(vexa_sim::run_task([] {
        sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration),
                  SL_STATUS_IN_PROGRESS);
    }));
    ASSERT_TRUE(run_until([] { return logged("BUG: Unexpected scan response from NWP"); }, 5000));
    EXPECT_TRUE(answers_of(WifiRequestType::Scan).empty());
    EXPECT_EQ(raw_.size(), sent);
}

// A Connect to a second network leaves the first, and says so on "wifi" before the join. Joined, the
// station is Connected on the second network; refused, it is Disconnected, with the interface down, and
// the link report saying so, whether it came from Connected or from Reconnecting (whose rejoin of the
// first network ends). The radio's report of the leave is no surprise: no Warn.
TEST_F(WifiLink, ConnectToASecondNetworkLeavesTheFirstWhetherOrNotItJoins) {
    struct Case {
        const char* what;
        bool reconnecting;
        const char* passphrase;
        WifiStatus status;
        std::vector<WifiBackendState> published;
        std::optional<std::array<uint8_t, 6>> associated;
    };
    using S = WifiBackendState;
    const Case cases[] = {
        {"joined",
         false,
         "staple battery",
         WifiStatus::Ok,
         {S::Connected, S::Disconnected, S::Connected},
         kWorkBssid},
        {"refused",
         false,
         "wrong battery",
         WifiStatus::AuthenticationFailed,
         {S::Connected, S::Disconnected},
         std::nullopt},
        {"refused while reconnecting",
         true,
         "wrong battery",
         WifiStatus::AuthenticationFailed,
         {S::Connected, S::Reconnecting, S::Disconnected},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                power_up({home_ap(), work_ap()});
                if (connect_status("Home", "correct horse") != WifiStatus::Ok) _exit(10);
                if (!run_until([this] { return reports() == 1; }, 2000)) _exit(11);
                if (c.reconnecting) {
                    lose_ap(home_ap());
                    // Back, so only the Connect keeps the radio from rejoining it.
                    vexa_nwp::put_ap(home_ap());
                }
                auto answer = connect("Work", c.passphrase);
                if (!answer || answer->status != c.status) _exit(12);
                const WifiBackendState final_state = c.published.back();
                // The last word the host hears about the link is the state the radio is in.
                if (!run_until([&] { return reports() > 1 && last_report().report.state == final_state; },
                               10000))
                    _exit(13);
                if (final_state == S::Connected && last_report().report.bssid != kWorkBssid) _exit(14);
                if (published() != c.published) _exit(15);
                if (netif_up() != (final_state == S::Connected)) _exit(16);
                // Past the radio's next rejoin time: the first network stays left.
                run_for(6000);
                if (vexa_nwp::associated_bssid() != c.associated) _exit(17);
                if (published() != c.published) _exit(18);
                if (logged("Deassociation by user request")) _exit(19);
                _exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}

// A host that sends its second join before the first is answered: each leaves the network before it,
// each leave reaches those who follow "wifi", and neither of the radio's reports of them is a surprise.
TEST_F(WifiLink, TwoJoinsSentTogetherEachLeaveTheNetworkBefore) {
    power_up({home_ap(), work_ap()});
    ASSERT_EQ(connect_status("Home", "correct horse"), WifiStatus::Ok);
    send(*vexa_host::encode_wifi_connect("Work", "staple battery", WifiSecurityMode::Wpa2));
    send(*vexa_host::encode_wifi_connect("Home", "correct horse", WifiSecurityMode::Wpa2));
    ASSERT_TRUE(run_until([this] { return answers_of(WifiRequestType::Connect).size() == 3; }, 10000));
    for (const auto& answer : answers_of(WifiRequestType::Connect)) EXPECT_EQ(answer.status, WifiStatus::Ok);
    using S = WifiBackendState;
    EXPECT_EQ(published(),
              (std::vector<S>{S::Connected, S::Disconnected, S::Connected, S::Disconnected, S::Connected}));
    // The radio's reports of the second join come behind its answer.
    run_for(1000);
    EXPECT_EQ(last_report().report.bssid, kHomeBssid);
    EXPECT_EQ(last_report().report.state, S::Connected);
    EXPECT_EQ(vexa_nwp::associated_bssid(), kHomeBssid);
    EXPECT_FALSE(logged("Deassociation by user request"));
    // The reports of the link go on every 15 s.
    const size_t before = reports();
    run_for(15100);
    EXPECT_EQ(reports(), before + 1);
}

// The AP's passphrase changes while the station rejoins it: the service tells the host once, and the
// radio leaves for good, so nothing it hears is bridged even once the old passphrase works again.
TEST_F(WifiLink, ChangedCredentialsDisconnectTheRadioAndStopTheBridge) {
    power_up();
    std::vector<Bytes>& bridged = bridged_;
    host_.link.open_channel(ChannelId::WifiData, [this](std::span<const uint8_t> frame) {
        bridged_.emplace_back(frame.begin(), frame.end());
    });
    ASSERT_EQ(connect_status("Home", "correct horse"), WifiStatus::Ok);
    Bytes arp(60, 0);
    arp[12] = 0x08;
    arp[13] = 0x06;
    ASSERT_TRUE(vexa_nwp::inject_frame(arp));
    ASSERT_TRUE(run_until([&] { return bridged.size() == 1; }, 2000));

    lose_ap(home_ap());
    vexa_nwp::AccessPoint changed = home_ap();
    changed.passphrase = "new horse";
    vexa_nwp::put_ap(changed);
    ASSERT_TRUE(run_until([this] { return state_now() == WifiBackendState::Disconnected; }, 10000));
    EXPECT_TRUE(logged("AP credentials were changed, disconnecting"));
    ASSERT_TRUE(
        run_until([this] { return last_report().report.state == WifiBackendState::Disconnected; }, 2000));
    const size_t reports_then = reports();

    vexa_nwp::put_ap(home_ap());
    for (uint64_t at = vexa_sim::now_ms(); at < vexa_sim::now_ms() + 12000; at += 500)
        ASSERT_TRUE(vexa_nwp::inject_frame(arp, at));
    // Two of the radio's rejoin intervals.
    run_for(12000);
    EXPECT_FALSE(vexa_nwp::associated_bssid());
    EXPECT_EQ(bridged.size(), 1u);
    EXPECT_EQ(reports(), reports_then);
    EXPECT_EQ(last_report().report.state, WifiBackendState::Disconnected);
    EXPECT_EQ(published(),
              (std::vector<WifiBackendState>{WifiBackendState::Connected, WifiBackendState::Reconnecting,
                                             WifiBackendState::Disconnected}));
    EXPECT_FALSE(logged("Association while disconnected"));
    EXPECT_FALSE(netif_up());
    // The host can join again.
    EXPECT_EQ(connect_status("Home", "correct horse"), WifiStatus::Ok);
}

// The console and the host share the radio's one scan: whichever starts second is refused at once, the
// first gets its own results, and the host's later scans are answered.
TEST_F(WifiLink, ConsoleScanAndHostScanRefuseEachOtherAndNeitherIsLeftWaiting) {
    power_up();
    ASSERT_TRUE(vexa_sim::run_task([] { vexa_record_create("nvm", nullptr); }));
    auto host_scan_ok = [](const std::optional<vexa_host::WifiResponse>& answer) {
        return answer && answer->status == WifiStatus::Ok && answer->scan.size() == 1 &&
               answer->scan[0].ssid == "Home";
    };

    // The host's scan first: the console is refused and leaves the host's completion alone.
    send(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    ASSERT_TRUE(run_until([] { return vexa_nwp::calls_of("sl_wifi_start_scan").size() == 1; }, 2000));
    const uint64_t console_start = vexa_sim::now_ms();
    console("wifi_scan");
    EXPECT_LT(vexa_sim::now_ms() - console_start, 1000u) << "the console waited for a scan it never ran";
    EXPECT_EQ(console_calls("sl_wifi_start_scan"), 1u);
    EXPECT_EQ(console_calls("sl_wifi_set_callback"), 0u);
    ASSERT_TRUE(run_until([this] { return answers_of(WifiRequestType::Scan).size() == 1; }, 5000));
    EXPECT_TRUE(host_scan_ok(answers_of(WifiRequestType::Scan)[0]));

    // The console's scan first: the host is answered ScanNotPossible at once, the console gets its results.
    auto done = start_console("wifi_scan");
    ASSERT_TRUE(run_until([] { return console_calls("sl_wifi_set_callback") == 1; }, 2000));
    auto refused = request(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, WifiStatus::ScanNotPossible);
    const uint64_t console_wait = vexa_sim::now_ms();
    ASSERT_TRUE(run_until([&] { return done->load(); }, 15000));
    // The console gives up on a scan after 10 s.
    EXPECT_LT(vexa_sim::now_ms() - console_wait, 10000u) << "the console's scan timed out";
    EXPECT_FALSE(logged("BUG: Unexpected scan response"));

    EXPECT_TRUE(host_scan_ok(request(vexa_host::encode_wifi_request(WifiRequestType::Scan))));
}

// A long Connect fills the service's queue while the radio reports a finished scan: the SDK's event
// thread must not wait for room, since BLE's events go through it too. The scan's answer still comes.
TEST_F(WifiLink, FullQueueDuringAConnectToASilentApHoldsNoBleEventUp) {
    vexa_nwp::AccessPoint silent = work_ap();
    silent.behaviour = vexa_nwp::Behaviour::Silent;
    power_up({home_ap(), silent});
    static std::atomic<bool> ble_connected{false};
    ble_connected = false;
    ASSERT_TRUE(vexa_sim::run_task([] {
        rsi_ble_gap_register_callbacks(
            nullptr, [](rsi_ble_event_conn_status_t*) { ble_connected = true; }, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(rsi_ble_start_advertising(), 0);
    }));
    const auto phone = vexa_nwp::ble::add_central();

    send(vexa_host::encode_wifi_request(WifiRequestType::Scan));
    send(*vexa_host::encode_wifi_connect("Work", "staple battery", WifiSecurityMode::Wpa2));
    ASSERT_TRUE(run_until([] { return !vexa_nwp::calls_of("sl_wifi_connect").empty(); }, 2000));
    for (int i = 0; i < 3; ++i) send(vexa_host::encode_wifi_request(WifiRequestType::Init));
    ASSERT_TRUE(run_until([] { return logged("Queue full, scan event waits"); }, 10000));

    ASSERT_TRUE(vexa_nwp::ble::connect(phone));
    const uint64_t asked = vexa_sim::now_ms();
    ASSERT_TRUE(run_until([] { return ble_connected.load(); }, 2000)) << "BLE held up";
    EXPECT_LT(vexa_sim::now_ms() - asked, 100u);

    // Three joins of 120 s each, then everything that waited is answered.
    ASSERT_TRUE(run_until([this] { return !answers_of(WifiRequestType::Connect).empty(); }, 400000));
    EXPECT_NE(answers_of(WifiRequestType::Connect)[0].status, WifiStatus::Ok);
    ASSERT_TRUE(run_until([this] { return answers_of(WifiRequestType::Init).size() == 3; }, 2000));
    ASSERT_TRUE(run_until([this] { return answers_of(WifiRequestType::Scan).size() == 1; }, 2000));
    const auto scan = answers_of(WifiRequestType::Scan)[0];
    EXPECT_EQ(scan.status, WifiStatus::Ok);
    ASSERT_EQ(scan.scan.size(), 1u);
    EXPECT_EQ(scan.scan[0].ssid, "Home");
    EXPECT_EQ(link_status_, IntercomStatusOk);
}

}  // namespace
