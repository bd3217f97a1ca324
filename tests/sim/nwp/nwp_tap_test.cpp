// The air's TAP bridge: a frame the device sends appears on the TAP, and a frame written to the TAP reaches
// the device's receive hook. It runs in a user and network namespace of its own, so it needs no privileges.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sl_si91x_driver.h"
#include "sl_wifi.h"
#include "vexa.h"
#include "vexa_nwp.h"
#include "vexa_nwp_air.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

namespace {

constexpr uint16_t kTestEthertype = 0x88B5;  // local experimental: nothing else on the TAP uses it
// The name of the TAP interface the bridge creates inside the test's network namespace.
constexpr const char* kTap = "vexatap0";

// These are shared between the receive hook on the SDK's command-engine thread and the test
// thread. The hook fills the buffer before incrementing the counter, and the test reads the buffer
// only after seeing the counter above zero.
std::atomic<int> frames_to_device{0};
uint8_t frame_to_device[60];

// An Ethernet frame of the test's type from source, carrying text.
std::vector<uint8_t> test_frame(const uint8_t source[6], const char* text) {
    // 60 bytes is the minimum Ethernet frame without its checksum. The frame goes to the broadcast
    // address, carries the ethertype big-endian in bytes 12 and 13, and puts the text from byte 14
    // with zero padding after it. No NUL is copied.
    std::vector<uint8_t> frame(60, 0);
    memset(frame.data(), 0xFF, 6);
    memcpy(frame.data() + 6, source, 6);
    frame[12] = kTestEthertype >> 8;
    frame[13] = kTestEthertype & 0xFF;
    memcpy(frame.data() + 14, text, strlen(text));
    return frame;
}

// Always returns false, so callers can both report and fail with return fail(...).
bool fail(const std::string& what) {
    fprintf(stderr, "tap test: %s\n", what.c_str());
    return false;
}

// Whether this process may make a user namespace (probed in a child, which then ends).
bool user_namespaces_work() {
    pid_t child = fork();
    // The probe runs in a throwaway child so the test process itself is never moved into new
    // namespaces.
    if (child == 0) _exit(unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_bridge() {
    // After unshare the process holds full capabilities inside its new user namespace, enough to
    // create a TAP in its own network namespace.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return fail(std::string("unshare: ") + strerror(errno));
    std::string error;
    if (!vexa_nwp::tap_bridge_open(kTap, error)) return fail(error);
    // With ETH_P_ALL the socket sees every frame on the interface it is bound to, whatever its
    // type or direction.
    int packets = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (packets < 0) return fail(std::string("packet socket: ") + strerror(errno));
    struct sockaddr_ll link {};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ALL);
    // if_nametoindex returns 0 when no such interface exists. That case is caught before bind.
    link.sll_ifindex = static_cast<int>(if_nametoindex(kTap));
    if (link.sll_ifindex == 0 || bind(packets, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
        return fail(std::string("bind to the TAP: ") + strerror(errno));
    }

    // The device must have joined a network before raw frames are accepted, so one open access
    // point is placed on the air for it.
    vexa_nwp::put_ap(
        {"SimNet-Open", {0x02, 0x5A, 0, 0, 0, 1}, 1, SL_WIFI_OPEN, "", -45, vexa_nwp::Behaviour::Accept});
    vexa_sim::power_on(vexa_sim::TimeMode::Real);
    vexa_sim::reset([] {
        vexa_init();
        SystemInit();
        vexa_run();
    });
    // Starts as 0xFFFF, not SL_STATUS_OK, so a task that never runs is reported as a failed join.
    sl_status_t joined = 0xFFFF;
    vexa_sim::run_task([&] {
        sl_wifi_device_configuration_t config{};
        config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
        // The bypass feature leaves the IP stack to the host side, which is why received frames
        // arrive at sl_si91x_host_process_data_frame below.
        config.boot_config.tcp_ip_feature_bit_map = SL_SI91X_TCP_IP_FEAT_BYPASS;
        joined = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
        if (joined != SL_STATUS_OK) return;
        sl_wifi_client_configuration_t client{};
        // The SSID is given as 11 bytes with an explicit length and no terminator.
        memcpy(client.ssid.value, "SimNet-Open", 11);
        client.ssid.length = 11;
        joined = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &client, 5000);
    });
    if (joined != SL_STATUS_OK) return fail("join: " + std::to_string(joined));

    const uint8_t station[6] = {0x00, 0x23, 0xA7, 0x5E, 0x10, 0x01};
    std::vector<uint8_t> out = test_frame(station, "to the tap");
    sl_status_t sent = 0xFFFF;
    vexa_sim::run_task([&] { sent = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, out.data(), 60); });
    if (sent != SL_STATUS_OK) return fail("send: " + std::to_string(sent));
    // Other frames can appear on the TAP too, so the loop reads until the exact 60-byte frame sent
    // by the device arrives from the bridge side.
    for (;;) {
        // The frame takes the air only while the core runs.
        struct pollfd wait {
            packets, POLLIN, 0
        };
        // The zero timeout makes each check return at once, so run_until can keep the simulated
        // core going between checks.
        if (!vexa_sim::run_until([&] { return poll(&wait, 1, 0) == 1; }, 2000))
            return fail("the device's frame never reached the TAP");
        uint8_t got[1600];
        struct sockaddr_ll from {};
        socklen_t from_length = sizeof from;
        ssize_t length =
            recvfrom(packets, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        // PACKET_OUTGOING frames are ones the host side sent out onto the TAP; only frames coming
        // in from the bridge can be the device's.
        if (length == 60 && from.sll_pkttype != PACKET_OUTGOING && memcmp(got, out.data(), 60) == 0) break;
    }

    const uint8_t host[6] = {0x02, 0x99, 0, 0, 0, 7};
    std::vector<uint8_t> in = test_frame(host, "from the tap");
    // Sending on the packet socket bound to the TAP transmits the frame on that interface, where
    // the bridge reads it from its file descriptor.
    if (send(packets, in.data(), in.size(), 0) != static_cast<ssize_t>(in.size())) {
        return fail(std::string("write to the TAP: ") + strerror(errno));
    }
    if (!vexa_sim::run_until([] { return frames_to_device.load() > 0; }, 2000)) {
        return fail("the TAP's frame never reached the device");
    }
    if (memcmp(frame_to_device, in.data(), 60) != 0) return fail("the device got another frame");
    return true;
}

TEST(AirTap, CarriesAFrameEachWay) {
    // The threadsafe style re-executes the test binary for the death test. The child that calls
    // run_bridge is therefore single-threaded, which unshare with CLONE_NEWUSER requires.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (access("/dev/net/tun", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no usable /dev/net/tun (" << strerror(errno)
                     << "): the TAP bridge is not tested here";
    }
    if (!user_namespaces_work()) {
        GTEST_SKIP()
            << "this machine allows no unprivileged user and network namespace: the TAP bridge is not "
               "tested here";
    }
    // The empty stderr pattern matches any output, so fail's messages are only for diagnosis. The
    // exit code alone decides the result.
    EXPECT_EXIT(_exit(run_bridge() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// Frames of the test's type from the TAP, on the SDK's command-engine thread.
extern "C" sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t length = 0;
    // The buffer begins with an RX descriptor whose first two bytes hold the frame length, low
    // byte first. The Ethernet frame starts after the descriptor.
    auto* packet = static_cast<uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &length));
    const uint8_t* frame = packet + SL_SI91X_RX_DESCRIPTOR_SIZE_BYTES;
    uint16_t frame_length = static_cast<uint16_t>(packet[0] | packet[1] << 8);
    // Only frames of at least 60 bytes with the test's ethertype are copied; any other frame is
    // ignored but still reported as handled.
    if (frame_length >= 60 && frame[12] == (kTestEthertype >> 8) && frame[13] == (kTestEthertype & 0xFF)) {
        memcpy(frame_to_device, frame, sizeof frame_to_device);
        // The increment comes after the copy, so a reader that sees the new count also sees the
        // whole frame.
        frames_to_device++;
    }
    return SL_STATUS_OK;
}
