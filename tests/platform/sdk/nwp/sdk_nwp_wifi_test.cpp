// The Wi-Fi client over the simulated air: scans, join outcomes, leaving, link loss and rejoin in virtual
// time, and the data frames each way with the receive path's descriptor, tail and queue limit.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "FreeRTOS.h"
#include "nwp_test_support.h"
#include "sl_net.h"
#include "sl_si91x_driver.h"
#include "sl_wifi.h"
#include "task.h"
#include "vexa_chip_costs.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

using nwp_test::call;
using nwp_test::init;
using nwp_test::Seen;

namespace {

// What the receive hook saw, and a switch that holds it.
struct Received {
    std::vector<uint8_t> packet;  // from offset 0, descriptor included, up to 16 + max(length, 60)
    uint16_t length_reported;
    std::string thread;
};
std::vector<Received> received;
volatile bool hold_hook = false;

}  // namespace

extern "C" sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t length = 0;
    auto* data = static_cast<uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &length));
    uint16_t frame = static_cast<uint16_t>(data[0] | data[1] << 8);
    size_t room = SL_SI91X_RX_DESCRIPTOR_SIZE_BYTES + std::max<size_t>(frame, 60);
    std::string thread = pcTaskGetName(nullptr);
    {
        VexaSimHostScope host;
        received.push_back({std::vector<uint8_t>(data, data + room), length, thread});
    }
    while (hold_hook) vTaskDelay(1);
    return SL_STATUS_OK;
}

namespace {

// The cost table's times in milliseconds.
uint64_t scan_ms() {
    return vexa_chip::costs().wifi_scan_band_us / 1000;
}
uint64_t join_ms(bool handshake) {
    return (vexa_chip::costs().wifi_join_us + (handshake ? vexa_chip::costs().wifi_handshake_us : 0)) / 1000;
}

using Bssid = std::array<uint8_t, 6>;
constexpr Bssid kHomeBssid{0x02, 0, 0, 0, 0, 0x01};
constexpr Bssid kCafeBssid{0x02, 0, 0, 0, 0, 0x02};
constexpr Bssid kLabBssid{0x02, 0, 0, 0, 0, 0x03};

vexa_nwp::AccessPoint home() {
    return {"home", kHomeBssid, 6, SL_WIFI_WPA2, "correct horse", -40, vexa_nwp::Behaviour::Accept};
}
vexa_nwp::AccessPoint cafe() {
    return {"cafe", kCafeBssid, 1, SL_WIFI_OPEN, "", -70, vexa_nwp::Behaviour::Accept};
}

sl_wifi_client_configuration_t client_for(const std::string& ssid, sl_wifi_security_t security) {
    sl_wifi_client_configuration_t config{};
    memcpy(config.ssid.value, ssid.data(), ssid.size());
    config.ssid.length = static_cast<uint8_t>(ssid.size());
    config.security = security;
    config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    return config;
}

// Joins the way the network hook does: the passphrase as credential, then the connect. In a task.
sl_status_t join_in_task(const std::string& ssid, sl_wifi_security_t security, const std::string& passphrase,
                         uint32_t timeout_ms) {
    if (!passphrase.empty()) {
        sl_status_t status =
            sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                  passphrase.data(), static_cast<uint32_t>(passphrase.size()));
        if (status != SL_STATUS_OK) return status;
    }
    sl_wifi_client_configuration_t config = client_for(ssid, security);
    return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &config, timeout_ms);
}

sl_status_t join(const std::string& ssid, sl_wifi_security_t security, const std::string& passphrase,
                 uint32_t timeout_ms = 120000) {
    return call([=] { return join_in_task(ssid, security, passphrase, timeout_ms); });
}

void set_advanced(uint32_t max_retry, uint32_t scan_interval, uint32_t beacon_missed) {
    sl_wifi_advanced_client_configuration_t advanced{max_retry, scan_interval, beacon_missed, 0};
    ASSERT_EQ(SL_STATUS_OK, call([&] {
                  return sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE,
                                                                   &advanced);
              }));
}

