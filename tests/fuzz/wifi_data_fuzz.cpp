// Channel WifiData: host frames into the Wi-Fi service's bridge as the link hands them over, with the
// station joined to an open network on the network processor's model. The input is a sequence of
// frames, each a 2-byte little-endian length and its bytes (cut at the input's end).
//
// A frame the radio takes (any but an empty one; the link carries at most 1019 bytes) reaches the air
// byte for byte; one it refuses is dropped with exactly one Warn. Nothing else may come of it.
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/thread.h"
#include "fuzz_board.h"
#include "fuzz_link.h"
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

// A frame the radio takes reaches the air within its airtime, well under this at the chip's rate.
constexpr uint32_t kAirWithinMs = 5;
constexpr std::array<uint8_t, 6> kStationMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

size_t count(const std::string& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// What reached the air since the last call, kept by the model's frame sink (host memory).
std::mutex g_air_lock;
std::vector<std::vector<uint8_t>> g_air;

std::vector<std::vector<uint8_t>> take_air() {
    VexaSimHostScope host;
    std::lock_guard<std::mutex> guard(g_air_lock);
    return std::move(g_air);
}

void early() {
    SystemInit();
    vexa_hal_init_early();
}

void bring_up() {
    sl_mac_address_t mac;
    memcpy(mac.octet, kStationMac.data(), sizeof mac.octet);
    vexa_nwp::set_station_mac(mac);
    vexa_nwp::AccessPoint home;
    home.ssid = "Home";
    home.bssid = {0x02, 0xAA, 0, 0, 0, 1};
    vexa_nwp::put_ap(home);
    vexa_nwp::set_frame_sink([](const uint8_t* bytes, size_t length) {
        std::lock_guard<std::mutex> guard(g_air_lock);
        g_air.emplace_back(bytes, bytes + length);
    });
    vexa_sim::run_task([] {
        vexa_hal_interrupt_init();
        vexa_hal_resources_init();
        vexa_hal_random_init();
        fuzz::link_start();
        network_on_system_start();
        vexa_thread_start(vexa_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr));
    });
    vexa_sim::run_for(500);
    // Joined, so that what the radio takes reaches the air.
    vexa_sim::run_task([] {
        WifiRequest connect{};
        connect.type = WifiRequestTypeConnect;
        memcpy(connect.connect.credentials.ssid, "Home", 4);
        connect.connect.credentials.security_mode = WifiSecurityModeOpen;
        if (!fuzz::link_deliver(IntercomChannelIdWifiControl,
                                {reinterpret_cast<const uint8_t*>(&connect), sizeof connect}))
            fuzz::fail("channel WifiControl is not open");
    });
    vexa_sim::run_for(8000);
    if (!vexa_nwp::associated_bssid()) fuzz::fail("the station did not join");
}

}  // namespace

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    std::span<const uint8_t> input(data, size);
    while (!input.empty()) {
        const size_t stated = input.size() >= 2 ? size_t{input[0]} | size_t{input[1]} << 8 : 0;
        input = input.subspan(std::min<size_t>(2, input.size()));
        const std::span<const uint8_t> frame = input.first(std::min(stated, input.size()));
        input = input.subspan(frame.size());

        take_air();
        if (!fuzz::link_deliver(IntercomChannelIdWifiData, frame)) fuzz::fail("channel WifiData is not open");
        // A frame reaches the air at the end of its airtime; lwIP's own frames may go out meanwhile.
        std::string log;
        bool on_air = false;
        for (uint32_t waited = 0; waited < kAirWithinMs && !on_air; ++waited) {
            vexa_delay_ms(1);
            log += fuzz::take_log();
            for (const std::vector<uint8_t>& sent : take_air())
                on_air = on_air || std::equal(frame.begin(), frame.end(), sent.begin(), sent.end());
        }
        const size_t warns = count(log, "Dropped packet (");
        if (!frame.empty()) {
            if (!on_air || warns != 0) fuzz::fail("a frame the radio takes did not reach the air alone");
        } else if (on_air || warns != 1) {
            fuzz::fail("a frame the radio refuses was not dropped with one Warn");
        }
    }
    return 0;
}
