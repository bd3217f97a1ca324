#include "intercom_host_bridge_tool.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "intercom_host_cli_tool.h"
#include "intercom_host_wifi_data.h"

namespace vexa_host {

namespace {

// The largest IP packet in one link frame: 1019 bytes less the Ethernet header.
constexpr int kTapMtu = static_cast<int>(kWifiDataHostFrameMax) - 14;
// Frames from the TAP wait while the link has this much to send: the TAP's own queue drops the rest, as
// a busy network would.
constexpr std::size_t kLinkBacklogMax = 16 * 1024;
constexpr int kTapReadsPerRound = 32;

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) {
    stop_requested = 1;
}

// Brings the TAP up with its MTU; without the right to, it stays as its owner set it.
void configure_tap(const char* name) {
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return;
    struct ifreq request {};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_mtu = kTapMtu;
    ::ioctl(control, SIOCSIFMTU, &request);
    if (::ioctl(control, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP;
        ::ioctl(control, SIOCSIFFLAGS, &request);
    }
    ::close(control);
}

}  // namespace

bool bridge_tool_parse(const std::vector<std::string>& words, BridgeToolOptions& options,
                       std::string& error) {
    std::vector<std::string> connect{"connect"};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& option = words[i];
        if (option != "--tap" && option != "--connect" && option != "--passphrase-file" &&
            option != "--security") {
            error = "unknown option of bridge " + option;
            return false;
        }
        if (i + 1 >= words.size() || words[i + 1].empty()) {
            error = option + " needs a value";
            return false;
        }
        const std::string& value = words[++i];
        if (option == "--tap") {
            options.tap = value;
        } else if (option == "--connect") {
            connect.insert(connect.begin() + 1, value);
        } else {
            connect.push_back(option);
            connect.push_back(value);
        }
    }
    if (options.tap.empty() || options.tap.size() >= IFNAMSIZ) {
        error = "bridge needs --tap NAME (1 to " + std::to_string(IFNAMSIZ - 1) + " characters)";
        return false;
    }
    if (connect.size() == 1) return true;
    if (connect[1].rfind("--", 0) == 0) {
        error = "--passphrase-file and --security go with --connect SSID";
        return false;
    }
    WifiToolOptions wifi;
    if (!wifi_tool_parse(connect, wifi, error)) return false;
    options.connect = wifi;
    return true;
}

int bridge_tool_open_tap(const std::string& name, std::string& error) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    struct ifreq request {};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        error = "cannot open the TAP " + name + ": " + std::strerror(errno) +
                " (create it first with: ip tuntap add dev " + name + " mode tap user $USER)";
        ::close(fd);
        return -1;
    }
    configure_tap(name.c_str());
    return fd;
}

int bridge_tool_run(Link& link, int tap, const BridgeToolOptions& options, std::string passphrase) {
    std::uint64_t tap_drops = 0;
    WifiDataChannel data(link, [&](std::span<const std::uint8_t> frame) {
        // A full TAP queue drops the frame, as a busy network would.
        if (::write(tap, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) ++tap_drops;
    });
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);

    const auto bridge = [&] {
        cli_tool_note("bridging WifiData and the TAP %s until Ctrl+C", options.tap.c_str());
        std::uint8_t frame[kWifiDataFrameMax + 64];
        link.run_until(
            [&] {
                for (int i = 0; i < kTapReadsPerRound && link.pending_bytes() < kLinkBacklogMax; ++i) {
                    const ssize_t length = ::read(tap, frame, sizeof frame);
                    if (length <= 0) break;
                    data.send(std::span(frame, static_cast<std::size_t>(length)));
                }
                return stop_requested != 0;
            },
            UINT32_MAX);
        return link.is_terminal() ? static_cast<int>(ExitLink) : static_cast<int>(ExitOk);
    };
    const int status =
        options.connect ? wifi_tool_run(link, *options.connect, std::move(passphrase), bridge) : bridge();
    const WifiDataCounters& counters = data.counters();
    cli_tool_note(
        "bridge: %llu frames to the TAP (%llu dropped there, %llu dropped as malformed), %llu from it (%llu "
        "too long for the link)",
        static_cast<unsigned long long>(counters.frames_received), static_cast<unsigned long long>(tap_drops),
        static_cast<unsigned long long>(counters.frames_dropped),
        static_cast<unsigned long long>(counters.frames_sent),
        static_cast<unsigned long long>(counters.frames_refused));
    if (link.is_terminal()) cli_tool_note("link ended: %s", link_status_name(link.status()));
    return status;
}

}  // namespace vexa_host