class Wifi : public ::testing::Test {
protected:
    void SetUp() override {
        vexa_chip::set_timing(vexa_chip::Timing::Chip);
        nwp_test::boot();
        vexa_nwp::put_ap(home());
        vexa_nwp::put_ap(cafe());
        init();
        subscribe();
    }
    void subscribe() {
        ASSERT_EQ(SL_STATUS_OK, call([this] {
                      sl_status_t status =
                          sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, nwp_test::record_event, &scans);
                      if (status != SL_STATUS_OK) return status;
                      return sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, nwp_test::record_event,
                                                  &states);
                  }));
    }
    // {time, state, reason} of the module-state reports so far.
    std::vector<std::tuple<uint64_t, uint8_t, uint8_t>> reports() const {
        std::vector<std::tuple<uint64_t, uint8_t, uint8_t>> out;
        for (const Seen& seen : states) {
            sl_wifi_module_state_stats_response_t report;
            memcpy(&report, seen.data.data(), sizeof report);
            out.emplace_back(seen.time_ms, report.state_code, report.reason_code);
        }
        return out;
    }
    std::vector<Seen> scans, states;
};

TEST_F(Wifi, ScanReportsHeardApsStrongestFirstAndStoresThem) {
    vexa_nwp::put_ap({"lab", kLabBssid, 11, SL_WIFI_WPA3, "x", -55, vexa_nwp::Behaviour::Accept});
    vexa_nwp::put_ap(
        {"quiet", {0x02, 0, 0, 0, 0, 0x09}, 3, SL_WIFI_OPEN, "", -20, vexa_nwp::Behaviour::Silent});
    sl_wifi_scan_configuration_t config = default_wifi_scan_configuration;
    config.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    uint64_t start = vexa_sim::now_ms();
    EXPECT_EQ(SL_STATUS_IN_PROGRESS,
              call([&] { return sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &config); }));
    EXPECT_EQ(SL_STATUS_SI91X_SCAN_NOT_POSSIBLE,
              call([&] { return sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &config); }));
    ASSERT_TRUE(vexa_sim::run_until([&] { return !scans.empty(); }, scan_ms() + 100));
    EXPECT_GE(scans[0].time_ms - start, scan_ms());
    EXPECT_LE(scans[0].time_ms - start, scan_ms() + nwp_test::late_ms());
    EXPECT_EQ(SL_WIFI_SCAN_RESULT_EVENT, scans[0].event);
    EXPECT_EQ("si91x_async_rx_event", scans[0].thread);
    ASSERT_EQ(8 + 3 * 46u, scans[0].data.size());
    const auto* result = reinterpret_cast<const sl_wifi_scan_result_t*>(scans[0].data.data());
    ASSERT_EQ(3u, result->scan_count);
    const char* order[] = {"home", "lab", "cafe"};
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(order[i], reinterpret_cast<const char*>(result->scan_info[i].ssid));
    EXPECT_EQ(40, result->scan_info[0].rssi_val);
    EXPECT_EQ(SL_WIFI_WPA2, result->scan_info[0].security_mode);
    EXPECT_EQ(6, result->scan_info[0].rf_channel);
    EXPECT_EQ(1, result->scan_info[0].network_type);
    EXPECT_EQ(0, memcmp(kHomeBssid.data(), result->scan_info[0].bssid, 6));

    for (uint16_t capacity : {uint16_t{28}, uint16_t{2}}) {
        SCOPED_TRACE(capacity);
        sl_wifi_extended_scan_result_t stored[28]{};
        uint16_t count = 99;
        sl_wifi_extended_scan_result_parameters_t parameters{stored,  capacity, &count, nullptr,
                                                             nullptr, nullptr,  nullptr};
        EXPECT_EQ(SL_STATUS_OK, call([&] {
                      return sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
                  }));
        EXPECT_EQ(std::min<uint16_t>(capacity, 3), count);
        EXPECT_STREQ("lab", reinterpret_cast<const char*>(stored[1].ssid));
    }
    EXPECT_EQ(SL_STATUS_OK, call(sli_wifi_flush_scan_results_database));
    sl_wifi_extended_scan_result_t stored[28];
    uint16_t count = 99;
    sl_wifi_extended_scan_result_parameters_t parameters{stored,  28,      &count, nullptr,
                                                         nullptr, nullptr, nullptr};
    EXPECT_EQ(SL_STATUS_OK, call([&] {
                  return sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
              }));
    EXPECT_EQ(0u, count);
    uint8_t filter = 6;
    parameters.channel_filter = &filter;
    EXPECT_EQ(SL_STATUS_NOT_SUPPORTED, call([&] {
                  return sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
              }));
}

