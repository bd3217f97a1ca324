// Channel WifiControl: host requests (100 bytes each when well formed: type, SSID, passphrase, security
// mode) into the Wi-Fi service as the link hands them over, with the network processor's model and a
// small air behind the SDK. The input is a sequence of frames, each a length byte and its bytes.
//
// Every request the service takes must be answered exactly once, with a response of its type, and
// everything the service sends must decode with the host library's codec (written apart) and keep its
// unused bytes zero. A Disconnect ends every input that may have joined, so the next starts from the
// same state.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel.h"
#include "core/thread.h"
#include "fuzz_board.h"
#include "fuzz_link.h"
#include "intercom_host_wifi.h"
#include "network.h"
#include "vexa_hal_init.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_random.h"
#include "vexa_hal_resources.h"
#include "vexa_nwp.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"
#include "wifi.h"
#include "wifi_protocol.h"

namespace {

using vexa_host::WifiRequestType;
using vexa_host::WifiStatus;

constexpr size_t kTypes = 5;
constexpr std::array<uint8_t, 6> kStationMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// A join that fails takes three attempts and their waits; a scan its scan time.
// A Connect to a network that is not there takes three attempts of a scan and a join at the chip's costs,
// about 15 s of simulated time.
constexpr uint32_t kAnswerWithinMs = 20000;

// What the service answered, by type, since the last call; fails on anything malformed.
std::array<size_t, kTypes> take_answers() {
    std::array<size_t, kTypes> answers{};
    for (const std::vector<uint8_t>& raw : fuzz::link_take_sent(IntercomChannelIdWifiControl)) {
        const auto response = vexa_host::decode_wifi_response(raw);
        if (!response) fuzz::fail("the service sent a response the host cannot decode");
        if (raw[2] != 0 || raw[3] != 0) fuzz::fail("a response's padding is not zero");
        size_t body_end = 4;  // bytes from here on must be zero
        switch (response->type) {
            case WifiRequestType::Init:
                body_end = 10;
                if (response->status == WifiStatus::Ok && response->hw_address != kStationMac)
                    fuzz::fail("Init answered another MAC");
                break;
            case WifiRequestType::Scan:
                body_end = 4 + 36 * response->scan.size();
                if (raw[1012] != response->scan.size()) fuzz::fail("a scan count is wrong");
                for (size_t at = body_end; at < 1012; ++at)
                    if (raw[at] != 0) fuzz::fail("a scan entry past the count is not zero");
                body_end = 1013;
                break;
            case WifiRequestType::BackendInfo:
                body_end = response->report.state == vexa_host::WifiBackendState::Connected ? 18 : 5;
                if (raw[11] != 0) fuzz::fail("a link report's reserved byte is not zero");
                break;
            default:
                break;
        }
        for (size_t at = body_end; at < raw.size(); ++at)
            if (raw[at] != 0) fuzz::fail("a response's unused bytes are not zero");
        answers[static_cast<size_t>(response->type)]++;
    }
    return answers;
}

vexa_nwp::AccessPoint access_point(const char* ssid, uint8_t last, sl_wifi_security_t security,
                                   const char* passphrase) {
    vexa_nwp::AccessPoint ap;
    ap.ssid = ssid;
    ap.bssid = {0x02, 0xAA, 0, 0, 0, last};
    ap.security = security;
    ap.passphrase = passphrase;
    ap.rssi = static_cast<int8_t>(-40 - last);
    return ap;
}

void early() {
    SystemInit();
    vexa_hal_init_early();
}

void bring_up() {
    sl_mac_address_t mac;
    memcpy(mac.octet, kStationMac.data(), sizeof mac.octet);
    vexa_nwp::set_station_mac(mac);
    // Networks to join, to fail against and to scan; the seeds name them.
    vexa_nwp::put_ap(access_point("Home", 1, SL_WIFI_WPA2, "correct horse"));
    vexa_nwp::put_ap(access_point("Cafe", 2, SL_WIFI_OPEN, ""));
    vexa_nwp::put_ap(access_point("Old", 3, SL_WIFI_WEP, "12345"));
    vexa_nwp::put_ap(access_point("New", 4, SL_WIFI_WPA3, "correct horse"));
    vexa_sim::run_task([] {
        vexa_hal_interrupt_init();
        vexa_hal_resources_init();
        fuzz::link_start();
        vexa_hal_random_init();
        network_on_system_start();
        vexa_thread_start(vexa_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr));
    });
    // The radio's start: its boot, the configuration and the callbacks.
    vexa_sim::run_for(500);
    if (!vexa_nwp::up()) fuzz::fail("the network processor did not start");
}

// Waits until each type has its answers, but for `dropped` requests of any type; fails when more are
// missing or one too many came.
void await(const std::array<size_t, kTypes>& expected, uint32_t within_ms, size_t dropped = 0) {
    std::array<size_t, kTypes> answered{};
    for (uint32_t waited = 0;; waited += 5) {
        const std::array<size_t, kTypes> now = take_answers();
        for (size_t t = 0; t < kTypes; ++t) answered[t] += now[t];
        size_t missing = 0;
        for (size_t t = 0; t < WifiRequestTypeBackendInfo; ++t) {
            if (answered[t] > expected[t]) fuzz::fail("a request was answered more than once");
            missing += expected[t] - answered[t];
        }
        if (missing == dropped) return;
        if (waited >= within_ms) fuzz::fail("a request was not answered");
        vexa_delay_ms(5);
    }
}

}  // namespace

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    std::array<size_t, kTypes> expected{};
    size_t taken = 0;
    bool may_have_joined = false;
    fuzz::for_each_message({data, size}, [&](std::span<const uint8_t> frame) {
        if (!fuzz::link_deliver(IntercomChannelIdWifiControl, frame))
            fuzz::fail("channel WifiControl is not open");
        if (frame.size() == sizeof(WifiRequest) && frame[0] < WifiRequestTypeBackendInfo) {
            expected[frame[0]]++;
            taken++;
            may_have_joined = may_have_joined || frame[0] == WifiRequestTypeConnect;
        }
    });
    // A request the queue had no room for is answered with Error at once, or, when the link could not take
    // that answer in time, dropped with a Warn; all others must be answered.
    const std::string log = fuzz::take_log();
    constexpr std::string_view kDropped = "Wifi: service busy, frame dropped";
    size_t dropped = 0;
    for (size_t at = log.find(kDropped); at != std::string::npos; at = log.find(kDropped, at + 1)) dropped++;
    await(expected, kAnswerWithinMs * static_cast<uint32_t>(taken - dropped + 1), dropped);
    if (may_have_joined) {
        WifiRequest disconnect{};
        disconnect.type = WifiRequestTypeDisconnect;
        fuzz::link_deliver(IntercomChannelIdWifiControl,
                           {reinterpret_cast<const uint8_t*>(&disconnect), sizeof disconnect});
        std::array<size_t, kTypes> one{};
        one[WifiRequestTypeDisconnect] = 1;
        await(one, kAnswerWithinMs);
    }
    // The model logs every call; only this input's matter.
    {
        VexaSimHostScope host;
        vexa_nwp::clear_calls();
    }
    return 0;
}