TEST_F(Wifi, FailedScanSendsTheStatusWithTheFailureBit) {
    vexa_nwp::fail_scan(SL_STATUS_TIMEOUT);
    EXPECT_EQ(SL_STATUS_IN_PROGRESS, call([] {
                  return sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr,
                                            &default_wifi_scan_configuration);
              }));
    ASSERT_TRUE(vexa_sim::run_until([&] { return !scans.empty(); }, scan_ms() + 100));
    EXPECT_EQ(SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION, scans[0].event);
    ASSERT_EQ(4u, scans[0].data.size());
    sl_status_t status;
    memcpy(&status, scans[0].data.data(), 4);
    EXPECT_EQ(SL_STATUS_TIMEOUT, status);
}

// A join answers after the table's times: a scan that finds no AP, the association, and a secured AP's
// handshake, which a wrong passphrase fails only at its end.
TEST_F(Wifi, JoinOutcomesAndTheirTimes) {
    vexa_nwp::put_ap({"refuser", kLabBssid, 11, SL_WIFI_WPA2, "pw", -60, vexa_nwp::Behaviour::Reject});
    vexa_nwp::put_ap(
        {"mute", {0x02, 0, 0, 0, 0, 0x08}, 2, SL_WIFI_OPEN, "", -60, vexa_nwp::Behaviour::Silent});
    struct Case {
        const char* what;
        std::string ssid;
        sl_wifi_security_t security;
        std::string passphrase;
        uint32_t timeout_ms;
        sl_status_t expected;
        uint64_t after_ms;
    };
    const Case cases[] = {
        {"unknown SSID", "nowhere", SL_WIFI_WPA2, "pw", 120000, SL_STATUS_SI91X_NO_AP_FOUND, scan_ms()},
        {"SSID is a prefix", "hom", SL_WIFI_WPA2, "correct horse", 120000, SL_STATUS_SI91X_NO_AP_FOUND,
         scan_ms()},
        {"wrong passphrase", "home", SL_WIFI_WPA2, "wrong horse", 120000,
         SL_STATUS_SI91X_AUTHENTICATION_FAILED, join_ms(true)},
        {"open against WPA2", "home", SL_WIFI_OPEN, "", 120000, SL_STATUS_SI91X_SECURITY_MISMATCH,
         join_ms(false)},
        {"rejecting AP", "refuser", SL_WIFI_WPA2, "pw", 120000, SL_STATUS_SI91X_AUTHENTICATION_FAILED,
         join_ms(false)},
        {"silent AP", "mute", SL_WIFI_OPEN, "", 120000, SL_STATUS_TIMEOUT, 120000},
        {"accepted", "home", SL_WIFI_WPA2, "correct horse", 120000, SL_STATUS_OK, join_ms(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        states.clear();
        uint64_t start = vexa_sim::now_ms();
        EXPECT_EQ(c.expected, join(c.ssid, c.security, c.passphrase, c.timeout_ms));
        const uint64_t took_ms = vexa_sim::now_ms() - start;
        EXPECT_GE(took_ms, c.after_ms);
        EXPECT_LE(took_ms, c.after_ms + nwp_test::late_ms());
        vexa_sim::run_for(10);
        if (c.expected == SL_STATUS_OK) {
            ASSERT_EQ(1u, states.size());
            EXPECT_EQ(0x80, std::get<1>(reports()[0]));
            EXPECT_EQ(kHomeBssid, vexa_nwp::associated_bssid());
        } else {
            EXPECT_TRUE(states.empty());
            EXPECT_FALSE(vexa_nwp::associated_bssid().has_value());
        }
    }
}

TEST_F(Wifi, AssociatedLinkInformationFollowsTheAp) {
    sl_si91x_rsp_wireless_info_t info{};
    int32_t rssi = 0;
    EXPECT_EQ(SL_STATUS_INVALID_STATE, call([&] { return sl_wifi_get_wireless_info(&info); }));
    EXPECT_EQ(SL_STATUS_INVALID_STATE,
              call([&] { return sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi); }));
    ASSERT_EQ(SL_STATUS_OK, join("home", SL_WIFI_WPA2, "correct horse"));
    EXPECT_EQ(SL_STATUS_OK, call([&] { return sl_wifi_get_wireless_info(&info); }));
    EXPECT_EQ(0, memcmp(kHomeBssid.data(), info.bssid, 6));
    EXPECT_EQ(6, info.channel_number);
    vexa_nwp::AccessPoint weaker = home();
    weaker.rssi = -77;
    vexa_nwp::put_ap(weaker, vexa_sim::now_ms() + 1000);
    for (int32_t expected : {-40, -77}) {
        EXPECT_EQ(SL_STATUS_OK,
                  call([&] { return sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi); }));
        EXPECT_EQ(expected, rssi);
        vexa_sim::run_for(1000);
    }
}

TEST_F(Wifi, DisconnectReportsByRequestOnceAndIsIdempotent) {
    ASSERT_EQ(SL_STATUS_OK, join("cafe", SL_WIFI_OPEN, ""));
    EXPECT_EQ(SL_STATUS_OK, call([] { return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE); }));
    EXPECT_EQ(SL_STATUS_OK, call([] { return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE); }));
    vexa_sim::run_for(10);
    auto seen = reports();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(0x90, std::get<1>(seen[1]));
    EXPECT_EQ(6, std::get<2>(seen[1]));
    EXPECT_FALSE(vexa_nwp::associated_bssid().has_value());
}

// A connect while associated first reports leaving the first AP (by request), whether the join to the
// second then succeeds or fails; the station is on the second AP or on none.
TEST_F(Wifi, ConnectWhileAssociatedReportsTheLeaveFirst) {
    struct Case {
        const char* passphrase;
        std::vector<uint8_t> after_leave;  // the states reported after the leave's 0x90
        std::optional<std::array<uint8_t, 6>> associated;
    };
    const Case cases[] = {
        {"correct horse", {0x80}, kHomeBssid},
        {"wrong horse", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passphrase);
        ASSERT_EQ(SL_STATUS_OK, join("cafe", SL_WIFI_OPEN, ""));
        const size_t before = reports().size();
        join("home", SL_WIFI_WPA2, c.passphrase);
        vexa_sim::run_for(10);
        auto seen = reports();
        ASSERT_EQ(before + 1 + c.after_leave.size(), seen.size());
        EXPECT_EQ(0x90, std::get<1>(seen[before]));
        EXPECT_EQ(6, std::get<2>(seen[before]));
        for (size_t i = 0; i < c.after_leave.size(); ++i)
            EXPECT_EQ(c.after_leave[i], std::get<1>(seen[before + 1 + i]));
        EXPECT_EQ(c.associated, vexa_nwp::associated_bssid());
    }
}

// Beacons missed: 40 x 102.4 ms after the AP went quiet; then a rejoin every scan_interval seconds.
TEST_F(Wifi, LinkLossAndRejoinTiming) {
    struct Case {
        const char* what;
        uint32_t max_retry;
        vexa_nwp::Behaviour back;                            // how the AP comes back at 6 s
        const char* passphrase;                              // its passphrase then
        std::vector<std::pair<uint64_t, uint8_t>> expected;  // (ms after the loss began, state | reason)
    };
    const Case cases[] = {
        {"back with the same credentials",
         0xFFFFFFFF,
         vexa_nwp::Behaviour::Accept,
         "correct horse",
         {{4096, 0x91}, {9096, 0x80}}},
        {"back with another passphrase",
         0xFFFFFFFF,
         vexa_nwp::Behaviour::Accept,
         "new horse",
         {{4096, 0x91}, {9096, 0x92}, {14096, 0x92}}},
        {"never back, two retries",
         2,
         vexa_nwp::Behaviour::Silent,
         "correct horse",
         {{4096, 0x91}, {14096, 0x93}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        init();
        subscribe();
        vexa_nwp::put_ap(home());
        set_advanced(c.max_retry, 5, 40);
        ASSERT_EQ(SL_STATUS_OK, join("home", SL_WIFI_WPA2, "correct horse"));
        vexa_sim::run_for(10);
        states.clear();
        uint64_t quiet = vexa_sim::now_ms();
        vexa_nwp::AccessPoint ap = home();
        ap.behaviour = vexa_nwp::Behaviour::Silent;
        vexa_nwp::put_ap(ap);
        ap.behaviour = c.back;
        ap.passphrase = c.passphrase;
        vexa_nwp::put_ap(ap, quiet + 6000);
        vexa_sim::run_for(15000);
        const auto seen = reports();
        ASSERT_EQ(c.expected.size(), seen.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            auto [time, state, reason] = seen[i];
            EXPECT_EQ(c.expected[i].second, static_cast<uint8_t>(state | (reason & 0x7F)));
            EXPECT_GE(time - quiet, c.expected[i].first);
            EXPECT_LE(time - quiet, c.expected[i].first + nwp_test::late_ms());
        }
    }
}

TEST_F(Wifi, ClientCallsNeedAClientModeWithTheRadioOn) {
    struct Case {
        const char* what;
        uint16_t oper_mode;
        bool disable_radio;
    };
    const Case cases[] = {{"transmit test mode", SL_WIFI_TRANSMIT_TEST_MODE, false},
                          {"radio disabled", SL_WIFI_CLIENT_MODE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        init(nwp_test::config_with(c.oper_mode, 13));
        if (c.disable_radio) {
            ASSERT_EQ(SL_STATUS_OK, call(sl_si91x_disable_radio));
        }
        uint8_t frame[60] = {};
        EXPECT_EQ(SL_STATUS_INVALID_STATE, join("cafe", SL_WIFI_OPEN, ""));
        EXPECT_EQ(SL_STATUS_INVALID_STATE, call([] {
                      return sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr,
                                                &default_wifi_scan_configuration);
                  }));
        EXPECT_EQ(SL_STATUS_INVALID_STATE, call([&] {
                      return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, sizeof frame);
                  }));
        sl_mac_address_t mac;
        EXPECT_EQ(SL_STATUS_OK,
                  call([&] { return sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac); }));
    }
}

TEST_F(Wifi, DeinitEndsAJoinAndAScanWithoutReports) {
    sl_status_t joined = 0xFFFF;
    bool returned = false;
    vexa_sim::spawn("joiner", [&] {
        sl_status_t status = join_in_task("cafe", SL_WIFI_OPEN, "", 120000);
        VexaSimHostScope host;
        joined = status;
        returned = true;
    });
    vexa_sim::run_for(100);
    EXPECT_EQ(SL_STATUS_OK, call(sl_wifi_deinit));
    ASSERT_TRUE(vexa_sim::run_until([&] { return returned; }, 100));
    EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, joined);

    init();
    subscribe();
    EXPECT_EQ(SL_STATUS_IN_PROGRESS, call([] {
                  return sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr,
                                            &default_wifi_scan_configuration);
              }));
    vexa_sim::run_for(100);
    EXPECT_EQ(SL_STATUS_OK, call(sl_wifi_deinit));
    init();
    subscribe();
    vexa_sim::run_for(1000);
    EXPECT_TRUE(scans.empty());
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(vexa_nwp::associated_bssid().has_value());
}

TEST_F(Wifi, SentFramesReachTheAirWithTheirTime) {
    std::vector<uint8_t> frame(1514, 0x42);
    struct Case {
        const char* what;
        uint16_t length;
        bool associated, refuses;
        sl_status_t expected;
    };
    const Case cases[] = {
        {"not associated", 60, false, false, SL_STATUS_INVALID_STATE},
        {"smallest", 1, true, false, SL_STATUS_OK},
        {"largest", 1514, true, false, SL_STATUS_OK},
        {"empty", 0, true, false, SL_STATUS_INVALID_PARAMETER},
        {"too long", 1515, true, false, SL_STATUS_INVALID_PARAMETER},
        {"radio refuses", 60, true, true, SL_STATUS_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.associated && !vexa_nwp::associated_bssid()) {
            ASSERT_EQ(SL_STATUS_OK, join("cafe", SL_WIFI_OPEN, ""));
        }
        vexa_nwp::set_radio_refuses(c.refuses);
        size_t before = vexa_nwp::sent_frames().size();
        uint64_t at = 0;
        std::vector<uint8_t> big(1515, 0x42);
        EXPECT_EQ(c.expected, call([&] {
                      at = vexa_sim_now_us();
                      return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, big.data(), c.length);
                  }));
        auto sent = vexa_nwp::sent_frames();
        if (c.expected != SL_STATUS_OK) {
            EXPECT_EQ(before, sent.size());
            continue;
        }
        // On the air once its airtime has passed.
        ASSERT_TRUE(vexa_sim::run_until([&] { return vexa_nwp::sent_frames().size() > before; }, 100));
        sent = vexa_nwp::sent_frames();
        ASSERT_EQ(before + 1, sent.size());
        EXPECT_EQ(c.length, sent.back().bytes.size());
        EXPECT_NEAR(double(at + vexa_chip::wifi_airtime_us(vexa_chip::costs(), c.length)),
                    double(sent.back().time_us), 20.0);
    }
}

// Frames sent faster than the air takes them wait in the NWP's transmit queue up to its bound, leaving
// one airtime apart; past the bound a send is refused and counted, and once the air has taken a frame
// there is room again. A jitter seed may bring a frame's departure into the burst, which then frees a
// place early, so each send is judged by the queue at its own time.
TEST_F(Wifi, FramesSentFasterThanTheAirQueueToTheBoundThenAreRefusedAndCounted) {
    ASSERT_EQ(SL_STATUS_OK, join("cafe", SL_WIFI_OPEN, ""));
    const uint32_t bound = vexa_chip::costs().wifi_tx_queue_frames;
    const uint64_t airtime = vexa_chip::wifi_airtime_us(vexa_chip::costs(), 1514);
    ASSERT_GT(airtime, 200u);
    static std::vector<uint8_t> frame(1514, 0x42);
    const size_t sent_before = vexa_nwp::sent_frames().size();
    const uint32_t refused_before = vexa_nwp::counters().frames_refused_tx_queue_full;
    constexpr uint32_t kRefusals = 3;
    constexpr uint32_t kMostSends = 64;
    struct Send {
        uint64_t before_us, after_us;
        sl_status_t status;
    };
    static std::array<Send, kMostSends> sends;
    uint32_t count = 0, refused = 0;
    call([&] {
        while (refused < kRefusals && count < kMostSends) {
            Send& send = sends[count++];
            send.before_us = vexa_sim_now_us();
            send.status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(), 1514);
            send.after_us = vexa_sim_now_us();
            if (send.status != SL_STATUS_OK) refused++;
        }
        return SL_STATUS_OK;
    });
    ASSERT_EQ(kRefusals, refused) << "in " << count << " sends";
    EXPECT_EQ(refused_before + kRefusals, vexa_nwp::counters().frames_refused_tx_queue_full);
    const uint32_t accepted = count - refused;
    ASSERT_GE(accepted, bound);
    ASSERT_TRUE(
        vexa_sim::run_until([&] { return vexa_nwp::sent_frames().size() == sent_before + accepted; }, 100));
    const auto sent = vexa_nwp::sent_frames();
    ASSERT_EQ(sent_before + accepted, sent.size());

    // The first leaves one airtime after it was sent, each other one airtime after the one before.
    EXPECT_GE(sent[sent_before].time_us, sends[0].before_us + airtime);
    EXPECT_LE(sent[sent_before].time_us, sends[0].after_us + airtime + 20);
    for (uint32_t i = 1; i < accepted; ++i) {
        EXPECT_NEAR(double(sent[sent_before + i - 1].time_us + airtime),
                    double(sent[sent_before + i].time_us), 20.0)
            << "frame " << i;
    }
    // A send is refused exactly when the frames accepted before it that were still waiting fill the
    // queue; a departure within the send itself, or within the few microseconds a frame's record may
    // come after its departure, may count either way.
    auto waiting_at = [&](uint32_t send, uint64_t t) {
        uint32_t waiting = 0, frame_index = 0;
        for (uint32_t i = 0; i < send; ++i) {
            if (sends[i].status != SL_STATUS_OK) continue;
            if (sent[sent_before + frame_index++].time_us > t) waiting++;
        }
        return waiting;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const bool full_before = waiting_at(i, sends[i].before_us) >= bound;
        const bool full_after = waiting_at(i, sends[i].after_us + 20) >= bound;
        if (full_before != full_after) continue;
        EXPECT_EQ(full_after ? SL_STATUS_ALLOCATION_FAILED : SL_STATUS_OK, sends[i].status) << "send " << i;
    }
    EXPECT_EQ(SL_STATUS_OK,
              call([&] { return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(), 60); }));
}

TEST_F(Wifi, ReceivedFramesCarryTheDescriptorAndANonZeroTailInOrder) {
    ASSERT_EQ(SL_STATUS_OK, join("cafe", SL_WIFI_OPEN, ""));
    std::vector<uint8_t> small(20), large(1514);
    for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<uint8_t>(i + 1);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(vexa_nwp::inject_frame(small));
    ASSERT_TRUE(vexa_nwp::inject_frame(large));
    EXPECT_FALSE(vexa_nwp::inject_frame(std::vector<uint8_t>(13)));
    EXPECT_FALSE(vexa_nwp::inject_frame(std::vector<uint8_t>(1515)));
    EXPECT_EQ(2u, vexa_nwp::counters().frames_dropped_wrong_length);
    ASSERT_TRUE(vexa_sim::run_until([] { return received.size() == 2; }, 100));
    const std::vector<uint8_t>* frames[] = {&small, &large};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Received& got = received[i];
        const std::vector<uint8_t>& frame = *frames[i];
        EXPECT_EQ("sli_wifi_command_engine", got.thread);
        EXPECT_EQ(frame.size() & 0xFF, got.packet[0]);
        EXPECT_EQ(frame.size() >> 8, got.packet[1]);
        for (size_t b = 2; b < 16; ++b) EXPECT_EQ(0, got.packet[b]) << b;
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.packet.begin() + 16));
        EXPECT_EQ(16 + frame.size(), got.length_reported);
        for (size_t b = 16 + frame.size(); b < got.packet.size(); ++b) EXPECT_EQ(0xA5, got.packet[b]) << b;
    }
}

TEST_F(Wifi, FramesAreDroppedAndCountedWhenNobodyShouldGetThem) {
    std::vector<uint8_t> frame(60, 1);
    ASSERT_TRUE(vexa_nwp::inject_frame(frame));
    vexa_sim::run_for(10);
    EXPECT_EQ(1u, vexa_nwp::counters().frames_dropped_not_associated);

    sl_wifi_device_configuration_t own_stack = nwp_test::client_config();
    own_stack.boot_config.tcp_ip_feature_bit_map = 0x80000004;
    init(own_stack);
    ASSERT_EQ(SL_STATUS_OK, join("cafe", SL_WIFI_OPEN, ""));
    ASSERT_TRUE(vexa_nwp::inject_frame(frame));
    vexa_sim::run_for(10);
    EXPECT_EQ(1u, vexa_nwp::counters().frames_dropped_no_bypass);
    EXPECT_TRUE(received.empty());
}

// A hook held up (in the link) keeps at most 32 frames waiting; sending and events go on meanwhile.
TEST_F(Wifi, HeldReceiveHookKeepsThirtyTwoFramesWaitingWhileSendingAndEventsGoOn) {
    ASSERT_EQ(SL_STATUS_OK, join("cafe", SL_WIFI_OPEN, ""));
    hold_hook = true;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> frame(60, static_cast<uint8_t>(i));
        ASSERT_TRUE(vexa_nwp::inject_frame(frame, vexa_sim::now_ms() + 1 + i));
    }
    vexa_sim::run_for(100);
    EXPECT_EQ(1u, received.size());
    EXPECT_EQ(7u, vexa_nwp::counters().frames_dropped_queue_full);

    uint8_t out[60] = {};
    EXPECT_EQ(SL_STATUS_OK,
              call([&] { return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, out, sizeof out); }));
    states.clear();
    vexa_nwp::inject_module_state(0x80, 0);
    vexa_sim::run_for(10);
    EXPECT_EQ(1u, states.size());

    hold_hook = false;
    ASSERT_TRUE(vexa_sim::run_until([] { return received.size() == 33; }, 1000));
    for (int i = 0; i < 33; ++i) EXPECT_EQ(i, received[i].packet[16]) << i;
}

// A blocking event callback holds up the events behind it but not the frames.
TEST_F(Wifi, BlockedEventCallbackLetsFramesFlow) {
    ASSERT_EQ(SL_STATUS_OK, join("cafe", SL_WIFI_OPEN, ""));
    auto blocking = [](sl_wifi_event_t, void*, uint32_t, void*) -> sl_status_t {
        vTaskDelay(1000);
        return SL_STATUS_OK;
    };
    ASSERT_EQ(SL_STATUS_OK,
              call([&] { return sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, blocking, nullptr); }));
    vexa_nwp::inject_module_state(0x80, 0);
    vexa_sim::run_for(10);
    ASSERT_TRUE(vexa_nwp::inject_frame(std::vector<uint8_t>(60, 9)));
    EXPECT_TRUE(vexa_sim::run_until([] { return received.size() == 1; }, 100));
    EXPECT_LT(vexa_sim::now_ms(), 1000u + 400u);
}

}  // namespace
